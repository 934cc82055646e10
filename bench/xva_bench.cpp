// An XVA run of one netting set of ten 10-year SOFR swaps on a bootstrapped
// curve: quarterly exposure grid, 10,000 paths of the LGM model. XvaScaling
// times the run with sensitivities on 1, 2, 4 and 8 workers and reports each
// speed-up over one worker (goal: at least 7 on 8), and the one-worker time
// over the one before paths were walked date by date (goal: at most 0.5);
// XvaSensitivityCost times it with sensitivities and with the tape idle and
// no sweep, on one worker and on eight, and reports the ratios (goal: at
// most 5). Each counter comes from runs within one benchmark.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "instruments/rates/make_swap.hpp"
#include "market/market_view.hpp"
#include "market/pricing_context.hpp"
#include "xva/xva_engine.hpp"

namespace ravelind {
namespace {

const Date today = Date::from_ymd(2025, 1, 15);
using Kind = MarketIndex::Kind;

Quote quote(const std::string& id, double mid) {
    return Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}};
}

PricingContext sofr_context() {
    static const std::vector<std::pair<std::string, double>> quotes{
        {"FixedRateDeposit_USD_SOFR_6M", 0.043}, {"Swap_USD_SOFR_1Y", 0.042}, {"Swap_USD_SOFR_2Y", 0.041},
        {"Swap_USD_SOFR_3Y", 0.0405},           {"Swap_USD_SOFR_5Y", 0.04},  {"Swap_USD_SOFR_7Y", 0.0395},
        {"Swap_USD_SOFR_10Y", 0.039},           {"Swap_USD_SOFR_15Y", 0.0388}};
    QuoteStore store(today);
    CurveConfiguration curve(Kind::SOFR);
    for (const auto& [id, mid] : quotes) {
        store.add_quote(quote(id, mid));
        curve.quotes.push_back(id);
    }
    PricingContext context;
    context.with_quote_store(std::move(store)).with_curve_configurations({curve});
    return context;
}

// Ten 10-year swaps starting a month apart, fixed rates around the par rate,
// paid and received in turn: quarterly floating and semiannual fixed legs.
std::vector<ContingentClaim> ten_swaps() {
    std::vector<ContingentClaim> claims;
    for (int i = 0; i < 10; ++i) {
        const Date start = today.advance(i, TimeUnit::Months).value();
        const auto swap = MakeSwap<double>{}
                              .with_identifier("IRS" + std::to_string(i))
                              .with_start_date(start)
                              .with_maturity_date(start.advance(10, TimeUnit::Years).value())
                              .with_notional(1e7)
                              .with_fixed_rate(0.037 + 0.0005 * i)
                              .with_currency(Currency::USD)
                              .with_market_index(Kind::SOFR)
                              .with_fixed_leg_frequency(Frequency::Semiannual)
                              .with_floating_leg_frequency(Frequency::Quarterly)
                              .build()
                              .value();
        const Side side = i % 2 == 0 ? Side::LongReceive : Side::PayShort;
        auto more = SwapTrade<double>{swap, 1e7, today, side}.into_contingent_claims().value();
        claims.insert(claims.end(), more.begin(), more.end());
    }
    return claims;
}

XvaEngineConfig config() {
    XvaEngineConfig c;
    c.model_configs.push_back(
        {Kind::SOFR, 0.03, ParameterSource<GaussianRateModelParameters>{GaussianRateModelParameters{0.01}}, std::nullopt});
    c.n_paths = 10'000;
    c.seed = 11;
    c.frequency = Frequency::Quarterly;
    return c;
}

const CsaTerms csa{.collateral_index = Kind::SOFR, .collateral_currency = Currency::USD, .credit_spread = 0.015,
                   .recovery = 0.4, .funding_spread = 0.004};

struct Run {
    PricingContext context = sofr_context();
    XvaEngine engine = XvaEngine::from_market(MarketView::base(context), config()).value();
    std::vector<ContingentClaim> claims = ten_swaps();

    // Seconds of one run; a failure ends the benchmark.
    double seconds(std::size_t workers, bool sensitivities) {
        NettingSets sets;
        sets.emplace("A", NettingSet::with_csa_terms(claims, csa));
        const auto t0 = std::chrono::steady_clock::now();
        const auto result = engine.run(sets, {.workers = workers, .sensitivities = sensitivities});
        const auto t1 = std::chrono::steady_clock::now();
        if (!result || result->exposures.size() != 1) std::abort();
        if (sensitivities == result->sensitivities.empty()) std::abort();
        benchmark::DoNotOptimize(result->xva_values);
        return std::chrono::duration<double>(t1 - t0).count();
    }
};

// One worker with sensitivities before paths were walked date by date: the
// median of three runs of this benchmark (39.0 to 43.6 s) on the 15-core
// development machine, shared with other builds.
constexpr double seconds_1_before = 41.6;

void XvaScaling(benchmark::State& state) {
    Run run;
    run.seconds(8, true);
    for (auto _ : state) {
        const double one = run.seconds(1, true);
        state.counters["seconds_1"] = one;
        state.counters["seconds_1_over_before"] = one / seconds_1_before;
        for (std::size_t workers : {2u, 4u, 8u})
            state.counters["speedup_" + std::to_string(workers)] = one / run.seconds(workers, true);
    }
}

void XvaSensitivityCost(benchmark::State& state) {
    Run run;
    run.seconds(8, true);
    for (auto _ : state) {
        for (std::size_t workers : {1u, 8u}) {
            const double idle = run.seconds(workers, false);
            const double recorded = run.seconds(workers, true);
            state.counters["idle_seconds_" + std::to_string(workers)] = idle;
            state.counters["sensitivities_over_idle_" + std::to_string(workers)] = recorded / idle;
        }
    }
}

BENCHMARK(XvaScaling)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(XvaSensitivityCost)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace ravelind
