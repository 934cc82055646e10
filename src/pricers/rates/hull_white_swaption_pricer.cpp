/*
 * Prices a European swaption in closed form by turning its fixed leg into weighted bond payments
 * and valuing one option on each. The pricer is built by from_configuration, market_data_request
 * names the data it needs, and swaption_value, called through handle_value, does the work. There
 * the coupon terms come first, find_critical_rate bisects on their plain values,
 * implicit_critical_rate puts derivatives back on the result, and bond_option prices each term.
 * The order matters, as each step reads the one before.
 */
#include "pricers/rates/hull_white_swaption_pricer.hpp"

#include <cmath>

#include <fmt/format.h>

#include "math/norm_cdf.hpp"

namespace ravelind {

namespace {

Dual constant(double x) { return Dual::constant(nested_constant(x)); }

// The coupon bond's value at expiry at the short rate y, summed from −0.
double bond_at(std::span<const SwaptionCouponTerm> terms, double y) {
    double sum = -0.0;
    for (const auto& t : terms) sum += t.q * t.a.value() * std::exp(-t.b * y);
    return sum;
}

Result<void> check_alpha(double alpha) {
    if (!std::isfinite(alpha) || !(alpha > 0.0)) return invalid_value_failure("Hull-White alpha must be finite and positive");
    return {};
}

// Only fixed parameters can be validated this early; a calibrated source passes here and gets its
// parameters when handle_value calls resolve_calibration.
Result<void> check_source(const ParameterSource<GaussianRateModelParameters>& source) {
    if (const auto* fixed = source.fixed()) return fixed->validate();
    return {};
}

}  // namespace

// With positive weights and factors the bond value falls as the rate rises, so each end doubles
// until the root lies between them. For one term with q 1.05, a 0.98 and b 2, the ends −0.5 and
// 0.5 give about 2.80 and 0.38, and bisection settles near 0.0143. An empty span is worth zero at
// both ends and returns the error.
Result<double> find_critical_rate(std::span<const SwaptionCouponTerm> terms) {
    double lo = -0.5;
    for (int i = 0; i < 60 && !(bond_at(terms, lo) >= 1.0); ++i) lo *= 2.0;
    double hi = 0.5;
    for (int i = 0; i < 60 && !(bond_at(terms, hi) <= 1.0); ++i) hi *= 2.0;
    // Written as the bracket itself, so that a NaN value at either end fails.
    if (!(bond_at(terms, lo) >= 1.0) || !(bond_at(terms, hi) <= 1.0))
        return Unexpected(RVError::unexpected("Could not bracket the Hull-White critical short rate"));
    constexpr double half_max = 8.988465674311579e307;
    const auto midpoint = [&] {
        return (std::abs(lo) > half_max || std::abs(hi) > half_max) ? lo / 2.0 + hi / 2.0 : (lo + hi) / 2.0;
    };
    for (int i = 0; i < 200; ++i) {
        const double mid = midpoint();
        if (bond_at(terms, mid) > 1.0) lo = mid;
        else hi = mid;
    }
    return midpoint();
}

// r must already be a root: the residual is then about zero, so the derivative through the rate
// leaf cancels while those through a survive, divided by the slope. With q 1.05, a 0.98, b 2 and r
// 0.0143, the slope is −2 and the derivative to a is 1 / (0.98 × 2), about 0.51.
Result<Dual> implicit_critical_rate(std::span<const SwaptionCouponTerm> terms, double r) {
    const Dual rate(r);
    Dual residual(-1.0);
    Dual slope = constant(0.0);
    for (const auto& t : terms) {
        const Dual e = t.a * exp(rate * (-t.b));
        residual = residual + e * t.q;
        slope = slope - e * (t.b * t.q);
    }
    if (std::abs(slope.value()) < 1e-14)
        return Unexpected(RVError::unexpected("Hull-White critical-rate derivative is zero"));
    return Dual(rate - residual / slope);
}

// volatility is the total deviation up to expiry, not a yearly figure, so no time enters d1. With
// a payment discount of 0.95, a struck value of 0.94 and volatility 0.02, d1 is about 0.539 and d2
// 0.519.
Dual bond_option(SwaptionType type, const Dual& volatility, const Dual& strike, const Dual& expiry_discount,
                 const Dual& payment_discount) {
    const Dual struck = strike * expiry_discount;
    const bool receiver = type == SwaptionType::Receiver;
    // Dividing by a vanishing volatility would break d1, so the option falls back to its intrinsic
    // value. With 0.95 against 0.94 a receiver gets 0.01 and a payer a zero that carries no
    // derivatives.
    if (volatility.value() <= 1e-12) {
        const Dual intrinsic = receiver ? Dual(payment_discount - struck) : Dual(struck - payment_discount);
        return intrinsic.value() > 0.0 ? intrinsic : constant(0.0);
    }
    const Dual d1 = (log(payment_discount / struck) + volatility * volatility / 2.0) / volatility;
    const Dual d2 = d1 - volatility;
    if (receiver) return Dual(payment_discount * norm_cdf(d1) - struck * norm_cdf(d2));
    return Dual(struck * norm_cdf(Dual(-1.0 * d2)) - payment_discount * norm_cdf(Dual(-1.0 * d1)));
}

Result<ClosedFormHullWhiteSwaptionPricer> ClosedFormHullWhiteSwaptionPricer::from_configuration(
    const PricerConfiguration& configuration, const MarketIndex& market_index) {
    if (configuration.instrument_type != InstrumentType::EuropeanSwaption ||
        configuration.pricer.kind() != PricerImplementation::Kind::HullWhiteClosedForm)
        return invalid_value_failure("EuropeanSwaption requires HullWhiteClosedForm");
    const ModelConfiguration* model = configuration.model(market_index);
    const auto* hull_white = model == nullptr ? nullptr : std::get_if<HullWhiteConfiguration>(&model->model);
    if (hull_white == nullptr)
        return invalid_value_failure(fmt::format("EuropeanSwaption requires a HullWhite model for {}", market_index));
    RV_CHECK(check_alpha(hull_white->alpha));
    RV_CHECK(check_source(hull_white->parameter_source));
    return ClosedFormHullWhiteSwaptionPricer(hull_white->parameter_source, hull_white->alpha);
}

Result<void> ClosedFormHullWhiteSwaptionPricer::check_parameters() const {
    RV_CHECK(check_alpha(alpha_));
    return check_source(source_);
}

std::optional<MarketDataRequest> ClosedFormHullWhiteSwaptionPricer::market_data_request(const Trade& trade) const {
    const MarketIndex& index = trade.swaption.market_index();
    std::vector<ConstructedElementRequest> elements{ConstructedElementRequest::discount_curve(index)};
    if (const DiscountPolicy* policy = discount_policy()) request_policy_curves(elements, *policy, trade.swaption);
    MarketDataRequest request;
    if (const ModelCalibrationConfiguration* calibration = source_.calibrated()) {
        const MarketIndex& source = calibration->source.market_index();
        elements.push_back(calibration->source.kind() == CalibrationSource::Kind::Cube
                               ? ConstructedElementRequest::volatility_cube(source)
                               : ConstructedElementRequest::volatility_surface(source));
        // The calibration index may differ from the trade's, so its discount curve is requested
        // too.
        request_discount_curves(elements, std::span<const MarketIndex>(&source, 1));
        request = std::move(request).with_calibration_request(*calibration);
    }
    return std::move(request)
        .with_constructed_elements_request(std::move(elements))
        .with_fx_request({FxRequest{.date = std::nullopt, .counter_currency = std::nullopt,
                                    .currency = trade.swaption.currency()}});
}

Result<Dual> ClosedFormHullWhiteSwaptionPricer::swaption_value(const Trade& trade,
                                                                const HullWhiteParameters<Dual>& parameters,
                                                                const DiscountCurveElement& forwarding,
                                                                const DiscountCurveElement* discounting) const {
    const EuropeanSwaption<Dual>& swaption = trade.swaption;
    const double alpha = parameters.alpha;
    const auto curve = forwarding.curve();
    const Date reference = curve->reference_date();
    const DayCounter counter = parameters.day_counter.value_or(curve->day_counter());
    const Date& expiry = swaption.expiry_date();
    const double te = year_fraction(counter, reference, expiry);
    if (te < 0.0)
        return invalid_value_failure(fmt::format("Swaption expiry {} is before curve reference date {}",
                                                 expiry.to_string(), reference.to_string()));
    const Dual variance = hull_white_piecewise_variance(parameters.sigma_schedule, alpha, 0.0, te);
    // The derivative of a square root is infinite at zero, so a zero variance gives a constant
    // instead, which sends bond_option to its intrinsic branch.
    const Dual deviation = variance.value() > 0.0 ? Dual(sqrt(variance)) : constant(0.0);

    std::vector<const FixedRateCoupon<Dual>*> coupons;
    for (const auto& flow : swaption.swap().fixed_leg().cashflows)
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&flow.variant())) coupons.push_back(c);
    if (coupons.empty()) return invalid_value_failure("Swaption underlying fixed leg has no coupons");

    constexpr double day = 0.0027397260273972603;
    std::vector<SwaptionCouponTerm> terms;
    terms.reserve(coupons.size());
    for (std::size_t i = 0; i < coupons.size(); ++i) {
        const FixedRateCoupon<Dual>& c = *coupons[i];
        if (!(expiry < c.payment_date))
            return invalid_value_failure(fmt::format("Swaption fixed-leg payment {} must be after expiry {}",
                                                     c.payment_date.to_string(), expiry.to_string()));
        const double tau = year_fraction(c.rate.rate_definition.day_counter, c.accrual_start_date, c.accrual_end_date);
        // At a strike of 0.03 and half-year periods a coupon is 0.015 and the last term 1.015.
        const double q = i + 1 == coupons.size() ? 1.0 + swaption.strike() * tau : swaption.strike() * tau;
        const double ti = year_fraction(counter, reference, c.payment_date);
        const double e = std::exp(-alpha * (ti - te));
        // With alpha 0.05 and a payment two years after expiry, b is about 1.903.
        const double b = (1.0 - e) / alpha;
        const Dual pe = RV_TRY(curve->discount_factor_from_time(te));
        const Dual pi = RV_TRY(curve->discount_factor_from_time(ti));
        const Dual ph = RV_TRY(curve->discount_factor_from_time(te + day));
        // The instantaneous forward rate at expiry is approximated by the slope of the log
        // discount factor over one day.
        const Dual forward = -1.0 * log(ph / pe) / day;
        const Dual log_a = log(pi / pe) + b * forward - (b * b / 2.0) * variance;
        const Dual payment = RV_TRY(curve->discount_factor(c.payment_date));
        terms.push_back({q, b, Dual(exp(log_a)), payment, c.payment_date});
    }
    const double r = RV_TRY(find_critical_rate(terms));
    const Dual rate = RV_TRY(implicit_critical_rate(terms, r));
    const Dual expiry_discount = RV_TRY(curve->discount_factor(expiry));

    Dual sum = constant(0.0);
    for (const auto& t : terms) {
        // At the critical rate these strikes, weighted by q, add up to 1, so the options share out
        // the par strike between them.
        const Dual strike = t.a * exp(rate * (-t.b));
        const Dual volatility = t.b * deviation;
        Dual option = bond_option(swaption.swaption_type(), volatility, strike, expiry_discount, t.payment_discount);
        // The option was priced with the forwarding curve's discount to the payment date, and a
        // separate curve replaces that discount. An option of 0.0100 with discounts 0.90 and 0.92
        // becomes about 0.0102.
        if (discounting != nullptr) {
            const Dual other = RV_TRY(discounting->curve()->discount_factor(t.payment_date));
            option = (option * other) / t.payment_discount;
        }
        sum = sum + option * t.q;
    }
    return Dual((sum * trade.notional) * static_cast<double>(sign(trade.side)));
}

}  // namespace ravelind
