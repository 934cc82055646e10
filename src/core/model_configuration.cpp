#include "core/model_configuration.hpp"

#include <fmt/format.h>

#include <cmath>

#include "utils/float_text.hpp"

namespace ravelind {

Result<void> GaussianRateModelParameters::validate() const {
    // A negative zero is a zero; NaN fails the comparison and is refused.
    if (std::isfinite(sigma) && sigma >= 0.0) return {};
    return Unexpected(RVError::invalid_value(
        fmt::format("Gaussian short-rate sigma must be finite and non-negative, got {}", plain_double_text(sigma))));
}

}  // namespace ravelind
