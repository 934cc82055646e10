/*
 * Builds the debug texts from the inside out: the configuration's text embeds those of its source
 * and its basket.
 */
#include "core/model_calibration_configuration.hpp"

#include <fmt/format.h>

#include "utils/debug_text.hpp"

namespace ravelind {

std::string CalibrationSource::debug() const {
    // Doubled braces are fmt's escape for one literal brace; the single pair inside them takes the
    // index text.
    return fmt::format("{} {{ market_index: {} }}", kind_ == Kind::Surface ? "Surface" : "Cube",
                       market_index_.debug());
}

std::string CalibrationBasket::debug() const {
    return fmt::format("CalibrationBasket {{ expiries: {}, tenors: {}, strike: {} }}", optional_debug(expiries),
                       optional_debug(tenors), optional_debug(strike));
}

std::string ModelCalibrationConfiguration::debug() const {
    return fmt::format("ModelCalibrationConfiguration {{ source: {}, calibration_basket: {} }}", source.debug(),
                       calibration_basket.debug());
}

}  // namespace ravelind
