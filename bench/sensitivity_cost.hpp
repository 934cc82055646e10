#pragma once
// The two request lists the pricer benchmarks compare, and their timing in
// turn within one run: the counter is the cost of the value with its
// sensitivities over the value alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/request.hpp"
#include "market/market_view.hpp"

namespace ravelind::bench {

inline const std::vector<Request> value_only{Request::of(Request::Kind::Value)};
inline const std::vector<Request> with_risk{Request::of(Request::Kind::Value),
                                            Request::of(Request::Kind::Sensitivities)};

// The price of one evaluation of the trade; a failure ends the benchmark.
template <class Pricer, class Trade>
double price(const Pricer& pricer, const Trade& trade, MarketView& view, const std::vector<Request>& requests) {
    const auto r = evaluate(pricer, trade, std::span<const Request>(requests), view);
    if (!r) std::abort();
    return r->price.value_or(0.0);
}

// A Market holds `context`, `pricer` and `trade`; the first evaluation
// settles its curves before the timing.
template <class Market>
void timed(benchmark::State& state, const std::vector<Request>& requests) {
    Market m;
    MarketView view = MarketView::base(m.context);
    price(m.pricer, m.trade, view, with_risk);
    for (auto _ : state) benchmark::DoNotOptimize(price(m.pricer, m.trade, view, requests));
}

// `reps` of each request list per iteration.
template <class Market>
void sensitivity_cost_ratio(benchmark::State& state, int reps) {
    Market market;
    MarketView view = MarketView::base(market.context);
    price(market.pricer, market.trade, view, with_risk);
    using clock = std::chrono::steady_clock;
    double plain = 0.0;
    double risked = 0.0;
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int i = 0; i < reps; ++i)
            benchmark::DoNotOptimize(price(market.pricer, market.trade, view, value_only));
        auto t1 = clock::now();
        for (int i = 0; i < reps; ++i) benchmark::DoNotOptimize(price(market.pricer, market.trade, view, with_risk));
        auto t2 = clock::now();
        plain += std::chrono::duration<double>(t1 - t0).count();
        risked += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["value_and_sensitivities_over_value"] = risked / plain;
}

}  // namespace ravelind::bench
