/*
 * Each pass evaluates the residuals, stops if their largest size is below the tolerance, and
 * otherwise solves for a step and halves it until the point is admissible and the residual norm
 * has not grown. The solver holds just its settings, so solve keeps its working state in locals.
 */
#pragma once
// Damped Newton solver for a square system whose unknowns must stay positive.

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "math/optimizer_solution.hpp"

namespace ravelind {

namespace detail {

// Solves J·d = r by LU with row pivoting; none when J is singular (an entry
// that is not finite, or a pivot within n·2^-52·max|J_ij| of zero).
std::optional<std::vector<double>> solve_linear_system(const JacobianRows& jacobian, std::span<const double> rhs);

// The largest absolute residual; a residual that is not finite makes the
// norm infinite, so such a point never counts as an improvement.
inline double residual_norm(std::span<const double> residuals) {
    double norm = 0.0;
    for (double r : residuals) {
        if (!std::isfinite(r)) return std::numeric_limits<double>::infinity();
        if (std::abs(r) > norm) norm = std::abs(r);
    }
    return norm;
}

}  // namespace detail

struct VectorNewton {
    double tolerance = 1e-12;
    int max_steps = 200;
    int max_trials = 12;

    template <VectorJacobianFunc F>
    Result<OptimizerSolution<std::vector<double>>> solve(F& objective, std::span<const double> start) const {
        using Solution = OptimizerSolution<std::vector<double>>;
        const std::size_t n = start.size();
        std::vector<double> x(start.begin(), start.end());
        // Jacobian at an accepted point that already meets the tolerance, kept so that the next
        // pass can return it without a second evaluation. It is empty when the start point itself
        // converges.
        std::optional<JacobianRows> stored;
        std::vector<double> trial(n);
        for (int k = 0;;) {
            const std::vector<double> residuals = RV_TRY(objective.call(x));
            if (residuals.size() != n)
                return Unexpected(RVError::solver("Vector solver requires residual size == variable size"));
            const double norm = detail::residual_norm(residuals);
            if (!std::isfinite(norm))
                return Unexpected(RVError::solver("Vector Newton start point has a residual that is not finite"));
            if (norm < tolerance) {
                JacobianRows jacobian = stored ? std::move(*stored) : RV_TRY(objective.jacobian(x));
                return Solution{std::move(x), norm, std::move(jacobian), false};
            }
            const JacobianRows jacobian = RV_TRY(objective.jacobian(x));
            // The factorization indexes n entries in each row without checking, so the shape has
            // to be tested first.
            bool square = jacobian.size() == n;
            for (const auto& row : jacobian) square = square && row.size() == n;
            if (!square) return Unexpected(RVError::solver("Linear system dimensions are inconsistent"));
            ++k;
            const std::optional<std::vector<double>> step = detail::solve_linear_system(jacobian, residuals);
            if (!step) return Unexpected(RVError::solver("Singular Jacobian"));
            double alpha = 1.0;
            bool accepted = false;
            double trial_norm = 0.0;
            // With 12 trials alpha runs from 1 down to 1/2048. For x = 1 and a step of 3, the
            // points -2 and -0.5 are refused and 0.25 is the first one evaluated.
            for (int t = 0; t < max_trials && !accepted; ++t, alpha *= 0.5) {
                bool admissible = true;
                for (std::size_t i = 0; i < n; ++i) {
                    trial[i] = x[i] - alpha * (*step)[i];
                    admissible = admissible && std::isfinite(trial[i]) && trial[i] > 0.0;
                }
                // Skips the objective where an unknown is not positive and finite; the refused
                // point still uses up a trial and halves alpha.
                if (!admissible) continue;
                const std::vector<double> trial_residuals = RV_TRY(objective.call(std::span<const double>(trial)));
                trial_norm = detail::residual_norm(trial_residuals);
                // An equal norm is accepted, while an infinite trial norm fails because norm is
                // known to be finite here.
                accepted = trial_norm <= norm;
            }
            if (!accepted) return Unexpected(RVError::solver("Vector Newton step failed to improve residual"));
            stored.reset();
            if (trial_norm < tolerance) stored = RV_TRY(objective.jacobian(std::span<const double>(trial)));
            x = trial;
            // The last accepted point is returned as a solution with max_iter_reached set,
            // whatever its norm, so callers have to look at the flag.
            if (k == max_steps) {
                const std::vector<double> last = RV_TRY(objective.call(x));
                const double last_norm = detail::residual_norm(last);
                JacobianRows last_jacobian = RV_TRY(objective.jacobian(x));
                return Solution{std::move(x), last_norm, std::move(last_jacobian), true};
            }
        }
    }
};

}  // namespace ravelind
