/*
 * Renders a rate definition as one line of debug text; the doubled braces in the format print as
 * single ones.
 */
#include "rates/rate_definition.hpp"

namespace ravelind {

std::string RateDefinition::debug() const {
    return fmt::format("RateDefinition {{ day_counter: {}, compounding: {}, frequency: {} }}",
                       ravelind::debug_name(day_counter), ravelind::debug_name(compounding),
                       ravelind::debug_name(frequency));
}

}  // namespace ravelind
