/*
 * Two routes lead to a PricingContext. In the first, curve_on computes discount factors and
 * context_of stores the finished curves. In the second, quoted_context supplies quotes and
 * configurations and no finished curve. A model from fixed_hull_white carries its own volatility,
 * while one from calibrated_hull_white points to the SOFR cube, which here only quoted_context
 * configures. The bond helpers chain from fixed_coupon through stepped_maker to stepped_trade, all
 * on dates tied to E. curve_on and quote_of unwrap their results with value(), so bad input fails
 * in the helper, before any pricing.
 */
#pragma once
// A pricing context for the callable-bond and swaption tests: supplied SOFR
// curves on a chosen day counter, pricer configurations, and the stepped
// bond most tests value.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/discount_policy.hpp"
#include "curves/discount_term_structure.hpp"
#include "instruments/fixedincome/make_stepped_coupon_bond.hpp"
#include "market/market_view.hpp"
#include "market/pricing_context.hpp"
#include "pricer_support.hpp"

namespace ravelind::callable_test {

using pricer_test::d;
using pricer_test::E;
using Kind = MarketIndex::Kind;

// A zero rate rising from 3% towards 4%.
inline double zero_rate(double t) { return 0.03 + 0.01 * (1.0 - std::exp(-t / 4.0)); }

// Log-linear factors at E and every year to 30 years, labelled "C-0", "C-1",
// ...; the factor of pillar `bumped` moved by `bump`.
inline DiscountCurveElement curve_on(DayCounter counter, int bumped = -1, double bump = 0.0,
                                     MarketIndex index = Kind::SOFR, const std::string& prefix = "C",
                                     const std::function<double(double)>& zero = zero_rate) {
    // The three vectors grow together, so date, factor and label of a pillar share the index y.
    std::vector<Date> dates;
    std::vector<Dual> factors;
    std::vector<std::string> labels;
    for (int y = 0; y <= 30; ++y) {
        const Date date = E.advance(y, TimeUnit::Years).value();
        const double t = year_fraction(counter, E, date);
        dates.push_back(date);
        // The bump is added to the factor itself, after the exponential, so a difference quotient
        // over it gives the sensitivity to the discount factor and not to the zero rate. At t = 4
        // the default rate is 0.03 + 0.01 * 0.632 = 0.0363 and the factor exp(-0.1453) = 0.865.
        // The default `bumped` of -1 equals no y and leaves the curve unmoved.
        factors.emplace_back(std::exp(-zero(t) * t) + (y == bumped ? bump : 0.0));
        labels.push_back(fmt::format("{}-{}", prefix, y));
    }
    auto curve = DiscountTermStructure<Dual>::make(dates, factors, counter, Interpolator::LogLinear, true)
                     .value()
                     .with_pillar_labels(labels)
                     .value();
    return DiscountCurveElement(std::move(index), std::make_unique<DiscountTermStructure<Dual>>(std::move(curve)));
}

// The list entry holds a fixed sigma, where calibrated_hull_white puts a calibration.
inline ModelConfiguration fixed_hull_white(double sigma, double alpha = 0.05) {
    return ModelConfiguration{HullWhiteConfiguration{alpha, {GaussianRateModelParameters{sigma}}}};
}

// The model is tied to `index`, so a bond on another curve needs that index passed here too.
inline PricerConfiguration bond_configuration(PricerImplementation implementation, ModelConfiguration model,
                                              MarketIndex index = Kind::SOFR) {
    return PricerConfiguration{InstrumentType::SteppedCouponBond, std::move(implementation),
                               {PricingModelConfiguration{std::move(index), std::move(model)}}};
}

inline PricingContext context_of(std::vector<DiscountCurveElement> curves,
                                 std::vector<PricerConfiguration> configurations = {}) {
    ConstructedElementStore store;
    for (auto& curve : curves) {
        // The index is copied out first because the next statement gives the curve away, and it is
        // the key the curve is stored under.
        const MarketIndex index = curve.market_index();
        put_element(store.discount_curves, index, std::move(curve));
    }
    PricingContext context;
    // The quote store carries the date E and no quotes, since the curves arrive already built.
    context.with_quote_store(QuoteStore(E)).with_constructed_elements(std::move(store));
    context.with_pricer_configurations(std::move(configurations));
    return context;
}

inline Quote quote_of(const std::string& identifier, double mid) {
    return Quote{QuoteDetails::parse(identifier).value(), QuoteLevels{mid, std::nullopt, std::nullopt}};
}

// SOFR bootstrapped from a deposit and swaps, and a cube of normal ATM
// swaption volatilities on 5-year swaps expiring in 1, 2 and 3 years.
inline const std::vector<std::pair<std::string, double>> sofr_curve_quotes{
    {"FixedRateDeposit_USD_SOFR_6M", 0.043}, {"Swap_USD_SOFR_2Y", 0.041}, {"Swap_USD_SOFR_5Y", 0.04},
    {"Swap_USD_SOFR_10Y", 0.039}};
inline const std::vector<std::pair<std::string, double>> swaption_vols{
    {"Swaption_USD_SOFR_1Y_5Y_ATM_Normal", 0.0095},
    {"Swaption_USD_SOFR_2Y_5Y_ATM_Normal", 0.0100},
    {"Swaption_USD_SOFR_3Y_5Y_ATM_Normal", 0.0108}};

inline ModelCalibrationConfiguration cube_calibration() {
    // Nothing but the source is set; the volatilities come from the context, which therefore needs
    // a SOFR cube such as the one in quoted_context.
    ModelCalibrationConfiguration calibration;
    calibration.source = CalibrationSource::cube(Kind::SOFR);
    return calibration;
}

inline ModelConfiguration calibrated_hull_white(double alpha = 0.05) {
    return ModelConfiguration{HullWhiteConfiguration{alpha, {cube_calibration()}}};
}

inline PricingContext quoted_context(std::vector<PricerConfiguration> configurations) {
    QuoteStore store(E);
    CurveConfiguration curve(Kind::SOFR);
    // Each identifier goes to two places: the store holds its level, the curve configuration only
    // its name. A name without a stored quote would leave the curve short of an input, so both are
    // filled in one loop.
    for (const auto& [id, mid] : sofr_curve_quotes) {
        store.add_quote(quote_of(id, mid));
        curve.quotes.push_back(id);
    }
    VolatilityCubeConfiguration cube;
    cube.market_index = Kind::SOFR;
    cube.volatility_type = VolatilityType::Normal;
    // ATM quotes sit at the smile key 0; calibration reads the smile at the forward.
    cube.extrapolation_policy = ExtrapolationPolicy::Flat;
    for (const auto& [id, vol] : swaption_vols) {
        store.add_quote(quote_of(id, vol));
        cube.quotes.push_back(id);
    }
    PricingContext context;
    context.with_quote_store(std::move(store)).with_curve_configurations({curve});
    context.with_volatility_cube_configurations({cube});
    context.with_pricer_configurations(std::move(configurations));
    return context;
}

inline std::unique_ptr<DiscountPolicy> sofr_policy() {
    // Every call builds a new policy, because the pricer that receives it becomes its sole owner.
    return std::make_unique<FixedIncomeDiscountPolicy>(
        FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::USD, Kind::SOFR));
}

// P must be default constructible and accept the policy through set_discount_policy.
template <class P>
P with_sofr_policy() {
    P pricer;
    pricer.set_discount_policy(sofr_policy());
    return pricer;
}

inline CashflowType<Dual> fixed_coupon(double rate, DayCounter counter = DayCounter::Thirty360) {
    // One placeholder fills all three dates, so the coupon serves as a template: it fixes the rate
    // and its conventions, not a period.
    const Date p = template_placeholder_date();
    return FixedRateCoupon<Dual>{
        InterestRate<Dual>{Dual(rate), RateDefinition{counter, Compounding::Simple, Frequency::Annual}}, 1.0, p, p, p};
}

// Five years from E, semiannual 4.5% then 5% coupons, amortising to 80%.
inline MakeSteppedCouponBond stepped_maker(std::vector<CallScheduleEntry> calls = {}) {
    // The maker is returned, not a finished bond, so a test can still change a setting before
    // building.
    return MakeSteppedCouponBond{}
        .with_identifier("CALL")
        .with_start_date(E)
        .with_maturity_date(d(2030, 1, 15))
        .with_notional(100.0)
        .with_currency(Currency::USD)
        .with_coupons({fixed_coupon(0.045), fixed_coupon(0.045), fixed_coupon(0.05)})
        .with_notional_percentages({1.0, 1.0, 1.0, 0.8})
        .with_call_schedule(std::move(calls));
}

// Yearly issuer calls at par from the first anniversary.
inline std::vector<CallScheduleEntry> bermudan(double strike = 100.0) {
    // The last call falls a year before the maturity set in stepped_maker, 15 January 2030. The
    // strike of 100 equals the notional set there.
    return {{d(2026, 1, 15), std::nullopt, strike},
            {d(2027, 1, 15), std::nullopt, strike},
            {d(2028, 1, 15), std::nullopt, strike},
            {d(2029, 1, 15), std::nullopt, strike}};
}

inline SteppedCouponBondTrade stepped_trade(SteppedCouponBond bond, BondPricingAnchor anchor,
                                            Side side = Side::LongReceive) {
    return SteppedCouponBondTrade{std::move(bond), anchor, 100.0, E, std::nullopt, side, std::nullopt};
}

}  // namespace ravelind::callable_test
