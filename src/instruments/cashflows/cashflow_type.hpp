#pragma once
// The closed set of cashflow kinds a leg holds, and the coupon templates
// from which builders make one dated coupon per schedule period.

#include <cstddef>
#include <optional>
#include <variant>

#include "ad/dual.hpp"
#include "core/payoff_ops.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/cashflow.hpp"
#include "instruments/cashflows/fixed_rate_coupon.hpp"
#include "instruments/cashflows/floating_rate_coupon.hpp"
#include "instruments/cashflows/option_embedded_coupon.hpp"
#include "rates/interest_rate.hpp"
#include "rates/rate_definition.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// In the order of the reported cashflow kinds; the first three are coupons.
template <class T>
using CashflowVariant = std::variant<FixedRateCoupon<T>, FloatingRateCoupon<T>, OptionEmbeddedCoupon<T>, Redemption,
                                     Disbursement, ConstantAmount, OptionEmbeddedCashflow<T>>;

// Position of each kind in the variant.
enum class CashflowTypeKind : std::uint8_t {
    FixedRateCoupon,
    FloatingRateCoupon,
    OptionEmbeddedCoupon,
    Redemption,
    Disbursement,
    ConstantAmount,
    OptionEmbeddedCashflow,
};

template <class T>
class CashflowType : public CashflowVariant<T> {
public:
    using Variant = CashflowVariant<T>;
    using Variant::Variant;

    CashflowTypeKind kind() const { return static_cast<CashflowTypeKind>(this->index()); }
    bool is_coupon() const { return this->index() <= 2; }
    const Variant& variant() const { return *this; }
    Variant& variant() { return *this; }

    // The floating coupon template on the index: a plain floating coupon, or
    // with a floor, a cap or both an option-embedded coupon whose payoff
    // bounds the all-in rate max(min(fixing + s, cap), floor).
    static CashflowType floating(MarketIndex index, std::optional<double> floor, std::optional<double> cap, T spread);

    // Finite rates, spreads and payoff bounds, and a floor not above the cap;
    // only coupons pass.
    Result<void> validate_coupon() const;

    // This template made into the coupon of one period. Coupons made from one
    // template share its rate or spread, and so its tape input.
    Result<CashflowType> for_period(const Date& accrual_start_date, const Date& accrual_end_date,
                                    const Date& payment_date, const std::optional<RateDefinition>& rate_definition,
                                    double notional) const;
};

// The date that templates carry until they are made into a period's coupon.
Date template_placeholder_date();

// The bound check of a coupon payoff: finite constants, and in the shape
// Max(Min(x, Const c), Const f) a floor f not above the cap c.
Result<void> validate_coupon_payoff(const PayoffOps& payoff);

// One validated fixed coupon.
template <class T>
Result<CashflowType<T>> fixed_cashflow(InterestRate<T> rate, const Date& accrual_start_date,
                                       const Date& accrual_end_date, const Date& payment_date, double notional);

// One floating, or capped and floored, coupon on the index.
template <class T>
Result<CashflowType<T>> floating_cashflow(MarketIndex index, const Date& accrual_start_date,
                                          const Date& accrual_end_date, const Date& payment_date, double notional,
                                          T spread, std::optional<double> floor, std::optional<double> cap);

// The differentiable form of a plain cashflow: rates, spreads, fixings and
// option amounts become new inputs (tape leaves while the tape records).
CashflowType<Dual> to_dual(CashflowType<double> plain);

extern template class CashflowType<double>;
extern template class CashflowType<Dual>;
extern template Result<CashflowType<double>> fixed_cashflow(InterestRate<double>, const Date&, const Date&,
                                                            const Date&, double);
extern template Result<CashflowType<Dual>> fixed_cashflow(InterestRate<Dual>, const Date&, const Date&, const Date&,
                                                          double);
extern template Result<CashflowType<double>> floating_cashflow(MarketIndex, const Date&, const Date&, const Date&,
                                                               double, double, std::optional<double>,
                                                               std::optional<double>);
extern template Result<CashflowType<Dual>> floating_cashflow(MarketIndex, const Date&, const Date&, const Date&,
                                                             double, Dual, std::optional<double>,
                                                             std::optional<double>);

}  // namespace ravelind
