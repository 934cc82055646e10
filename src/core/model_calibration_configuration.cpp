#include "core/model_calibration_configuration.hpp"

namespace ravelind {

Result<std::vector<std::string>> ModelCalibrationConfiguration::resolve_instrument_ids(
    const ConstructedElementStore&) const {
    return Unexpected(RVError::not_implemented("Calibration basket resolution"));
}

}  // namespace ravelind
