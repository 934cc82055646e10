/*
 * Supplies what a stepped-coupon bond, with or without an issuer call schedule, adds to the shared
 * bond evaluation. An empty call schedule decides which spread the bond may use and which dates it
 * accepts. For the callable valuation, event grids and volatility schedules are copied to plain
 * numbers, discount factors are read at each grid step, and the finished value is tied back to its
 * Dual inputs through ready-made partial derivatives. Those steps match inputs to derivatives by
 * position, so the order of amounts, factors and sigmas must stay the same throughout.
 */
#include "pricers/fixedincome/callable_bond.hpp"

#include <algorithm>

namespace ravelind {

// The shared analytics ask for the rate definition before solving for a yield, so an engine that
// forwards here fails both requests with this message.
Result<RateDefinition> yield_rate_definition(const SteppedCouponBondTrade&) {
    return invalid_value_failure(
        "Yield-to-maturity and modified duration are not defined for SteppedCouponBond; use price, OAS, and "
        "sensitivities");
}

MarketDataRequest with_calibration(MarketDataRequest request, const ModelCalibrationConfiguration& calibration) {
    // Starts from the elements already requested, so the contractual curves are passed on together
    // with the calibration ones.
    std::vector<ConstructedElementRequest> elements = request.constructed_elements().value_or(
        std::vector<ConstructedElementRequest>{});
    const MarketIndex& source = calibration.source.market_index();
    elements.push_back(calibration.source.kind() == CalibrationSource::Kind::Cube
                           ? ConstructedElementRequest::volatility_cube(source)
                           : ConstructedElementRequest::volatility_surface(source));
    const auto curve = ConstructedElementRequest::discount_curve(source);
    // The contractual request may already list this curve, for instance when the bond discounts on
    // the calibration index, so it is added only if absent.
    if (std::find(elements.begin(), elements.end(), curve) == elements.end()) elements.push_back(curve);
    return std::move(request).with_constructed_elements_request(std::move(elements)).with_calibration_request(calibration);
}

// Price anchors pass for both kinds of bond. A spread anchor must fit the bond, because its value
// is used directly as the spread without a search.
Result<void> CallableBondChecks::check_anchor(const SteppedCouponBondTrade& trade) {
    const auto kind = trade.pricing_anchor.kind();
    const bool callable = !trade.bond.call_schedule().empty();
    if (!callable && kind == BondPricingAnchor::Kind::OAS)
        return invalid_value_failure("OAS requires a bond with an issuer call schedule");
    if (callable && kind == BondPricingAnchor::Kind::ZSpread)
        return invalid_value_failure("An issuer-call bond must be anchored by clean price, dirty price, or OAS");
    return {};
}

// The analytics answer ZSpread and OAS requests with the same stored spread, so this check is what
// stops a number being reported under the wrong name.
Result<void> CallableBondChecks::check_requests(const SteppedCouponBondTrade& trade, std::span<const Request> requests) {
    if (trade.bond.call_schedule().empty()) return refuse_oas_requests(requests);
    for (const Request& r : requests)
        if (r.kind() == Request::Kind::ZSpread)
            return invalid_value_failure("Use OAS rather than ZSpread for an issuer-call bond");
    return {};
}

Result<void> CallableBondChecks::check_dates(const SteppedCouponBondTrade& trade, const Date& settlement,
                                             const Date& evaluation_date) {
    // A trade without a settlement date passes, since the evaluation date stands in for it. The
    // spread search values at settlement and the recorded valuation at the evaluation date;
    // equality makes both use one date for a callable bond.
    if (!trade.bond.call_schedule().empty() && settlement != evaluation_date)
        return invalid_value_failure("Callable-bond lattice settlement must equal the context evaluation date");
    return {};
}

// The suffix follows the bond identifier in the spread's sensitivity label, so a bond "B1" reports
// "B1.OAS" when callable and "B1.ZSpread" otherwise.
std::string_view CallableBondChecks::spread_suffix(const SteppedCouponBondTrade& trade) {
    return trade.bond.call_schedule().empty() ? ".ZSpread" : ".OAS";
}

Result<std::optional<CallableBondModel<Dual>>> ad_callable_model(const std::optional<CallableBondModel<double>>& plain,
                                                                 const ConstructedElementStore& elements) {
    // A bond without a callable model yields an empty optional, which is a success and not an
    // error.
    if (!plain) return std::optional<CallableBondModel<Dual>>{};
    // Only the parameters are taken again as Dual; the time grid is reused, so the plain and
    // recorded models step through the same times.
    return std::optional<CallableBondModel<Dual>>(
        CallableBondModel<Dual>{RV_TRY(plain->parameters.ad_parameters(elements)), plain->time_grid});
}

template <class T>
BondEventGrid<double> plain_event_grid(const BondEventGrid<T>& grid) {
    BondEventGrid<double> out;
    out.amounts.reserve(grid.amounts.size());
    // Amounts lose their derivatives but keep their order, which the recording relies on to pair
    // each one with its partial.
    for (const T& amount : grid.amounts) out.amounts.push_back(Scalar<T>::value(amount));
    out.call_prices = grid.call_prices;
    out.horizon = grid.horizon;
    out.steps = grid.steps;
    return out;
}

template <class T>
StartKeyedSchedule<double> plain_sigma_schedule(const StartKeyedSchedule<T>& schedule) {
    StartKeyedSchedule<double> out;
    out.reserve(schedule.size());
    for (const auto& [time, sigma] : schedule) out.emplace_back(time, Scalar<T>::value(sigma));
    return out;
}

template <class T>
Result<GridDiscountFactors<T>> grid_discount_factors(const InterestRatesTermStructure<T>& curve, std::uint64_t steps,
                                                     double dt, std::string_view non_positive_message) {
    GridDiscountFactors<T> out;
    out.factors.reserve(steps);
    out.values.reserve(steps);
    // Starts at 1, so time zero has no entry and index h - 1 holds the factor for time h * dt.
    // With dt 0.25 and 4 steps, entries 0 to 3 are for 0.25, 0.5, 0.75 and 1.0.
    for (std::uint64_t h = 1; h <= steps; ++h) {
        // The grid time is in the curve's own years: the grid took the curve's day counter.
        T p = RV_TRY(curve.discount_factor_from_time(dt * static_cast<double>(h)));
        if (Scalar<T>::value(p) <= 0.0) return invalid_value_failure(std::string(non_positive_message));
        // The plain value must be read before the factor is moved out on the next line.
        out.values.push_back(Scalar<T>::value(p));
        out.factors.push_back(std::move(p));
    }
    return out;
}

// Compares doubles exactly, so the smallest change in an amount or sigma counts as a difference.
// The step length is left out because it follows from horizon and steps when built by
// callable_grids.
bool CallableGrids::same_event_grid_and_model(const CallableGrids& other) const {
    return grid.amounts == other.grid.amounts && grid.call_prices == other.grid.call_prices &&
           grid.steps == other.grid.steps && grid.horizon == other.grid.horizon &&
           sigma_schedule == other.sigma_schedule && alpha == other.alpha;
}

template <class T>
CallableGrids callable_grids(const BondEventGrid<T>& grid, const StartKeyedSchedule<T>& sigma_schedule, double alpha) {
    // The step length is the horizon split evenly: a horizon of 5 with 60 steps gives about
    // 0.0833. The step count must be above zero.
    return CallableGrids{plain_event_grid(grid), plain_sigma_schedule(sigma_schedule), alpha,
                         grid.horizon / static_cast<double>(grid.steps)};
}

// Builds the result from the known value and its partials instead of recording the valuation's own
// operations. The partials must belong to these inputs and grids, as nothing here recomputes or
// checks them.
Dual record_callable_value(const CallableValuePartials& partials, const CallableValueInputs<Dual>& inputs,
                           const Dual& spread, const CallableGrids& grids) {
    // The partials are given per transition variance, while the inputs hold sigmas, so they are
    // first converted to one adjoint per sigma using the same schedule, alpha and step length.
    const std::vector<double> sigma_bar =
        transition_variance_sigma_adjoints(grids.sigma_schedule, grids.alpha, grids.dt, partials.variances);
    DualOfPartials node(partials.value);
    node.add(spread, partials.spread);
    // The loop bound comes from the inputs, so the partials need at least as many entries; the
    // amounts below follow the same rule, while the sigma loop is bounded by the adjoints.
    for (std::size_t h = 0; h < inputs.discount_factors.size(); ++h)
        node.add(inputs.discount_factors[h], partials.discount_factors[h]);
    for (std::size_t k = 0; k < sigma_bar.size(); ++k) node.add(inputs.sigma_schedule[k].second, sigma_bar[k]);
    for (std::size_t i = 0; i < inputs.amounts.size(); ++i) node.add(inputs.amounts[i], partials.amounts[i]);
    return node.finish();
}

// The function templates below have their bodies in this source file, so use from elsewhere with
// another scalar type needs a matching instantiation here or it will not link.
template struct CallableBondModel<double>;
template struct CallableBondModel<Dual>;
template BondEventGrid<double> plain_event_grid(const BondEventGrid<double>&);
template BondEventGrid<double> plain_event_grid(const BondEventGrid<Dual>&);
template StartKeyedSchedule<double> plain_sigma_schedule(const StartKeyedSchedule<double>&);
template StartKeyedSchedule<double> plain_sigma_schedule(const StartKeyedSchedule<Dual>&);
template CallableGrids callable_grids(const BondEventGrid<double>&, const StartKeyedSchedule<double>&, double);
template CallableGrids callable_grids(const BondEventGrid<Dual>&, const StartKeyedSchedule<Dual>&, double);
template Result<GridDiscountFactors<double>> grid_discount_factors(const InterestRatesTermStructure<double>&,
                                                                   std::uint64_t, double, std::string_view);
template Result<GridDiscountFactors<Dual>> grid_discount_factors(const InterestRatesTermStructure<Dual>&, std::uint64_t,
                                                                 double, std::string_view);

}  // namespace ravelind
