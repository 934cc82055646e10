#pragma once
// The set-up both callable-bond engines share: the validated pricer
// configuration of stepped-coupon bonds, and the Hull-White model of the
// bond's discount index with the market data it and the valuation need.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/market_data_provider.hpp"
#include "core/market_data_request.hpp"
#include "core/pricer_configuration.hpp"
#include "instruments/fixedincome/stepped_coupon_bond.hpp"
#include "models/hull_white_parameters.hpp"
#include "pricers/fixedincome/bond_events.hpp"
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
    const PricerConfiguration& configuration, TimeGridConfiguration time_grid, const BondFixingScope& fixings) {
    const ModelConfiguration* model = configuration.model(discount_index);
    if (model == nullptr)
        return Unexpected(RVError::not_found(fmt::format("Bond pricing model not found for index {}", discount_index)));
    HullWhiteParameters<double> parameters = RV_TRY(HullWhiteParameters<double>::make(*model));
    MarketDataRequest request = contractual_market_request(trade.bond.leg(), discount_index, fixings)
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
    // A stepped-coupon bond has no yield or duration.
    static constexpr bool answers_yield = false;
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
                                           M& market, const BondFixingScope& fixings) {
    return market.handle_request(contractual_market_request(trade.bond.leg(), discount_index, fixings));
}

// A callable engine's plain value with its partials: to the curve's factor
// at each grid time, to each step variance, to each amount of the event grid
// and to the spread.
struct CallableValuePartials {
    double value = 0.0;
    std::vector<double> discount_factors;
    std::vector<double> variances;
    std::vector<double> amounts;
    double spread = 0.0;
};

// The numbers a callable engine's recorded value is a function of.
template <class T>
struct CallableValueInputs {
    std::vector<T> amounts;
    StartKeyedSchedule<T> sigma_schedule;
    std::vector<T> discount_factors;
};

// The value part of each amount; the call prices, horizon and steps as they are.
template <class T>
BondEventGrid<double> plain_event_grid(const BondEventGrid<T>& grid);

// The sigma schedule's value parts.
template <class T>
StartKeyedSchedule<double> plain_sigma_schedule(const StartKeyedSchedule<T>& schedule);

// The curve's discount factors at the grid times h·dt, h = 1 … N, and their
// value parts.
template <class T>
struct GridDiscountFactors {
    std::vector<T> factors;
    std::vector<double> values;
};

// Each factor positive (else `non_positive_message`), in order, the first
// failure ending it.
template <class T>
Result<GridDiscountFactors<T>> grid_discount_factors(const InterestRatesTermStructure<T>& curve, std::uint64_t steps,
                                                     double dt, std::string_view non_positive_message);

// What both engines' plain grids hold besides their own: the plain event
// grid and the sigma schedule with its mean reversion and step length.
struct CallableGrids {
    BondEventGrid<double> grid;
    StartKeyedSchedule<double> sigma_schedule;
    double alpha = 0.0;
    double dt = 0.0;

    // Whether grids built from `other`'s numbers would be these: the same
    // event grid, schedule and mean reversion.
    bool same_event_grid_and_model(const CallableGrids& other) const;
};

// The plain event grid and sigma schedule of the numbers given.
template <class T>
CallableGrids callable_grids(const BondEventGrid<T>& grid, const StartKeyedSchedule<T>& sigma_schedule, double alpha);

// The recorded value: one tape node of the plain value whose partials are
// those the engine's reverse sweep gave, the step variances' passed on to the sigmas.
Dual record_callable_value(const CallableValuePartials& partials, const CallableValueInputs<Dual>& inputs,
                           const Dual& spread, const CallableGrids& grids);

// One callable bond's grids, for valuations at any spread: a plain value
// straight from them, the differentiable one as one tape node of their
// partials. Without calls, plain discounting of the inputs. `Grids` derives
// from CallableGrids and offers `value(spread)` and `partials(spread,
// variance_partials)`, each a result or, when it cannot fail, a number.
template <class T, class Grids>
class CallableValuation {
public:
    static CallableValuation discounting(const BondValuationInputs<T>& inputs) {
        CallableValuation out;
        out.discounted_ = &inputs;
        return out;
    }
    // `calibrated`: the sigmas are tied to quotes, whose sensitivities run
    // through them; a fixed sigma is no risk factor and gets no partial.
    CallableValuation(std::shared_ptr<const Grids> grids, CallableValueInputs<T> recorded, bool calibrated)
        : grids_(std::move(grids)), recorded_(std::move(recorded)), calibrated_(calibrated) {}

    Result<T> value(const T& spread) const {
        if (discounted_ != nullptr) return discounted_value(*discounted_, spread);
        if constexpr (std::is_same_v<T, double>) return grids_->value(spread);
        else return record_callable_value(RV_TRY(grids_->partials(spread.value(), calibrated_)), recorded_, spread, *grids_);
    }
    // What the recorded valuation may take over; null without calls.
    std::shared_ptr<const Grids> kept() const { return grids_; }

private:
    CallableValuation() = default;
    const BondValuationInputs<T>* discounted_ = nullptr;
    std::shared_ptr<const Grids> grids_;
    CallableValueInputs<T> recorded_;
    bool calibrated_ = false;
};

extern template struct CallableBondModel<double>;
extern template struct CallableBondModel<Dual>;
extern template BondEventGrid<double> plain_event_grid(const BondEventGrid<double>&);
extern template BondEventGrid<double> plain_event_grid(const BondEventGrid<Dual>&);
extern template StartKeyedSchedule<double> plain_sigma_schedule(const StartKeyedSchedule<double>&);
extern template StartKeyedSchedule<double> plain_sigma_schedule(const StartKeyedSchedule<Dual>&);
extern template CallableGrids callable_grids(const BondEventGrid<double>&, const StartKeyedSchedule<double>&, double);
extern template CallableGrids callable_grids(const BondEventGrid<Dual>&, const StartKeyedSchedule<Dual>&, double);
extern template Result<GridDiscountFactors<double>> grid_discount_factors(const InterestRatesTermStructure<double>&,
                                                                          std::uint64_t, double, std::string_view);
extern template Result<GridDiscountFactors<Dual>> grid_discount_factors(const InterestRatesTermStructure<Dual>&,
                                                                        std::uint64_t, double, std::string_view);

}  // namespace ravelind
