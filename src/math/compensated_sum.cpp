/*
 * Adds one term at a time, keeping the rounding error of each addition in a second accumulator.
 */
#include "math/compensated_sum.hpp"

#include <cmath>

namespace ravelind {

Result<void> CompensatedSum::add(double x) {
    const double t = sum + x;
    if (!std::isfinite(x) || !std::isfinite(t))
        return Unexpected(RVError::invalid_value("Nonfinite aggregation result"));
    // The rounding error of t, taken from the smaller operand.
    const double c = std::abs(sum) >= std::abs(x) ? (sum - t) + x : (x - t) + sum;
    // Adding 1 to 1e16 leaves t at 1e16 and c = 1, which the total would otherwise lose.
    const double next_compensation = c + compensation;
    if (!std::isfinite(t + next_compensation)) return Unexpected(RVError::invalid_value("Aggregation overflow"));
    sum = t;
    compensation = next_compensation;
    return {};
}

}  // namespace ravelind
