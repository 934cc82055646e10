#pragma once
// What pricers ask of a cashflow, the one accrual rule of every coupon, and
// the principal flows that carry a plain amount and a date.

#include <concepts>
#include <utility>

#include "ad/dual.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// The interest a coupon accrues: rate × (year fraction × notional). Coupons
// accrue simply whatever convention their rate is quoted in, so coupon
// amounts, annuities, bootstrapped leg values and fair rates all agree. The
// product is one recorded formula for the differentiable number, whose
// rate may itself be a formula (a fixing plus a spread).
template <class R>
RAVELIND_INLINE auto simple_accrual(R&& rate, double year_fraction, double notional) {
    return std::forward<R>(rate) * (year_fraction * notional);
}

// Cashflows with an amount of their own.
template <class C>
concept Cashflow = requires(const C& c) {
    { c.amount() };
};

// Coupons linear in their rate, and coupons that are not (their amount is a
// payoff of a fixing); both accrue between two dates.
template <class C>
concept LinearCoupon = requires(const C& c, const Date& d) {
    { c.accrued_amount(d, d) };
} && C::linear_in_rate;

template <class C>
concept NonLinearCoupon = requires(const C& c, const Date& d) {
    { c.accrued_amount(d, d) };
} && !C::linear_in_rate;

// Principal paid back to the holder.
struct Redemption {
    double amount = 0.0;
    Date payment_date;
    friend bool operator==(const Redemption&, const Redemption&) = default;
};

// Principal paid out at the start.
struct Disbursement {
    double amount = 0.0;
    Date payment_date;
    friend bool operator==(const Disbursement&, const Disbursement&) = default;
};

// Any other fixed amount.
struct ConstantAmount {
    double amount = 0.0;
    Date payment_date;
    friend bool operator==(const ConstantAmount&, const ConstantAmount&) = default;
};

}  // namespace ravelind
