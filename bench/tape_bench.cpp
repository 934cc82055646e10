// Cost of sensitivities: one pricing-like function evaluated on plain doubles,
// on differentiable numbers with the tape idle, and recorded and swept for
// every input sensitivity.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ad/dual.hpp"
#include "math/interpolation/interpolator.hpp"
#include "math/norm_cdf.hpp"

namespace ravelind {
namespace {

// Evaluates one function of a small market, a coupon strip plus a strip of calls, and times it for
// three ways of carrying the numbers. Market, builder and price are templates on the number type,
// so the arithmetic is the same in all three. In the recorded run the inputs are put on the tape
// anew in each iteration, and a single sweep from the total gives their adjoints.
constexpr int pillar_count = 30;
constexpr int cashflow_count = 120;
constexpr int option_count = 40;

// Pillar times are of type T too, so the recorded run has 62 inputs: 30 times, 30 factors, the
// forward and the volatility.
template <class T>
struct Market {
    std::vector<T> pillar_times;
    std::vector<T> discount_factors;
    T forward;
    T volatility;
};

template <class T>
Market<T> make_market() {
    Market<T> m;
    for (int i = 0; i < pillar_count; ++i) {
        // Runs from 0.25 to 29.25 years with widening gaps. Coupons go on to 30, so the last
        // three, from 29.5, lie beyond the final pillar.
        const double t = 0.25 * (i + 1) * (1 + i / 10.0);
        m.pillar_times.push_back(T(t));
        m.discount_factors.push_back(T(std::exp(-0.03 * t - 0.001 * t * t)));
    }
    m.forward = T(100.0);
    m.volatility = T(0.2);
    return m;
}

// Undiscounted; the caller multiplies by the discount factor. Volatility and expiry must be
// positive, since their product divides. Strike and expiry are plain doubles and get no
// sensitivity.
template <class T>
T black_call(const T& forward, double strike, const T& volatility, double expiry) {
    using std::log;
    using std::sqrt;
    const T std_dev = volatility * std::sqrt(expiry);
    // For forward 100, strike 80, volatility 0.2 and expiry 0.5, std_dev is 0.1414, d1 is 1.649
    // and d2 is 1.507.
    const T d1 = log(forward / strike) / std_dev + std_dev * 0.5;
    const T d2 = d1 - std_dev;
    return forward * norm_cdf(d1) - norm_cdf(d2) * strike;
}

// Discounted coupon strip plus a strip of discounted calls.
template <class T>
T price(const Market<T>& m) {
    T total = T();
    for (int i = 0; i < cashflow_count; ++i) {
        const double t = 0.25 * (i + 1);
        const T df = *LogLinearInterpolator::interpolate<T>(T(t), m.pillar_times, m.discount_factors, true);
        total += df * 1.25;
    }
    for (int i = 0; i < option_count; ++i) {
        const double expiry = 0.5 * (i + 1);
        // Strikes run from 80 to 119 around the forward of 100, as expiries run from 0.5 to 20
        // years.
        const double strike = 80.0 + i;
        const T df = *LogLinearInterpolator::interpolate<T>(T(expiry), m.pillar_times, m.discount_factors, true);
        total += df * black_call(m.forward, strike, m.volatility, expiry);
    }
    return total;
}

void Plain(benchmark::State& state) {
    const Market<double> m = make_market<double>();
    for (auto _ : state) benchmark::DoNotOptimize(price(m));
}

void DualTapeIdle(benchmark::State& state) {
    stop_recording_fwd();
    const Market<Dual> m = make_market<Dual>();
    for (auto _ : state) benchmark::DoNotOptimize(price(m));
}

void DualRecordedAndSwept(benchmark::State& state) {
    Market<Dual> m = make_market<Dual>();
    double delta_sum = 0;
    for (auto _ : state) {
        start_recording_fwd();
        set_mark_fwd();
        // The inputs go on after the mark and before price, so the sweep reaches them and the
        // result is linked to them.
        for (Dual& d : m.discount_factors) d.put_on_tape();
        for (Dual& t : m.pillar_times) t.put_on_tape();
        m.forward.put_on_tape();
        m.volatility.put_on_tape();
        const Dual value = price(m);
        stop_recording_fwd();
        if (!value.backward_to_mark()) state.SkipWithError("sweep failed");
        for (const Dual& d : m.discount_factors) delta_sum += d.adjoint()->val.val;
        delta_sum += m.forward.adjoint()->val.val + m.volatility.adjoint()->val.val;
    }
    benchmark::DoNotOptimize(delta_sum);
    state.counters["nodes"] = static_cast<double>(TapeHolder::with_tape([](Tape& t) { return t.len(); }));
    rewind_to_init_fwd();
}

BENCHMARK(Plain);
BENCHMARK(DualTapeIdle);
BENCHMARK(DualRecordedAndSwept);

}  // namespace
}  // namespace ravelind
