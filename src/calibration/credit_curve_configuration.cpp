#include "calibration/credit_curve_configuration.hpp"

namespace ravelind {

Result<std::unordered_map<MarketIndex, CreditCurveElement>> CreditCurveBootstrapper::bootstrap(
    const QuoteSelector&, Level, const ConstructedElementStore&) const {
    return Unexpected(RVError::not_implemented("Credit curve construction"));
}

}  // namespace ravelind
