#include "calibration/volatility_surface_builder.hpp"

namespace ravelind {

Result<std::unordered_map<MarketIndex, VolatilitySurfaceElement>> VolatilitySurfaceBuilder::build(
    const std::vector<VolatilitySurfaceConfiguration>&, const QuoteSelector&, Level) {
    return Unexpected(RVError::not_implemented("Volatility surface construction"));
}

Result<std::unordered_map<MarketIndex, VolatilityCubeElement>> VolatilityCubeBuilder::build(
    const std::vector<VolatilityCubeConfiguration>&, const QuoteSelector&, Level) {
    return Unexpected(RVError::not_implemented("Volatility cube construction"));
}

}  // namespace ravelind
