#include "math/vector_newton.hpp"

#include <Eigen/Dense>

namespace ravelind::detail {

std::optional<std::vector<double>> solve_linear_system(const JacobianRows& jacobian, std::span<const double> rhs) {
    const auto n = static_cast<Eigen::Index>(rhs.size());
    Eigen::MatrixXd matrix(n, n);
    Eigen::VectorXd b(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        b(i) = rhs[static_cast<std::size_t>(i)];
        for (Eigen::Index j = 0; j < n; ++j)
            matrix(i, j) = jacobian[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    }
    const Eigen::PartialPivLU<Eigen::MatrixXd> lu(matrix);
    // The decomposition does not refuse a singular matrix; a zero pivot is
    // how it shows.
    const auto& factors = lu.matrixLU();
    for (Eigen::Index i = 0; i < n; ++i)
        if (factors(i, i) == 0.0) return std::nullopt;
    const Eigen::VectorXd d = lu.solve(b);
    return std::vector<double>(d.data(), d.data() + n);
}

}  // namespace ravelind::detail
