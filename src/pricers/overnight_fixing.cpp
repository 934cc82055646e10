/*
 * Decides whether a coupon's rate compounds daily fixings or rests on a single one, and builds on
 * that choice the dates whose fixings are read, the plain floating period behind an
 * option-embedded coupon, and the growth that stored fixings already settle. Started means an
 * accrual start strictly before the evaluation date throughout, so a coupon starting on that date
 * counts as not started.
 */
#include "pricers/overnight_fixing.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "indices/rate_index_details.hpp"

namespace ravelind {

bool compounds_daily_fixings(const MarketIndex& index) {
    // An index without rate details gives false here, which sends its coupons to the single-fixing
    // path.
    const auto details = index.rate_index_details();
    return details && details->is_in_arrears();
}

std::optional<OvernightCouponConventions> compounding_conventions(const FloatingRateCoupon<Dual>& coupon,
                                                                  const Date& evaluation_date, bool anchor_fixings) {
    // The coupon's own conventions win before anchoring or the start date is looked at, so even a
    // coupon that has not started compounds under them.
    if (const auto& own = coupon.overnight_conventions()) return *own;
    if (!anchor_fixings || !(coupon.accrual_start_date < evaluation_date)) return std::nullopt;
    if (!compounds_daily_fixings(coupon.index)) return std::nullopt;
    return OvernightCouponConventions{};
}

Result<std::vector<Date>> anchored_fixing_dates(const FloatingRateCoupon<Dual>& coupon, const Date& evaluation_date) {
    // Anchoring is taken as given by the fixed true, so this answer only fits a valuation that
    // anchors its fixings.
    if (const auto conventions = compounding_conventions(coupon, evaluation_date, true))
        return coupon.overnight_fixing_dates(evaluation_date, *conventions);
    if (coupon.accrual_start_date < evaluation_date) return std::vector<Date>{coupon.accrual_start_date};
    return std::vector<Date>{};
}

RVError started_coupon_needs_anchoring(std::string_view identifier, const Date& accrual_start, const Date& accrual_end,
                                       const Date& evaluation_date) {
    return RVError::invalid_value(fmt::format(
        "Coupon from {} to {} of trade '{}' started before the evaluation date {}; a coupon that started before the "
        "evaluation date needs anchored fixings",
        accrual_start.to_string(), accrual_end.to_string(), identifier, evaluation_date.to_string()));
}

Result<std::optional<FloatingRateCoupon<Dual>>> compounded_option_period(const OptionEmbeddedCoupon<Dual>& coupon,
                                                                         const Date& evaluation_date) {
    if (!(coupon.accrual_start_date < evaluation_date) || !compounds_daily_fixings(coupon.index)) return std::nullopt;
    // The end date itself counts as finished: a period ending on 1 April is refused on 31 March
    // and goes through on 1 April.
    if (evaluation_date < coupon.accrual_end_date)
        return invalid_value_failure(fmt::format(
            "Option-embedded coupon {} to {} on overnight index {} is accruing at the evaluation date {}; running "
            "option-embedded overnight coupons are not priced",
            coupon.accrual_start_date.to_string(), coupon.accrual_end_date.to_string(), coupon.index,
            evaluation_date.to_string()));
    FloatingRateCoupon<Dual> period(coupon.index, coupon.accrual_start_date, coupon.accrual_end_date,
                                    coupon.payment_date, coupon.notional, Dual(0.0));
    period.day_counter = RV_TRY(coupon.day_counter());
    return period;
}

Result<StoredOvernightGrowth> stored_overnight_growth(const FloatingRateCoupon<double>& coupon,
                                                      const Date& evaluation_date, const FixingSource& fixing) {
    const OvernightCouponConventions plain{};
    Date fixed_until = coupon.accrual_start_date;
    // Each started window overwrites the last, so the result relies on windows coming in date
    // order. A window from Friday the 5th to Monday the 8th, evaluated on Saturday the 6th, has
    // started and moves the fixed part to the 8th, beyond the evaluation date. The minimum keeps a
    // window from reaching past the accrual end.
    for (const ObservationPeriod& window : RV_TRY(coupon.overnight_periods(plain)))
        if (window.observation_start < evaluation_date)
            fixed_until = std::min(window.observation_end, coupon.accrual_end_date);
    // Also keeps a period of zero length from being built and compounded below.
    if (!(coupon.accrual_start_date < fixed_until)) return StoredOvernightGrowth{1.0, coupon.accrual_start_date};
    // The same windows as the whole coupon's up to there, each read from its
    // stored fixing: nothing of the period after them is forecast.
    FloatingRateCoupon<double> fixed(coupon.index, coupon.accrual_start_date, fixed_until, coupon.payment_date,
                                     coupon.notional, 0.0);
    fixed.day_counter = coupon.day_counter;
    // Any attempt to forecast inside the fixed part becomes an error instead of quietly mixing a
    // curve into stored growth.
    const CouponDiscountFactor<double> no_forecast = [](const Date&) -> Result<double> {
        return invalid_value_failure("A fixed overnight period reads no discount factor");
    };
    const double rate = RV_TRY(compounded_overnight_rate(fixed, plain, evaluation_date, true, no_forecast, fixing));
    // The compounded rate is annualised over the fixed part alone, so the same day counter and
    // dates turn it back into growth: a rate of 0.04 over a year fraction of 0.25 gives 1.01.
    return StoredOvernightGrowth{1.0 + rate * year_fraction(coupon.day_counter, coupon.accrual_start_date, fixed_until),
                                 fixed_until};
}

}  // namespace ravelind
