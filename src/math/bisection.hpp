/*
 * Finds a root of a scalar objective by halving a bracket whose ends give values of opposite sign.
 * The solver evaluates both ends, then the midpoint on each pass, keeping the half where the sign
 * still changes; a failing evaluation ends the solve with its error.
 */
#pragma once
// Bracketing root finder for a scalar objective.

#include <cmath>
#include <cstdint>
#include <limits>

#include "math/optimizer_solution.hpp"

namespace ravelind {

namespace detail {

// +1 for +0 and above, −1 for −0 and below, NaN for NaN.
inline double bisection_sign(double v) {
    if (std::isnan(v)) return v;
    return std::signbit(v) ? -1.0 : 1.0;
}

inline bool same_sign(double a, double b) {
    const double sa = bisection_sign(a), sb = bisection_sign(b);
    return !std::isnan(sa) && !std::isnan(sb) && sa == sb;
}

// Halves before adding when the sum could overflow.
inline double midpoint(double a, double b) {
    constexpr double half_max = std::numeric_limits<double>::max() / 2;
    if (std::abs(a) <= half_max && std::abs(b) <= half_max) return (a + b) * 0.5;
    // 1e308 and 1.5e308 would sum to infinity; halved first they give 1.25e308.
    return a * 0.5 + b * 0.5;
}

}  // namespace detail

struct Bisection {
    double lower;
    double upper;
    // Bounds |f|, not the bracket width. The test is strict, so zero is never met and the whole
    // budget runs.
    double tolerance;
    std::int64_t max_iter;

    template <ScalarContFunc F>
    Result<OptimizerSolution<double>> solve(F& objective) const {
        double f_lo = RV_TRY(objective.call(lower));
        const double f_hi = RV_TRY(objective.call(upper));
        if (detail::same_sign(f_lo, f_hi))
            return Unexpected(RVError::solver("Bisection requires a sign change over the bracket."));
        double lo = lower, hi = upper;
        for (std::int64_t i = 0; i < max_iter; ++i) {
            const double m = detail::midpoint(lo, hi);
            const double f_m = RV_TRY(objective.call(m));
            if (std::abs(f_m) < tolerance) return OptimizerSolution<double>{m, f_m, std::nullopt, false};
            // Keeps f_lo the value at lo, so f_hi needs no update. With f = x − 1 on [0, 4], m = 2
            // gives 1 and hi becomes 2; then m = 1 gives 0.
            if (detail::same_sign(f_m, f_lo)) {
                lo = m;
                f_lo = f_m;
            } else {
                hi = m;
            }
        }
        const double m = detail::midpoint(lo, hi);
        const double f_m = RV_TRY(objective.call(m));
        // The last field is true only here, when the budget ran out.
        return OptimizerSolution<double>{m, f_m, std::nullopt, true};
    }
};

}  // namespace ravelind
