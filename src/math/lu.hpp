#pragma once
// LU factorisation with row pivoting of a square matrix given by rows,
// factored once and solved against many right-hand sides.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "math/optimizer_solution.hpp"

namespace ravelind {

class LuFactorization {
public:
    // None when the matrix is singular: an entry that is not finite, or a
    // pivot with |u_kk| <= n * 2^-52 * max |a_ij| (so the zero matrix too).
    // The rows must form a square matrix.
    static std::optional<LuFactorization> factor(const JacobianRows& rows);

    std::size_t size() const { return n_; }
    // The solution x of A x = b.
    std::vector<double> solve(std::span<const double> rhs) const;

private:
    LuFactorization() = default;

    std::size_t n_ = 0;
    // Row-major L (unit diagonal, below) and U (on and above the diagonal).
    std::vector<double> lu_;
    // Row of the original matrix at each position.
    std::vector<std::size_t> permutation_;
};

}  // namespace ravelind
