#pragma once
// Lower triangular factor of a symmetric (correlation) matrix.

#include <vector>

namespace ravelind {

// Reads the lower triangle with the diagonal. Never fails: a matrix that is
// not positive definite clamps its pivots at zero and leaves the column below
// a vanishing pivot at zero.
std::vector<std::vector<double>> cholesky(const std::vector<std::vector<double>>& a);

}  // namespace ravelind
