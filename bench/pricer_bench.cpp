// A 10Y SOFR swap on a bootstrapped curve, the market settled: the value alone
// against the value with sensitivities (their ratio measured in one run), and
// 1,000 such swaps with sensitivities in a loop, reporting the tape's peak
// node count and its block count after the first and the last.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ad/tape.hpp"
#include "market/market_view.hpp"
#include "sensitivity_cost.hpp"
#include "market/pricing_context.hpp"
#include "pricers/cashflows/discounted_cashflow_pricer.hpp"

namespace ravelind {
namespace {

// Prices one swap repeatedly against a market whose curve is settled beforehand. The two timings
// and their ratio go through the shared templates, which read the market's context, pricer and
// trade directly; the thousand-swap run calls the market's own run method instead, so that it can
// look at the tape between pricings. That run keeps one view for the whole benchmark, and its
// block counts show whether the tape's storage is reused from one pricing to the next.
const Date today = Date::from_ymd(2025, 1, 15);

Quote quote(const std::string& id, double mid) {
    return Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}};
}

// The ids serve twice, as entries of the store and as the curve's quote list. They reach 30Y, well
// past the swap's maturity.
const std::vector<std::pair<std::string, double>>& sofr_quotes() {
    static const std::vector<std::pair<std::string, double>> quotes{
        {"FixedRateDeposit_USD_SOFR_6M", 0.043}, {"Swap_USD_SOFR_1Y", 0.042}, {"Swap_USD_SOFR_2Y", 0.041},
        {"Swap_USD_SOFR_3Y", 0.0405},           {"Swap_USD_SOFR_5Y", 0.04},  {"Swap_USD_SOFR_7Y", 0.0395},
        {"Swap_USD_SOFR_10Y", 0.039},           {"Swap_USD_SOFR_15Y", 0.0388}, {"Swap_USD_SOFR_20Y", 0.0385},
        {"Swap_USD_SOFR_30Y", 0.038}};
    return quotes;
}

struct Market {
    PricingContext context;
    SwapPricer pricer;
    SwapTrade<Dual> trade;

    Market() : trade(make_trade()) {
        QuoteStore store(today);
        CurveConfiguration curve(MarketIndex::Kind::SOFR);
        for (const auto& [id, mid] : sofr_quotes()) {
            store.add_quote(quote(id, mid));
            curve.quotes.push_back(id);
        }
        context.with_quote_store(std::move(store)).with_curve_configurations({curve});
        // Made from the context's own CSA policy, so the pricer's discounting follows the setting
        // held by the context.
        pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(context.csa_policy()));
    }

    static SwapTrade<Dual> make_trade() {
        // The rate equals the curve's own 10Y quote, so the swap is close to par and its value
        // close to zero. The benchmark therefore compares times and not prices.
        const auto built = quote("Swap_USD_SOFR_10Y", 0.039).build_instrument(today, Level::Mid).value();
        // std::get throws if the quote builds anything other than a plain-double swap.
        const auto& plain = std::get<Swap<double>>(built.variant());
        // The quote yields a swap on doubles, but the trade needs Dual, so both legs are converted
        // while the identifier, index and currency carry over.
        return SwapTrade<Dual>{Swap<Dual>(plain.identifier(), leg_to_dual(plain.fixed_leg()),
                                          leg_to_dual(plain.floating_leg()), plain.market_index(), plain.currency()),
                               1e7, today, Side::LongReceive};
    }

    double run(MarketView& view, const std::vector<Request>& requests) const {
        return bench::price(pricer, trade, view, requests);
    }
};

using bench::value_only;
using bench::with_risk;

void SwapValue(benchmark::State& state) { bench::timed<Market>(state, value_only); }

void SwapValueAndSensitivities(benchmark::State& state) { bench::timed<Market>(state, with_risk); }

// Both request lists timed in turn within one run; the counter is their ratio.
void SensitivityCostRatio(benchmark::State& state) { bench::sensitivity_cost_ratio<Market>(state, 200); }

void ThousandSwapsWithSensitivities(benchmark::State& state) {
    Market m;
    MarketView view = MarketView::base(m.context);
    // This pricing settles the curve before the loop, so the block count after the first swap is
    // not that of a run which also builds the curve.
    m.run(view, with_risk);
    auto tape_len = [] { return TapeHolder::with_tape([](Tape& t) { return t.len(); }); };
    auto blocks = [] { return TapeHolder::with_tape([](Tape& t) { return t.arena().block_count(); }); };
    std::size_t peak = 0;
    std::size_t first_blocks = 0;
    std::size_t last_blocks = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            benchmark::DoNotOptimize(m.run(view, with_risk));
            // The length is sampled once a pricing has returned, and peak is the largest of these
            // readings.
            peak = std::max(peak, tape_len());
            if (i == 0) first_blocks = blocks();
        }
        // Equal counts after the first and the last swap mean that 999 further pricings needed no
        // new block; a higher last count would mean the storage grew.
        last_blocks = blocks();
    }
    state.counters["peak_tape_nodes"] = static_cast<double>(peak);
    state.counters["blocks_after_first"] = static_cast<double>(first_blocks);
    state.counters["blocks_after_last"] = static_cast<double>(last_blocks);
}

BENCHMARK(SwapValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(SwapValueAndSensitivities)->Unit(benchmark::kMicrosecond);
BENCHMARK(SensitivityCostRatio)->Unit(benchmark::kMillisecond);
// A single iteration already prices 1,000 swaps, so the counters describe exactly that many.
BENCHMARK(ThousandSwapsWithSensitivities)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace ravelind
