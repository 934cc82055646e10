/*
 * Builds the factor row by row, each entry using the rows above and the entries to its left, so
 * the loop order matters.
 */
#include "math/cholesky.hpp"

#include <cmath>
#include <cstddef>

namespace ravelind {

std::vector<std::vector<double>> cholesky(const std::vector<std::vector<double>>& a) {
    const std::size_t n = a.size();
    std::vector<std::vector<double>> l(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double s = -0.0;
            for (std::size_t k = 0; k < j; ++k) s += l[i][k] * l[j][k];
            if (j == i) {
                double d = a[i][i] - s;
                // A NaN pivot becomes zero, so the guard below leaves its column at zero too. For
                // [[1, 1], [1, 1]] the second pivot is 1 − 1 = 0.
                if (std::isnan(d)) d = 0.0;
                l[i][i] = std::sqrt(d > 0.0 ? d : 0.0);
            } else if (std::abs(l[j][j]) > 1e-14) {
                l[i][j] = (a[i][j] - s) / l[j][j];
            }
        }
    }
    return l;
}

}  // namespace ravelind
