/*
 * Turns a known rate into money by simple accrual: the full amount is the partial accrual taken
 * over the coupon's own two accrual dates.
 */
#include "instruments/cashflows/fixed_rate_coupon.hpp"

namespace ravelind {

template <class T>
Result<T> FixedRateCoupon<T>::amount() const {
    return accrued_amount(accrual_start_date, accrual_end_date);
}

template <class T>
Result<T> FixedRateCoupon<T>::accrued_amount(const Date& from, const Date& to) const {
    const double tau = year_fraction(rate.rate_definition.day_counter, from, to);
    return T(simple_accrual(rate.rate, tau, notional));
}

template struct FixedRateCoupon<double>;
template struct FixedRateCoupon<Dual>;

}  // namespace ravelind
