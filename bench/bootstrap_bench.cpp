// Cost of bootstrapping a 15-quote SOFR curve (a one-day deposit and OIS from
// one week to 30 years), resolved once: the Newton solve alone, and the whole
// curve construction while the tape records (solve, quote Jacobian, assembly,
// curve element), the tape rewound after each. Each figure also counts the
// residual evaluations of one solve and the instrument evaluations in them.
// The `EveryInstrument` twins evaluate every instrument in every bumped
// column, as before reach was recorded; the ratio benchmark times both paths
// alternately in one run, so that a load shared with other programs falls on
// both alike.

#include <benchmark/benchmark.h>

#include <chrono>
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

// Residual and instrument evaluations per iteration, from this thread's count.
class EvaluationCounters {
public:
    EvaluationCounters() : start_(residual_evaluation_count()) {}
    void report(benchmark::State& state) const {
        const ResidualEvaluationCount& now = residual_evaluation_count();
        state.counters["residual_evaluations"] =
            benchmark::Counter(static_cast<double>(now.residuals - start_.residuals), benchmark::Counter::kAvgIterations);
        state.counters["instrument_evaluations"] = benchmark::Counter(
            static_cast<double>(now.instruments - start_.instruments), benchmark::Counter::kAvgIterations);
    }

private:
    ResidualEvaluationCount start_;
};

void solve(const CurveConfiguration& configuration, ColumnEvaluation columns) {
    static const BootstrappedCurveMap built;
    static const FxStore fx;
    const BootstrapObjectiveFunc objective(configuration, built, policy, fx, nullptr, columns);
    const std::vector<double> start(configuration.calibration_instruments()->size(), 0.99);
    auto solved = VectorNewton{}.solve(objective, start);
    if (!solved) std::abort();
    benchmark::DoNotOptimize(solved);
}

void solve_only(benchmark::State& state, ColumnEvaluation columns) {
    const CurveConfiguration configuration = resolved_sofr_curve();
    const EvaluationCounters counters;
    for (auto _ : state) solve(configuration, columns);
    counters.report(state);
}

void BM_BootstrapSolveOnly(benchmark::State& state) { solve_only(state, ColumnEvaluation::Reachable); }
BENCHMARK(BM_BootstrapSolveOnly)->Unit(benchmark::kMicrosecond);

void BM_BootstrapSolveOnlyEveryInstrument(benchmark::State& state) {
    solve_only(state, ColumnEvaluation::EveryInstrument);
}
BENCHMARK(BM_BootstrapSolveOnlyEveryInstrument)->Unit(benchmark::kMicrosecond);

void construct_curve_recording(benchmark::State& state, ColumnEvaluation columns) {
    const CurveConfiguration configuration = resolved_sofr_curve();
    const MultiCurveBootstrapper bootstrapper = MultiCurveBootstrapper({}, policy).with_column_evaluation(columns);
    start_recording_fwd();
    set_mark_fwd();
    const EvaluationCounters counters;
    for (auto _ : state) {
        auto constructed = bootstrapper.construct_curve(configuration, {}, {});
        benchmark::DoNotOptimize(constructed);
        rewind_to_mark_fwd();
    }
    counters.report(state);
    stop_recording_fwd();
    rewind_to_init_fwd();
}

void BM_BootstrapConstructCurveRecording(benchmark::State& state) {
    construct_curve_recording(state, ColumnEvaluation::Reachable);
}
BENCHMARK(BM_BootstrapConstructCurveRecording)->Unit(benchmark::kMicrosecond);

void BM_BootstrapConstructCurveRecordingEveryInstrument(benchmark::State& state) {
    construct_curve_recording(state, ColumnEvaluation::EveryInstrument);
}
BENCHMARK(BM_BootstrapConstructCurveRecordingEveryInstrument)->Unit(benchmark::kMicrosecond);

// The solve with reachable columns over the solve with every instrument, in
// time and in instrument evaluations; the order alternates every iteration.
void BM_BootstrapSolveReachableOverEveryInstrument(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const CurveConfiguration configuration = resolved_sofr_curve();
    Clock::duration reachable{}, every{};
    std::uint64_t reachable_instruments = 0, every_instruments = 0;
    bool reachable_first = true;
    const auto timed = [&](ColumnEvaluation columns, Clock::duration& time, std::uint64_t& instruments) {
        const std::uint64_t before = residual_evaluation_count().instruments;
        const auto start = Clock::now();
        solve(configuration, columns);
        time += Clock::now() - start;
        instruments += residual_evaluation_count().instruments - before;
    };
    for (auto _ : state) {
        if (reachable_first) timed(ColumnEvaluation::Reachable, reachable, reachable_instruments);
        timed(ColumnEvaluation::EveryInstrument, every, every_instruments);
        if (!reachable_first) timed(ColumnEvaluation::Reachable, reachable, reachable_instruments);
        reachable_first = !reachable_first;
    }
    state.counters["time_ratio"] = std::chrono::duration<double>(reachable) / std::chrono::duration<double>(every);
    state.counters["instrument_ratio"] =
        static_cast<double>(reachable_instruments) / static_cast<double>(every_instruments);
}
BENCHMARK(BM_BootstrapSolveReachableOverEveryInstrument)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ravelind
