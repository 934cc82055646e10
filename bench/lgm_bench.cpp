// Paths of the cross-asset LGM market model: two currencies on 20-pillar
// curves, 120 monthly dates, three requests a date, the steps' laws prepared
// once as an exposure chunk prepares them; valued with the tape idle, and
// recorded with one reverse sweep a path down to the mark below which the
// inputs and the laws lie. LgmAdjointRatio reports both rates and their
// ratio from one run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "ad/dual.hpp"
#include "curves/discount_term_structure.hpp"
#include "models/lgm_market_model.hpp"

namespace ravelind {
namespace {

// Times the generation of model paths, each reduced to one number by summing its deflated answers.
// A Market is built first and then prepared once, before any path is drawn, because the paths rely
// on the step laws. In the recorded runs a path's nodes lie above the mark that prepare sets; they
// are swept and then rewound, so inputs and laws are reused and the tape does not grow from path
// to path. The path number alone selects a path, which lets the ratio benchmark value the same
// ones both ways.
const Date reference = Date::from_ymd(2025, 1, 15);
const MarketIndex sofr = MarketIndex::Kind::SOFR;
const MarketIndex estr = MarketIndex::Kind::ESTR;

// The zero rate starts near level and tends to level + slope: for 0.035 and 0.01 it climbs from
// 3.5% towards 4.5%.
DiscountTermStructure<Dual> curve(double level, double slope) {
    std::vector<Date> dates{reference};
    std::vector<Dual> factors{Dual(1.0)};
    for (int i = 1; i <= 20; ++i) {
        // The gaps widen with i: the first pillar is at 106 days and the twentieth at 7908, about
        // 21.7 years. That covers the last date asked for, ten years and three months out.
        const int days = static_cast<int>(std::lround(365.0 * 0.25 * i * (1 + i / 6.0)));
        const double t = days / 365.0;
        dates.push_back(*Date::try_from_days(reference.days() + days));
        factors.emplace_back(std::exp(-(level + slope * (1 - std::exp(-t / 4))) * t));
    }
    return *DiscountTermStructure<Dual>::make(std::move(dates), std::move(factors), DayCounter::Actual365,
                                              Interpolator::LogLinear, true);
}

struct Market {
    Market() : usd(curve(0.035, 0.01)), eur(curve(0.02, 0.008)), model(Currency::USD, sofr, reference, DayCounter::Actual365) {
        // A single schedule entry starting at time 0 makes the second parameter constant. It is
        // the entry that prepare puts on the tape as sigma_schedule[0].
        model.rate_models.emplace(sofr, *LgmRateModel<Dual>::new_piecewise(Dual(0.02), {{0.0, Dual(0.01)}}, usd));
        model.rate_models.emplace(estr, *LgmRateModel<Dual>::new_piecewise(Dual(0.03), {{0.0, Dual(0.008)}}, eur));
        model.currency_rate_indices = {{Currency::USD, sofr}, {Currency::EUR, estr}};
        // The FX model is given the addresses of the two rate models, so both must already be in
        // the map and must stay where they are while it is in use.
        model.fx_models.emplace(Currency::EUR, LgmFxModel{&model.rate_models.at(sofr), &model.rate_models.at(estr),
                                                          Dual(0.1), 0.3, Dual(1.08)});
        std::vector<Date> dates;
        std::vector<SimulationRequest> requests;
        std::vector<std::optional<Date>> request_dates;
        for (int m = 1; m <= 120; ++m) {
            // Counted from the reference date and not from the previous date, so a month-end
            // adjustment could not carry over into later dates.
            const Date d = *reference.advance(m, TimeUnit::Months);
            const Date later = *d.advance(3, TimeUnit::Months);
            dates.push_back(d);
            SimulationRequest fx, discount, forward;
            fx.fx = FxRequest{std::nullopt, std::nullopt, Currency::EUR};
            discount.discount = DiscountRequest{sofr, later};
            forward.forward = ForwardRateRequest{estr, d, d, later};
            // One date is pushed with each request, keeping the two lists the same length and in
            // the same order: 360 entries for 120 dates.
            for (SimulationRequest* r : {&fx, &discount, &forward}) {
                requests.push_back(std::move(*r));
                request_dates.emplace_back(d);
            }
        }
        model.rebuild_path_layout();
        model.set_evaluation_dates(std::move(dates));
        model.set_requests(std::move(requests));
        model.set_request_dates(std::move(request_dates));
    }

    // The inputs on the tape, the laws of the steps recorded from them, and
    // the mark above both.
    void prepare() {
        // Inputs go on the tape before the laws are computed, or the laws would have no link to
        // them. The mark comes last, so that a rewind to it drops a path and keeps both.
        usd.put_pillars_on_tape();
        eur.put_pillars_on_tape();
        model.rate_models.at(sofr).sigma_schedule[0].second.put_on_tape();
        model.rate_models.at(estr).sigma_schedule[0].second.put_on_tape();
        model.fx_models.at(Currency::EUR).initial_spot.put_on_tape();
        model.prepare_step_laws();
        set_mark_fwd();
    }

    // Declared before the model and therefore destroyed after it, so whatever the model may hold
    // of the curves outlives its use.
    DiscountTermStructure<Dual> usd, eur;
    LgmMarketModel model;
};

// A claim on the path: every answer deflated by the numeraire.
Dual path_value(LgmMarketModel& model, std::uint64_t p) {
    const auto path = *model.generate_path(p);
    Dual total;
    for (const auto& date : path)
        for (const SimulationResponse& r : date) {
            // Each response must carry a numeraire, while the three answers are optional and add
            // nothing when absent.
            const Dual& n = *r.numeraire;
            if (r.fx_rate) total += Dual(*r.fx_rate / n);
            if (r.discount_factor) total += Dual(*r.discount_factor / n);
            if (r.forward_rate) total += Dual(*r.forward_rate / n);
        }
    return total;
}

double valued(Market& market, std::uint64_t p) { return path_value(market.model, p).value(); }

double recorded(Market& market, std::uint64_t p) {
    const Dual v = path_value(market.model, p);
    (void)v.backward_to_mark();
    // The adjoint is read between the sweep and the rewind. As the sweep stops at the mark, it
    // holds what reaches this pillar directly from the path's nodes, not what would pass through
    // the laws. Adding it to the result keeps the read from being optimised away.
    const double sensitivity = market.usd.discount_factors()[5].adjoint()->val.val;
    rewind_to_mark_fwd();
    return v.value() + sensitivity;
}

void LgmPathsTapeIdle(benchmark::State& state) {
    stop_recording_fwd();
    auto market = std::make_unique<Market>();
    market->prepare();
    std::uint64_t p = 0;
    for (auto _ : state) benchmark::DoNotOptimize(valued(*market, p++));
    // p starts at 0 and rises by one per iteration, so it is also the number of paths done.
    state.SetItemsProcessed(static_cast<std::int64_t>(p));
}

void LgmPathsRecordedWithSweep(benchmark::State& state) {
    start_recording_fwd();
    auto market = std::make_unique<Market>();
    market->prepare();
    std::uint64_t p = 0;
    for (auto _ : state) benchmark::DoNotOptimize(recorded(*market, p++));
    state.SetItemsProcessed(static_cast<std::int64_t>(p));
    stop_recording_fwd();
    rewind_to_init_fwd();
}

// Both ways over the same paths, interleaved in blocks, so that a shared
// machine slows both alike.
void LgmAdjointRatio(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    constexpr std::uint64_t block = 64;
    // Recording is on while the market is prepared, so the inputs and laws are on the tape for the
    // recorded half of each block.
    start_recording_fwd();
    auto market = std::make_unique<Market>();
    market->prepare();
    double idle_seconds = 0, recorded_seconds = 0, paths = 0;
    std::uint64_t first = 0;
    for (auto _ : state) {
        stop_recording_fwd();
        auto t0 = clock::now();
        // Both loops run over the same 64 path numbers: 0 to 63 in the first iteration, 64 to 127
        // in the second.
        for (std::uint64_t p = first; p < first + block; ++p) benchmark::DoNotOptimize(valued(*market, p));
        auto t1 = clock::now();
        start_recording_fwd();
        for (std::uint64_t p = first; p < first + block; ++p) benchmark::DoNotOptimize(recorded(*market, p));
        auto t2 = clock::now();
        stop_recording_fwd();
        idle_seconds += std::chrono::duration<double>(t1 - t0).count();
        recorded_seconds += std::chrono::duration<double>(t2 - t1).count();
        paths += block;
        first += block;
    }
    rewind_to_init_fwd();
    // A path counts once although it is run both ways. If 64 paths took 2 s idle and 6 s recorded,
    // the rates would be 32 and 10.7 per second and the ratio 3.
    state.counters["idle_paths_per_s"] = paths / idle_seconds;
    state.counters["recorded_paths_per_s"] = paths / recorded_seconds;
    state.counters["adjoint_over_valuation"] = recorded_seconds / idle_seconds;
}

BENCHMARK(LgmPathsTapeIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK(LgmPathsRecordedWithSweep)->Unit(benchmark::kMicrosecond);
BENCHMARK(LgmAdjointRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace ravelind
