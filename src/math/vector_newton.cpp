/*
 * Solves one Newton system with a fresh factorization and hands a singular matrix back as an empty
 * result.
 */
#include "math/vector_newton.hpp"

#include "math/lu.hpp"

namespace ravelind::detail {

std::optional<std::vector<double>> solve_linear_system(const JacobianRows& jacobian, std::span<const double> rhs) {
    const auto lu = LuFactorization::factor(jacobian);
    if (!lu) return std::nullopt;
    return lu->solve(rhs);
}

}  // namespace ravelind::detail
