#pragma once
// The yield-curve interface: discount factors and forward rates by date and by time.
//
// A time is a plain year fraction from the curve's reference date under the
// curve's own day counter; only factors and rates take the number type.

#include <optional>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "rates/compounding.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "utils/error.hpp"

namespace ravelind {

// A curve's pillars as (date, discount factor) pairs, in date order.
template <class T>
using CurveNodes = std::vector<std::pair<Date, T>>;

template <class T>
class InterestRatesTermStructure {
public:
    virtual ~InterestRatesTermStructure() = default;

    // Where discount factors are 1 and times 0.
    virtual Date reference_date() const = 0;
    virtual Result<T> discount_factor(const Date& date) const = 0;
    // The rate between two dates in the requested convention; the curve's
    // own day counter measures the period.
    virtual Result<T> forward_rate(const Date& start, const Date& end, Compounding compounding,
                                   Frequency frequency) const = 0;
    // None for curves without pillars of their own.
    virtual std::optional<CurveNodes<T>> nodes() const = 0;
    virtual DayCounter day_counter() const = 0;
    virtual Result<T> discount_factor_from_time(double t) const = 0;
    // The simple forward rate between two times.
    virtual Result<T> forward_rate_from_time(double t1, double t2) const = 0;

protected:
    InterestRatesTermStructure() = default;
    InterestRatesTermStructure(const InterestRatesTermStructure&) = default;
    InterestRatesTermStructure(InterestRatesTermStructure&&) = default;
    InterestRatesTermStructure& operator=(const InterestRatesTermStructure&) = default;
    InterestRatesTermStructure& operator=(InterestRatesTermStructure&&) = default;
};

namespace detail {

// A number that no tape node produced, such as the factor 1 at the reference date.
template <class T>
T unlinked(double x) {
    if constexpr (std::is_same_v<T, Dual>)
        return Dual::constant(nested_constant(x));
    else
        return x;
}

// The value of a number with its derivative parts and tape link dropped.
inline Dual value_only(const Dual& x) { return unlinked<Dual>(x.value()); }
inline double value_only(double x) { return x; }

}  // namespace detail

}  // namespace ravelind
