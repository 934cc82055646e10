#pragma once
// Curves for the model tests: plain and differentiable log-linear discount
// curves on yearly pillars from continuously compounded zero rates.

#include <cmath>
#include <functional>
#include <vector>

#include "ad/dual.hpp"
#include "curves/discount_term_structure.hpp"
#include "time/date.hpp"

namespace ravelind::model_test {

inline const Date reference = Date::from_ymd(2025, 1, 15);

// Pillars every 365 days up to 40 years: pillar times are whole years under Actual365.
inline std::vector<Date> pillar_dates(int years = 40) {
    std::vector<Date> out;
    for (int y = 0; y <= years; ++y) out.push_back(*Date::try_from_days(reference.days() + 365 * y));
    return out;
}

inline std::vector<double> pillar_factors(const std::function<double(double)>& zero, int years = 40) {
    std::vector<double> out;
    for (int y = 0; y <= years; ++y) out.push_back(y == 0 ? 1.0 : std::exp(-zero(y) * y));
    return out;
}

template <class T>
DiscountTermStructure<T> curve_of(const std::vector<double>& factors) {
    std::vector<T> values(factors.begin(), factors.end());
    return *DiscountTermStructure<T>::make(pillar_dates(static_cast<int>(factors.size()) - 1), std::move(values),
                                           DayCounter::Actual365, Interpolator::LogLinear, true);
}

inline DiscountTermStructure<double> flat_curve(double rate) {
    return curve_of<double>(pillar_factors([rate](double) { return rate; }));
}

// Rising from 2% to 3%.
inline DiscountTermStructure<double> rising_curve() {
    return curve_of<double>(pillar_factors([](double t) { return 0.02 + 0.01 * (1.0 - std::exp(-t / 3.0)); }));
}

inline double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

}  // namespace ravelind::model_test
