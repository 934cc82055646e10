#pragma once
// The two request lists the pricer benchmarks compare, and their timing in
// turn within one run: the counter is the cost of the value with its
// sensitivities over the value alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "core/request.hpp"
#include "market/market_view.hpp"

namespace ravelind::bench {

inline const std::vector<Request> value_only{Request::of(Request::Kind::Value)};
inline const std::vector<Request> with_risk{Request::of(Request::Kind::Value),
                                            Request::of(Request::Kind::Sensitivities)};

// `market.run(view, requests)` values the market's trade; `reps` of each list per iteration.
template <class Market>
void sensitivity_cost_ratio(benchmark::State& state, const Market& market, MarketView& view, int reps) {
    using clock = std::chrono::steady_clock;
    double plain = 0.0;
    double risked = 0.0;
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int i = 0; i < reps; ++i) benchmark::DoNotOptimize(market.run(view, value_only));
        auto t1 = clock::now();
        for (int i = 0; i < reps; ++i) benchmark::DoNotOptimize(market.run(view, with_risk));
        auto t2 = clock::now();
        plain += std::chrono::duration<double>(t1 - t0).count();
        risked += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["value_and_sensitivities_over_value"] = risked / plain;
}

}  // namespace ravelind::bench
