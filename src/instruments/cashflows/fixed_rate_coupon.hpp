#pragma once
// A coupon that pays a known rate on a notional over its accrual period.

#include "ad/dual.hpp"
#include "instruments/cashflows/cashflow.hpp"
#include "rates/interest_rate.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

template <class T>
struct FixedRateCoupon {
    static constexpr bool linear_in_rate = true;

    // Held inline: the coupon is its rate's only owner either way.
    InterestRate<T> rate;
    double notional = 1.0;
    Date accrual_start_date;
    Date accrual_end_date;
    Date payment_date;

    // rate × (τ × notional), τ under the rate's own day counter over the
    // accrual period; compounding and frequency are not used.
    Result<T> amount() const;
    // The same with τ from `from` to `to`.
    Result<T> accrued_amount(const Date& from, const Date& to) const;
};

extern template struct FixedRateCoupon<double>;
extern template struct FixedRateCoupon<Dual>;

}  // namespace ravelind
