/*
 * Turns a rate into a growth factor and back under a rate definition. factor_of and rate_of choose
 * the rule by the same cases and undo each other, so a change to one needs its counterpart in the
 * other. The templates serve both double and Dual; the methods that take dates exist for double
 * only and reach the same rules through the day counter's year fraction.
 */
#include "rates/interest_rate.hpp"

#include <cmath>
#include <type_traits>

namespace ravelind {

namespace {

// Lets implied_rate test the factor as a plain number for either number type.
double plain_value(double x) { return x; }
double plain_value(const Dual& x) { return x.value(); }

// The boundary t = 1/f is a floating-point quotient; with Once (f = 0) it is infinite.
bool within_one_period(double t, Frequency frequency) {
    // The boundary itself counts as inside: with f = 4, t = 0.25 is still within one period.
    return t <= 1.0 / static_cast<double>(periods_per_year(frequency));
}

template <class T>
T simple_factor(const T& r, double t) {
    using std::fma;
    // For double, r * t + 1 is rounded once instead of twice.
    return fma(r, t, 1.0);
}

template <class T>
T compounded_factor(const T& r, double t, double f) {
    using std::pow;
    // A rate of 5% at f = 2 over 2 years gives (1 + 0.025)^4, about 1.1038. The using-declaration
    // serves double, while Dual can find its own overload through its argument type.
    return pow(1.0 + r / f, t * f);
}

template <class T>
T continuous_factor(const T& r, double t) {
    using std::exp;
    return exp(r * t);
}

template <class T>
T simple_rate(const T& factor, double t) {
    return (factor - 1.0) / t;
}

template <class T>
T compounded_rate(const T& factor, double t, double f) {
    using std::pow;
    // Undoes compounded_factor: a factor of 1.21 at f = 1 over 2 years gives 1.21^(1/2) - 1 = 0.1.
    return (pow(factor, 1.0 / (t * f)) - 1.0) * f;
}

template <class T>
T continuous_rate(const T& factor, double t) {
    using std::log;
    return log(factor) / t;
}

template <class T>
T factor_of(const T& r, Compounding compounding, Frequency frequency, double t) {
    const double f = static_cast<double>(periods_per_year(frequency));
    switch (compounding) {
        case Compounding::Simple: return simple_factor(r, t);
        case Compounding::Compounded: return compounded_factor(r, t, f);
        case Compounding::Continuous: return continuous_factor(r, t);
        case Compounding::SimpleThenCompounded:
            return within_one_period(t, frequency) ? simple_factor(r, t) : compounded_factor(r, t, f);
        case Compounding::CompoundedThenSimple:
            return within_one_period(t, frequency) ? compounded_factor(r, t, f) : simple_factor(r, t);
    }
    // The switch has no default, so a compiler can warn about an enumerator without a case; only a
    // value outside the enumerators gets here.
    stop("Compounding: value without a rule");
}

template <class T>
T rate_of(const T& factor, Compounding compounding, Frequency frequency, double t) {
    const double f = static_cast<double>(periods_per_year(frequency));
    switch (compounding) {
        case Compounding::Simple: return simple_rate(factor, t);
        case Compounding::Compounded: return compounded_rate(factor, t, f);
        case Compounding::Continuous: return continuous_rate(factor, t);
        case Compounding::SimpleThenCompounded:
            return within_one_period(t, frequency) ? simple_rate(factor, t) : compounded_rate(factor, t, f);
        case Compounding::CompoundedThenSimple:
            return within_one_period(t, frequency) ? compounded_rate(factor, t, f) : simple_rate(factor, t);
    }
    stop("Compounding: value without a rule");
}


constexpr double unit_factor_tolerance = 1e-12;

}  // namespace

template <class T>
double InterestRate<T>::compound_factor(const Date& start, const Date& end) const
    requires std::same_as<T, double>
{
    const double t = year_fraction(rate_definition.day_counter, start, end);
    return factor_of(rate, rate_definition.compounding, rate_definition.frequency, t);
}

template <class T>
double InterestRate<T>::discount_factor(const Date& start, const Date& end) const
    requires std::same_as<T, double>
{
    return 1.0 / compound_factor(start, end);
}

template <class T>
T InterestRate<T>::compound_factor_from_yf(double t) const {
    return factor_of(rate, rate_definition.compounding, rate_definition.frequency, t);
}

template <class T>
Result<InterestRate<T>> InterestRate<T>::implied_rate(const T& compound_factor, DayCounter day_counter,
                                                      Compounding compounding, Frequency frequency, double t) {
    const RateDefinition definition{day_counter, compounding, frequency};
    const double factor = plain_value(compound_factor);
    if (factor <= 0.0) return invalid_value_failure("Positive compound factor required");
    const bool unit_factor = std::abs(factor - 1.0) < unit_factor_tolerance;
    if constexpr (std::is_same_v<T, double>) {
        // With no growth the plain form accepts t = 0, where the inverse formulas would divide by
        // zero, and returns a rate of exactly 0.
        if (unit_factor) {
            if (t < 0.0) return invalid_value_failure("Non-negative time required");
            return InterestRate{0.0, definition};
        }
        if (t <= 0.0) return invalid_value_failure("Positive time required");
        return InterestRate{rate_of(compound_factor, compounding, frequency, t), definition};
    } else {
        // A factor of 1 still goes through the formula, because a constant 0 would lose the
        // derivative: for Continuous it is 1 / (factor * t), not 0.
        if (t > 0.0) return InterestRate{rate_of(compound_factor, compounding, frequency, t), definition};
        // A constant: no tape entry while recording.
        if (unit_factor) return InterestRate{T{}, definition};
        return invalid_value_failure("Positive time required");
    }
}

// The member templates are defined in this source, so another number type needs its instantiation
// here and an extern declaration in the header.
template struct InterestRate<double>;
template struct InterestRate<Dual>;

}  // namespace ravelind
