/*
 * Resolves an optional units setting to a number fit for division, or to an error naming the
 * maker.
 */
#include "instruments/fixedincome/quoting_units.hpp"

#include <cmath>

#include "utils/float_text.hpp"

namespace ravelind {

Result<double> quoting_units(std::string_view maker_name, const std::optional<double>& units) {
    if (!units) return 100.0;
    // Infinity is above zero, so it needs the separate finite test.
    if (!std::isfinite(*units) || !(*units > 0.0))
        return Unexpected(RVError::invalid_value(
            fmt::format("{} units must be finite and positive, got {}", maker_name, plain_double_text(*units))));
    return *units;
}

}  // namespace ravelind
