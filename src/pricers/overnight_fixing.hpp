#pragma once
// Which floating coupons the pricers fix by compounding overnight fixings
// (`compounded_overnight_rate`), and the stored fixings that reads. A coupon
// with overnight conventions compounds under them. One without them on an
// overnight index compounds under the plain ones once it has started
// accruing before the evaluation date with fixings anchored: one day's
// fixing is not the rate of a running period, nor of an option-embedded
// coupon's. The pricers that fix floating coupons (discounted cashflows,
// bonds, loans) share these rules, and so do the fixings XVA applies.

#include <optional>
#include <string_view>
#include <vector>

#include "ad/dual.hpp"
#include "core/overnight_coupon_conventions.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/floating_rate_coupon.hpp"
#include "instruments/cashflows/option_embedded_coupon.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// Whether a started coupon on the index compounds its daily fixings: an
// overnight rate index does; a term index, or one without rate conventions,
// takes the one fixing of its accrual start.
bool compounds_daily_fixings(const MarketIndex& index);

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

// Without anchored fixings a coupon is projected from curves that start at
// the evaluation date: one that started before it cannot be, and is refused
// with this InvalidValue naming the trade, the coupon and the evaluation date.
RVError started_coupon_needs_anchoring(std::string_view identifier, const Date& accrual_start, const Date& accrual_end,
                                       const Date& evaluation_date);

// An option-embedded coupon on an overnight rate index whose accrual started
// before the evaluation date pays its payoff of the period's compounded rate,
// not of one day's fixing: the period as a floating coupon of its dates,
// payment and day counter, compounded under the plain conventions once its
// accrual has ended. Nothing for a coupon on another index or not yet started
// (the payoff of its forward). InvalidValue naming the coupon while it is
// still accruing: a payoff of a rate partly fixed is not priced.
Result<std::optional<FloatingRateCoupon<Dual>>> compounded_option_period(const OptionEmbeddedCoupon<Dual>& coupon,
                                                                         const Date& evaluation_date);

// What the stored fixings fix of a plainly compounded overnight coupon: the
// growth of its observation windows that start before the evaluation date,
// compounded as `compounded_overnight_rate` compounds them, and the day the
// last of them ends (at most the accrual end), from which the rest is
// forecast; growth 1 from the accrual start when none has started.
struct StoredOvernightGrowth {
    double growth = 1.0;
    Date forecast_start;
};
Result<StoredOvernightGrowth> stored_overnight_growth(const FloatingRateCoupon<double>& coupon,
                                                      const Date& evaluation_date, const FixingSource& fixing);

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
