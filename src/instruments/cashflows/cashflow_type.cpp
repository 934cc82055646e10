/*
 * Turns coupon templates into dated coupons, checks them, and converts plain cashflows to the
 * differentiable number. A template from floating() carries unit notional and placeholder dates;
 * for_period() validates it and returns a new coupon for one period, leaving the template
 * unchanged. The single-coupon makers use the same validation, so a bad rate, spread or bound
 * comes back as a failed Result. The template bodies live here and are instantiated at the end for
 * double and Dual.
 */
#include "instruments/cashflows/cashflow_type.hpp"

#include <cmath>
#include <type_traits>

namespace ravelind {

namespace {

// Gives the plain number of either scalar type, so one template body can run the finiteness checks
// and shift the bounds for both.
double value_of(double x) { return x; }
double value_of(const Dual& x) { return x.value(); }


// Inherits the call operator of every lambda, so std::visit picks the arm by type. An arm naming
// the exact type wins over a const auto& arm, which therefore catches only the remaining kinds.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Refuses NaN as well as both infinities.
Result<void> finite_rate(double value) {
    if (!std::isfinite(value)) return invalid_value_failure("Coupon rates and spreads must be finite");
    return {};
}

}  // namespace

// Pins the coupon classification at compile time, since generic code chooses its path by these
// concepts.
static_assert(Cashflow<FixedRateCoupon<double>> && LinearCoupon<FixedRateCoupon<Dual>>);
static_assert(Cashflow<FloatingRateCoupon<double>> && LinearCoupon<FloatingRateCoupon<Dual>>);
static_assert(NonLinearCoupon<OptionEmbeddedCoupon<double>> && !LinearCoupon<OptionEmbeddedCoupon<Dual>>);

Date template_placeholder_date() { return Date::from_ymd(1970, 1, 1); }

// Walks the payoff tree: constants and the index are leaves, and any other kind is checked through
// both operands.
Result<void> validate_coupon_payoff(const PayoffOps& payoff) {
    using Kind = PayoffOps::Kind;
    switch (payoff.kind()) {
        case Kind::Const:
            if (!std::isfinite(payoff.value())) return invalid_value_failure("Coupon payoff bounds must be finite");
            return {};
        case Kind::Index: return {};
        case Kind::Max: {
            const PayoffOps& left = payoff.left();
            const PayoffOps& right = payoff.right();
            // With cap 0.05, floor 0.06 and spread 0.01 the constants are 0.04 and 0.05, so the
            // payoff is refused; equal bounds pass. A NaN bound makes this comparison false and is
            // caught by the recursion below.
            if (left.kind() == Kind::Min && left.right().kind() == Kind::Const && right.kind() == Kind::Const &&
                right.value() > left.right().value())
                return invalid_value_failure("Coupon floor cannot exceed cap");
            break;
        }
        default: break;
    }
    RV_CHECK(validate_coupon_payoff(payoff.left()));
    return validate_coupon_payoff(payoff.right());
}

template <class T>
CashflowType<T> CashflowType<T>::floating(MarketIndex index, std::optional<double> floor, std::optional<double> cap,
                                          T spread) {
    const Date placeholder = template_placeholder_date();
    // Without bounds the coupon stays linear in its rate, so no payoff is built.
    if (!floor && !cap) return FloatingRateCoupon<T>(std::move(index), placeholder, placeholder, placeholder, 1.0, spread);
    // The coupon adds the spread back after the payoff, so the bounds on the
    // all-in rate become bounds on the fixing.
    const double s = value_of(spread);
    PayoffOps payoff = PayoffOps::index();
    // The cap goes inside and the floor outside, which is the shape validate_coupon_payoff
    // compares. With cap 0.05, floor 0.01 and spread 0.002 the fixing is bounded by 0.048 and
    // 0.008; a fixing of 0.06 pays 0.048 plus 0.002, the 0.05 cap.
    if (cap) payoff = PayoffOps::min(std::move(payoff), PayoffOps::constant(*cap - s));
    if (floor) payoff = PayoffOps::max(std::move(payoff), PayoffOps::constant(*floor - s));
    return OptionEmbeddedCoupon<T>{std::nullopt, std::move(payoff), std::move(index), 1.0, std::move(spread),
                                   placeholder, placeholder, placeholder, std::nullopt};
}

template <class T>
Result<void> CashflowType<T>::validate_coupon() const {
    return std::visit(Overloaded{
                          [](const FixedRateCoupon<T>& c) { return finite_rate(value_of(c.rate.rate)); },
                          [](const FloatingRateCoupon<T>& c) { return finite_rate(value_of(c.spread)); },
                          [](const OptionEmbeddedCoupon<T>& c) -> Result<void> {
                              // The bounds already have the spread subtracted, so a non-finite
                              // spread on a template with bounds is reported here as a bad bound.
                              RV_CHECK(validate_coupon_payoff(c.payoff));
                              return finite_rate(value_of(c.spread));
                          },
                          [](const auto&) -> Result<void> { return invalid_value_failure("Coupon schedules require coupon cashflows"); },
                      },
                      variant());
}

template <class T>
Result<CashflowType<T>> CashflowType<T>::for_period(const Date& accrual_start_date, const Date& accrual_end_date,
                                                    const Date& payment_date,
                                                    const std::optional<RateDefinition>& rate_definition,
                                                    double notional) const {
    // Must run before the visit: it turns away the kinds that are not coupons, which would
    // otherwise reach the stop() arm.
    RV_CHECK(validate_coupon());
    // The negated test also refuses a NaN notional. The period must have positive length, while
    // payment on the accrual end date itself is allowed.
    if (!(std::isfinite(notional) && notional > 0.0) || !(accrual_start_date < accrual_end_date) ||
        payment_date < accrual_end_date)
        return invalid_value_failure("Invalid coupon notional or accrual period");
    return std::visit(
        Overloaded{
            [&](const FixedRateCoupon<T>& c) -> Result<CashflowType> {
                // A given rate_definition replaces the template's own; the floating and option
                // arms do not use it.
                return FixedRateCoupon<T>{{c.rate.rate, rate_definition.value_or(c.rate.rate_definition)},
                                          notional,
                                          accrual_start_date,
                                          accrual_end_date,
                                          payment_date};
            },
            [&](const FloatingRateCoupon<T>& c) -> Result<CashflowType> {
                FloatingRateCoupon<T> coupon(c.index, accrual_start_date, accrual_end_date, payment_date, notional,
                                             c.spread);
                // The constructor does not take the day counter or the overnight conventions, so
                // both are carried over from the template afterwards, and a refusal of the
                // conventions is returned to the caller.
                coupon.day_counter = c.day_counter;
                if (c.overnight_conventions()) RV_CHECK(coupon.set_overnight_conventions(*c.overnight_conventions()));
                return coupon;
            },
            [&](const OptionEmbeddedCoupon<T>& c) -> Result<CashflowType> {
                // The day counter is resolved once here, and a failure ends the call. The new
                // coupon stores the result explicitly and starts without a fixing.
                const DayCounter counter = RV_TRY(c.day_counter());
                return OptionEmbeddedCoupon<T>{std::nullopt,     c.payoff,         c.index,      notional,
                                               c.spread,         accrual_start_date, accrual_end_date, payment_date,
                                               counter};
            },
            [](const auto&) -> Result<CashflowType> { stop("for_period: a validated template is a coupon"); },
        },
        variant());
}

template <class T>
Result<CashflowType<T>> fixed_cashflow(InterestRate<T> rate, const Date& accrual_start_date,
                                       const Date& accrual_end_date, const Date& payment_date, double notional) {
    CashflowType<T> coupon =
        FixedRateCoupon<T>{std::move(rate), notional, accrual_start_date, accrual_end_date, payment_date};
    // Checks the rate only; dates and notional are stored as given.
    RV_CHECK(coupon.validate_coupon());
    return coupon;
}

template <class T>
Result<CashflowType<T>> floating_cashflow(MarketIndex index, const Date& accrual_start_date,
                                          const Date& accrual_end_date, const Date& payment_date, double notional,
                                          T spread, std::optional<double> floor, std::optional<double> cap) {
    // Building a template first reuses the spread shift and the bound check; the real dates and
    // notional replace the placeholders only after validation.
    CashflowType<T> model = CashflowType<T>::floating(std::move(index), floor, cap, std::move(spread));
    RV_CHECK(model.validate_coupon());
    // The plain coupon is rebuilt through its constructor with the real period, whereas the
    // option-embedded one is filled in place.
    if (auto* plain = std::get_if<FloatingRateCoupon<T>>(&model.variant()))
        return FloatingRateCoupon<T>(std::move(plain->index), accrual_start_date, accrual_end_date, payment_date,
                                     notional, std::move(plain->spread));
    auto& option = std::get<OptionEmbeddedCoupon<T>>(model.variant());
    option.notional = notional;
    option.accrual_start_date = accrual_start_date;
    option.accrual_end_date = accrual_end_date;
    option.payment_date = payment_date;
    return model;
}

// Takes its argument by value so that the arms can move the index and payoff out of it. Every call
// creates its own inputs, so coupons converted separately do not share a spread, even if they came
// from one template.
CashflowType<Dual> to_dual(CashflowType<double> plain) {
    auto input = [](double x) { return Dual(x); };
    return std::visit(
        Overloaded{
            [&](FixedRateCoupon<double>& c) -> CashflowType<Dual> {
                return FixedRateCoupon<Dual>{{input(c.rate.rate), c.rate.rate_definition},
                                             c.notional,
                                             c.accrual_start_date,
                                             c.accrual_end_date,
                                             c.payment_date};
            },
            [&](FloatingRateCoupon<double>& c) -> CashflowType<Dual> {
                FloatingRateCoupon<Dual> coupon(std::move(c.index), c.accrual_start_date, c.accrual_end_date,
                                                c.payment_date, c.notional, input(c.spread));
                // The plain coupon already holds valid conventions.
                if (c.overnight_conventions() && !coupon.set_overnight_conventions(*c.overnight_conventions()))
                    stop("to_dual: overnight conventions of a plain coupon refused");
                coupon.day_counter = c.day_counter;
                // A fixing becomes an input only if one was set; an unfixed coupon stays unfixed.
                if (auto fixed = c.fixing()) coupon.set_fixing(input(*fixed));
                return coupon;
            },
            [&](OptionEmbeddedCoupon<double>& c) -> CashflowType<Dual> {
                std::optional<Dual> fixing;
                if (c.fixing) fixing = input(*c.fixing);
                Dual spread = input(c.spread);
                return OptionEmbeddedCoupon<Dual>{std::move(fixing),  std::move(c.payoff), std::move(c.index),
                                                  c.notional,         std::move(spread),   c.accrual_start_date,
                                                  c.accrual_end_date, c.payment_date,      c.own_day_counter};
            },
            [](Redemption& c) -> CashflowType<Dual> { return c; },
            [](Disbursement& c) -> CashflowType<Dual> { return c; },
            [](ConstantAmount& c) -> CashflowType<Dual> { return c; },
            [&](OptionEmbeddedCashflow<double>& c) -> CashflowType<Dual> {
                return OptionEmbeddedCashflow<Dual>{std::move(c.payoff), std::move(c.index), input(c.amount)};
            },
        },
        plain.variant());
}

// These match the extern template declarations in the header, which stop other sources from
// instantiating the members themselves. Another scalar type would need its own line in both
// places.
template class CashflowType<double>;
template class CashflowType<Dual>;
template Result<CashflowType<double>> fixed_cashflow(InterestRate<double>, const Date&, const Date&, const Date&,
                                                     double);
template Result<CashflowType<Dual>> fixed_cashflow(InterestRate<Dual>, const Date&, const Date&, const Date&, double);
template Result<CashflowType<double>> floating_cashflow(MarketIndex, const Date&, const Date&, const Date&, double,
                                                        double, std::optional<double>, std::optional<double>);
template Result<CashflowType<Dual>> floating_cashflow(MarketIndex, const Date&, const Date&, const Date&, double, Dual,
                                                      std::optional<double>, std::optional<double>);

}  // namespace ravelind
