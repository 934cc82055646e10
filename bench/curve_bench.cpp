// Cost of curve lookups: 10,000 discount factors by date on a 30-pillar
// log-linear curve, on plain doubles, on differentiable numbers with the tape
// idle, and recorded (pillars placed, lookups summed) and swept.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ad/dual.hpp"
#include "curves/discount_term_structure.hpp"

namespace ravelind {
namespace {

// Times one pass of 10,000 summed lookups on a curve built outside the timed loop. One templated
// builder and one templated sum serve both double and Dual, so the runs differ only in number type
// and in what the tape does. The recorded run repeats a fixed order: mark, pillars on the tape,
// sum, sweep back to the mark, read the adjoints.
constexpr int curve_pillars = 30;
constexpr int lookups = 10000;

const Date reference = Date::from_ymd(2025, 1, 2);

template <class T>
DiscountTermStructure<T> make_curve() {
    std::vector<Date> dates{reference};
    std::vector<T> factors{T(1.0)};
    for (int i = 1; i < curve_pillars; ++i) {
        // The product is cut to whole days: i = 1 gives 365 and i = 29 gives 10592. With the
        // reference date itself as first pillar, that makes 30.
        const Date date = reference + static_cast<std::int64_t>(365.25 * i);
        const double t = year_fraction(DayCounter::Actual365, reference, date);
        dates.push_back(date);
        factors.push_back(T(std::exp(-0.03 * t - 0.0004 * t * t)));
    }
    return *DiscountTermStructure<T>::make(dates, factors, DayCounter::Actual365, Interpolator::LogLinear, true);
}

// Dates spread over the curve and a little beyond, not in order.
const std::vector<Date>& query_dates() {
    static const std::vector<Date> dates = [] {
        std::vector<Date> out;
        // Since 7919 shares no factor with 11000, the 10,000 offsets are distinct: 1, 7920, 4839
        // and so on. Those above 10592 fall past the last pillar.
        for (int i = 0; i < lookups; ++i) out.push_back(reference + static_cast<std::int64_t>((i * 7919) % 11000 + 1));
        return out;
    }();
    return dates;
}

template <class T>
T sum_of_lookups(const DiscountTermStructure<T>& curve) {
    T total = detail::unlinked<T>(0.0);
    for (const Date& date : query_dates()) total += *curve.discount_factor(date);
    return total;
}

void CurvePlain(benchmark::State& state) {
    const auto curve = make_curve<double>();
    for (auto _ : state) benchmark::DoNotOptimize(sum_of_lookups(curve));
}

void CurveDualTapeIdle(benchmark::State& state) {
    stop_recording_fwd();
    const auto curve = make_curve<Dual>();
    for (auto _ : state) benchmark::DoNotOptimize(sum_of_lookups(curve));
}

void CurveDualRecordedAndSwept(benchmark::State& state) {
    auto curve = make_curve<Dual>();
    double delta_sum = 0;
    for (auto _ : state) {
        start_recording_fwd();
        set_mark_fwd();
        // Placed after the mark and before the sum, so that the lookups link to the pillars and
        // the sweep reaches them.
        curve.put_pillars_on_tape();
        const Dual value = sum_of_lookups(curve);
        stop_recording_fwd();
        if (!value.backward_to_mark()) state.SkipWithError("sweep failed");
        for (const Dual& d : curve.discount_factors()) delta_sum += d.adjoint()->val.val;
    }
    benchmark::DoNotOptimize(delta_sum);
    // Read before the rewind below, which gives the nodes up.
    state.counters["nodes"] = static_cast<double>(TapeHolder::with_tape([](Tape& t) { return t.len(); }));
    rewind_to_init_fwd();
}

BENCHMARK(CurvePlain);
BENCHMARK(CurveDualTapeIdle);
BENCHMARK(CurveDualRecordedAndSwept);

}  // namespace
}  // namespace ravelind
