/*
 * Factors a square matrix with row swaps and solves against the result by forward and then back
 * substitution. factor packs both triangles into lu_ and logs the swaps in permutation_, which
 * solve uses to read the right-hand side in the same order. Solving changes nothing, so one
 * factorization serves many calls.
 */
#include "math/lu.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace ravelind {

std::optional<LuFactorization> LuFactorization::factor(const JacobianRows& rows) {
    LuFactorization f;
    const std::size_t n = rows.size();
    f.n_ = n;
    f.lu_.resize(n * n);
    f.permutation_.resize(n);
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        f.permutation_[i] = i;
        for (std::size_t j = 0; j < n; ++j) {
            const double a = rows[i][j];
            if (!std::isfinite(a)) return std::nullopt;
            largest = std::max(largest, std::abs(a));
            f.lu_[i * n + j] = a;
        }
    }
    // Pivots this small relative to the matrix are rounding noise.
    const double threshold = static_cast<double>(n) * std::numeric_limits<double>::epsilon() * largest;
    double* a = f.lu_.data();
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t pivot = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::abs(a[i * n + k]) > std::abs(a[pivot * n + k])) pivot = i;
        // The negated comparison also refuses a NaN pivot, which overflow during elimination can
        // produce.
        if (!(std::abs(a[pivot * n + k]) > threshold)) return std::nullopt;
        if (pivot != k) {
            // Whole rows are swapped, including the multipliers already stored on the left, so L
            // stays in step with permutation_.
            for (std::size_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[pivot * n + j]);
            std::swap(f.permutation_[k], f.permutation_[pivot]);
        }
        const double u = a[k * n + k];
        for (std::size_t i = k + 1; i < n; ++i) {
            const double l = a[i * n + k] / u;
            a[i * n + k] = l;
            if (l == 0.0) continue;
            for (std::size_t j = k + 1; j < n; ++j) a[i * n + j] -= l * a[k * n + j];
        }
    }
    return f;
}

std::vector<double> LuFactorization::solve(std::span<const double> rhs) const {
    const std::size_t n = n_;
    const double* a = lu_.data();
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        // For rows {0, 2} and {4, 1} the permutation is {1, 0}. A right-hand side {2, 9} is read
        // as 9, 2, and back substitution gives x[1] = 1 and x[0] = (9 - 1) / 4 = 2.
        double s = rhs[permutation_[i]];
        for (std::size_t j = 0; j < i; ++j) s -= a[i * n + j] * x[j];
        x[i] = s;
    }
    for (std::size_t i = n; i-- > 0;) {
        double s = x[i];
        for (std::size_t j = i + 1; j < n; ++j) s -= a[i * n + j] * x[j];
        x[i] = s / a[i * n + i];
    }
    return x;
}

}  // namespace ravelind
