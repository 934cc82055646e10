#pragma once
// What a root finder returns, and the objective interfaces it works against.

#include <concepts>
#include <optional>
#include <span>
#include <vector>

#include "utils/error.hpp"

namespace ravelind {

using JacobianRows = std::vector<std::vector<double>>;

template <class S>
struct OptimizerSolution {
    S solution;
    // Bisection: the objective at the solution; Newton: the largest absolute residual.
    double value;
    std::optional<JacobianRows> jacobian;
    bool max_iter_reached;
};

// A scalar objective: `call(double) -> Result<double>`.
template <class F>
concept ScalarContFunc = requires(F& f, double x) {
    { f.call(x) } -> std::same_as<Result<double>>;
};

// A vector objective with its Jacobian as rows (row i: derivatives of residual i).
template <class F>
concept VectorJacobianFunc = requires(F& f, std::span<const double> x) {
    { f.call(x) } -> std::same_as<Result<std::vector<double>>>;
    { f.jacobian(x) } -> std::same_as<Result<JacobianRows>>;
};

}  // namespace ravelind
