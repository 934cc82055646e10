// Cost of bootstrapping a 15-quote SOFR curve (a one-day deposit and OIS from
// one week to 30 years), resolved once: the Newton solve alone, and the whole
// curve construction while the tape records (solve, quote Jacobian, assembly,
// curve element), the tape rewound after each.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "calibration/multi_curve_bootstrapper.hpp"
#include "math/vector_newton.hpp"
#include "quotes/quote_store.hpp"

namespace ravelind {
namespace {

const Date reference = Date::from_ymd(2025, 1, 10);

CurveConfiguration resolved_sofr_curve() {
    QuoteStore store(reference);
    std::vector<std::string> ids;
    const auto add = [&](const std::string& id, double mid) {
        store.add_quote(Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}});
        ids.push_back(id);
    };
    add("FixedRateDeposit_USD_SOFR_1D", 0.0433);
    double rate = 0.0432;
    for (const char* tenor : {"1W", "1M", "2M", "3M", "6M", "9M", "1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "20Y", "30Y"}) {
        add(std::string("OIS_USD_SOFR_") + tenor, rate);
        rate -= 0.0006;
    }
    CurveConfiguration configuration(MarketIndex::Kind::SOFR);
    configuration.quotes = ids;
    if (!configuration.resolve(store, Level::Mid)) std::abort();
    return configuration;
}

const BootstrapDiscountPolicy policy(MarketIndex::Kind::SOFR, Currency::USD);

void BM_BootstrapSolveOnly(benchmark::State& state) {
    const CurveConfiguration configuration = resolved_sofr_curve();
    const BootstrappedCurveMap built;
    const FxStore fx;
    for (auto _ : state) {
        const BootstrapObjectiveFunc objective(configuration, built, policy, fx, nullptr);
        const std::vector<double> start(configuration.calibration_instruments()->size(), 0.99);
        auto solved = VectorNewton{}.solve(objective, start);
        benchmark::DoNotOptimize(solved);
    }
}
BENCHMARK(BM_BootstrapSolveOnly)->Unit(benchmark::kMicrosecond);

void BM_BootstrapConstructCurveRecording(benchmark::State& state) {
    const CurveConfiguration configuration = resolved_sofr_curve();
    const MultiCurveBootstrapper bootstrapper({}, policy);
    start_recording_fwd();
    set_mark_fwd();
    for (auto _ : state) {
        auto constructed = bootstrapper.construct_curve(configuration, {}, {});
        benchmark::DoNotOptimize(constructed);
        rewind_to_mark_fwd();
    }
    stop_recording_fwd();
    rewind_to_init_fwd();
}
BENCHMARK(BM_BootstrapConstructCurveRecording)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ravelind
