#pragma once
// Which floating coupons the pricers fix by compounding overnight fixings
// (`compounded_overnight_rate`), and the stored fixings that reads. A coupon
// with overnight conventions compounds under them. One without them on an
// overnight index compounds under the plain ones once it has started
// accruing before the evaluation date with fixings anchored: one day's
// fixing is not the rate of a running period. The pricers that fix floating
// coupons (discounted cashflows, bonds, loans) share these rules.

#include <optional>
#include <vector>

#include "ad/dual.hpp"
#include "core/overnight_coupon_conventions.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/floating_rate_coupon.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// The conventions the coupon's rate compounds under: its own; the plain ones
// (compounding, no lookback, lockout or shift) for a coupon without them on
// an overnight rate index whose accrual started before the evaluation date,
// with fixings anchored; none otherwise (one stored fixing or one forward).
std::optional<OvernightCouponConventions> compounding_conventions(const FloatingRateCoupon<Dual>& coupon,
                                                                  const Date& evaluation_date, bool anchor_fixings);

// The days whose stored fixings the coupon's rate reads with fixings
// anchored: its observation days before the evaluation date when it
// compounds, else its accrual start when that is before it.
Result<std::vector<Date>> anchored_fixing_dates(const FloatingRateCoupon<Dual>& coupon, const Date& evaluation_date);

// The stored fixings of an index as a pricer state answers them; nothing
// for a day without one.
template <class S>
FixingSource stored_fixings(const S& state, const MarketIndex& index) {
    return [&state, &index](const Date& day) -> std::optional<double> {
        const auto stored = state.get_fixing(index, day);
        if (!stored) return std::nullopt;
        return *stored;
    };
}

// The discount factors of a borrowed forwarding curve.
template <class Curve>
CouponDiscountFactor<Dual> curve_factors(const Curve& curve) {
    return [&curve](const Date& date) { return curve->discount_factor(date); };
}

}  // namespace ravelind
