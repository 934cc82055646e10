#include "pricers/fixedincome/callable_bond.hpp"

#include <algorithm>

namespace ravelind {

Result<RateDefinition> yield_rate_definition(const SteppedCouponBondTrade&) {
    return invalid_value_failure(
        "Yield-to-maturity and modified duration are not defined for SteppedCouponBond; use price, OAS, and "
        "sensitivities");
}

MarketDataRequest with_calibration(MarketDataRequest request, const ModelCalibrationConfiguration& calibration) {
    std::vector<ConstructedElementRequest> elements = request.constructed_elements().value_or(
        std::vector<ConstructedElementRequest>{});
    const MarketIndex& source = calibration.source.market_index();
    elements.push_back(calibration.source.kind() == CalibrationSource::Kind::Cube
                           ? ConstructedElementRequest::volatility_cube(source)
                           : ConstructedElementRequest::volatility_surface(source));
    const auto curve = ConstructedElementRequest::discount_curve(source);
    if (std::find(elements.begin(), elements.end(), curve) == elements.end()) elements.push_back(curve);
    return std::move(request).with_constructed_elements_request(std::move(elements)).with_calibration_request(calibration);
}

Result<void> CallableBondChecks::check_anchor(const SteppedCouponBondTrade& trade) {
    const auto kind = trade.pricing_anchor.kind();
    const bool callable = !trade.bond.call_schedule().empty();
    if (!callable && kind == BondPricingAnchor::Kind::OAS)
        return invalid_value_failure("OAS requires a bond with an issuer call schedule");
    if (callable && kind == BondPricingAnchor::Kind::ZSpread)
        return invalid_value_failure("An issuer-call bond must be anchored by clean price, dirty price, or OAS");
    return {};
}

Result<void> CallableBondChecks::check_requests(const SteppedCouponBondTrade& trade, std::span<const Request> requests) {
    if (trade.bond.call_schedule().empty()) return refuse_oas_requests(requests);
    for (const Request& r : requests)
        if (r.kind() == Request::Kind::ZSpread)
            return invalid_value_failure("Use OAS rather than ZSpread for an issuer-call bond");
    return {};
}

Result<void> CallableBondChecks::check_dates(const SteppedCouponBondTrade& trade, const Date& settlement,
                                             const Date& evaluation_date) {
    if (!trade.bond.call_schedule().empty() && settlement != evaluation_date)
        return invalid_value_failure("Callable-bond lattice settlement must equal the context evaluation date");
    return {};
}

std::string_view CallableBondChecks::spread_suffix(const SteppedCouponBondTrade& trade) {
    return trade.bond.call_schedule().empty() ? ".ZSpread" : ".OAS";
}

Result<std::optional<CallableBondModel<Dual>>> ad_callable_model(const std::optional<CallableBondModel<double>>& plain,
                                                                 const ConstructedElementStore& elements) {
    if (!plain) return std::optional<CallableBondModel<Dual>>{};
    return std::optional<CallableBondModel<Dual>>(
        CallableBondModel<Dual>{RV_TRY(plain->parameters.ad_parameters(elements)), plain->time_grid});
}

template struct CallableBondModel<double>;
template struct CallableBondModel<Dual>;

}  // namespace ravelind
