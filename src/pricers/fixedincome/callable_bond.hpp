#pragma once
// The set-up both callable-bond engines share: the validated pricer
// configuration of stepped-coupon bonds, and the Hull-White model of the
// bond's discount index with the market data it and the valuation need.

#include <optional>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/market_data_provider.hpp"
#include "core/market_data_request.hpp"
#include "core/pricer_configuration.hpp"
#include "instruments/fixedincome/stepped_coupon_bond.hpp"
#include "models/hull_white_parameters.hpp"
#include "pricers/fixedincome/bond_pricer.hpp"
#include "utils/error.hpp"

namespace ravelind {

// The Hull-White parameters of the bond's discount index and the time grid
// the event grid is built on.
template <class T>
struct CallableBondModel {
    HullWhiteParameters<T> parameters;
    TimeGridConfiguration time_grid;
};

// Yield and duration have no meaning for a bond the issuer may call.
Result<RateDefinition> yield_rate_definition(const SteppedCouponBondTrade& trade);

// The request's constructed elements with the calibration source (a cube or a
// surface) and its index's discount curve when missing, and the calibration.
MarketDataRequest with_calibration(MarketDataRequest request, const ModelCalibrationConfiguration& calibration);

// The configuration of SteppedCouponBond answered by the market, validated.
template <class M>
Result<PricerConfiguration> pricer_configuration(M& market) {
    const auto answer = RV_TRY(market.handle_request(
        MarketDataRequest{}.with_pricer_configuration_request({InstrumentType::SteppedCouponBond})));
    const auto found = answer.pricer_configurations.find(InstrumentType::SteppedCouponBond);
    if (found == answer.pricer_configurations.end())
        return Unexpected(RVError::not_found(
            fmt::format("Pricer configuration not found for {}", debug_name(InstrumentType::SteppedCouponBond))));
    PricerConfiguration configuration = found->second;
    RV_CHECK(configuration.validate());
    return configuration;
}

// The model assigned to the discount index, calibrated when its sigma is, and
// the market data of the bond and of the calibration. The grid measures time
// as the discount curve does: a grid time goes to the curve unchanged.
template <class M>
Result<PreparedBond<MarketAnswer<M>, CallableBondModel<double>>> prepare_callable_bond(
    const SteppedCouponBondTrade& trade, const MarketIndex& discount_index, M& market,
    const PricerConfiguration& configuration, TimeGridConfiguration time_grid, const Date& evaluation_date) {
    const ModelConfiguration* model = configuration.model(discount_index);
    if (model == nullptr)
        return Unexpected(RVError::not_found(fmt::format("Bond pricing model not found for index {}", discount_index)));
    HullWhiteParameters<double> parameters = RV_TRY(HullWhiteParameters<double>::make(*model));
    MarketDataRequest request = contractual_market_request(trade.bond.leg(), discount_index, evaluation_date)
                                    .with_pricer_configuration_request({InstrumentType::SteppedCouponBond});
    if (const auto calibration = parameters.calibration_request())
        request = with_calibration(std::move(request), *calibration);
    auto answer = RV_TRY(market.handle_request(request));
    RV_CHECK(parameters.resolve_calibration(answer.elements, answer.calibration_quotes, answer.quote_level,
                                            discount_index));
    // The curve's own day counter, fixed sigma or calibrated (calibration
    // records that very one): a configured other one would read every grid
    // time at the wrong date.
    if (const DiscountCurveElement* curve = answer.elements.discount_curve(discount_index))
        time_grid.day_counter = curve->curve()->day_counter();
    else if (parameters.day_counter)
        time_grid.day_counter = *parameters.day_counter;
    return PreparedBond<MarketAnswer<M>, CallableBondModel<double>>{
        std::move(answer), CallableBondModel<double>{std::move(parameters), time_grid}};
}

// The checks of a callable engine before any market data is asked for.
struct CallableBondChecks {
    static Result<void> check_anchor(const SteppedCouponBondTrade& trade);
    static Result<void> check_requests(const SteppedCouponBondTrade& trade, std::span<const Request> requests);
    static Result<void> check_dates(const SteppedCouponBondTrade& trade, const Date& settlement,
                                    const Date& evaluation_date);
    static std::string_view spread_suffix(const SteppedCouponBondTrade& trade);
    static std::span<const CallScheduleEntry> call_schedule(const SteppedCouponBondTrade& trade) {
        return trade.bond.call_schedule();
    }
    static Result<RateDefinition> rate_definition(const SteppedCouponBondTrade& trade) {
        return yield_rate_definition(trade);
    }
};

// The differentiable model: sigmas as tape inputs, tied to the calibration
// volatilities when calibrated; a bond without calls has none.
Result<std::optional<CallableBondModel<Dual>>> ad_callable_model(const std::optional<CallableBondModel<double>>& plain,
                                                                 const ConstructedElementStore& elements);

// The contractual request of a bond without calls, answered.
template <class M>
Result<MarketAnswer<M>> contractual_answer(const SteppedCouponBondTrade& trade, const MarketIndex& discount_index,
                                           M& market, const Date& evaluation_date) {
    return market.handle_request(contractual_market_request(trade.bond.leg(), discount_index, evaluation_date));
}

extern template struct CallableBondModel<double>;
extern template struct CallableBondModel<Dual>;

}  // namespace ravelind
