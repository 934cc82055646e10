/*
 * Works out what an option-embedded coupon pays: the payoff is applied to a known fixing, the
 * spread is added and the sum accrues over the requested dates.
 */
#include "instruments/cashflows/option_embedded_coupon.hpp"

#include "indices/rate_index_details.hpp"

namespace ravelind {

template <class T>
Result<DayCounter> OptionEmbeddedCoupon<T>::day_counter() const {
    if (own_day_counter) return *own_day_counter;
    return RV_TRY(index.rate_index_details()).rate_definition().day_counter;
}

template <class T>
Result<T> OptionEmbeddedCoupon<T>::accrued_amount(const Date& from, const Date& to) const {
    if (!fixing) return Unexpected(RVError::not_found("Fixing not set"));
    const DayCounter counter = RV_TRY(day_counter());
    const double tau = year_fraction(counter, from, to);
    // The spread lies outside the payoff: with a payoff capping at 5%, a 6% fixing and a 1% spread
    // pay 6%, not 5%.
    const T paid = RV_TRY(payoff.eval(*fixing));
    const T rate = paid + spread;
    return T(simple_accrual(rate, tau, notional));
}

template <class T>
Result<T> OptionEmbeddedCoupon<T>::amount() const {
    return accrued_amount(accrual_start_date, accrual_end_date);
}

template struct OptionEmbeddedCoupon<double>;
template struct OptionEmbeddedCoupon<Dual>;

}  // namespace ravelind
