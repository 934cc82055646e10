#pragma once
// The rate of a floating coupon on an overnight index compounded (or, with
// Simple averaging, averaged) over its accrual period: the stored fixing of
// each day observed before the evaluation date, the forwarding curve's rate
// for the others. A coupon with overnight conventions compounds under them.
// One without them on an overnight index compounds under the plain ones once
// it has started accruing before the evaluation date with fixings anchored:
// one day's fixing is not the rate of a running period. The pricers that fix
// floating coupons (discounted cashflows, bonds, loans) share these rules.

#include <cstddef>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "ad/dual.hpp"
#include "core/overnight_coupon_conventions.hpp"
#include "indices/rate_index_details.hpp"
#include "instruments/cashflows/floating_rate_coupon.hpp"
#include "rates/interest_rate.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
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

// The compounded or averaged rate under `conventions`. `fixing` gives the
// stored fixing of a day (or nothing), read for the days observed before the
// evaluation date when fixings are anchored; `discount_factor` gives the
// forwarding curve's factor at a date for the other days. Plain daily
// compounding over days all still to come telescopes to two factors.
template <class Fixing, class DiscountFactor>
Result<Dual> compounded_coupon_rate(const FloatingRateCoupon<Dual>& coupon,
                                    const OvernightCouponConventions& conventions, const Date& evaluation_date,
                                    bool anchor_fixings, Fixing&& fixing, DiscountFactor&& discount_factor) {
    const RateIndexDetails details = RV_TRY(coupon.index.rate_index_details());
    const Calendar calendar = details.calendar();
    const double tau = year_fraction(coupon.day_counter, coupon.accrual_start_date, coupon.accrual_end_date);
    if (conventions.lookback_days == 0 && conventions.lockout_days == 0 &&
        conventions.averaging == OvernightAveraging::Compound && !conventions.compound_spread_daily &&
        evaluation_date <= coupon.accrual_start_date && calendar.is_business_day(coupon.accrual_start_date) &&
        calendar.is_business_day(coupon.accrual_end_date) && tau > 0.0) {
        const Dual start = RV_TRY(discount_factor(coupon.accrual_start_date));
        const Dual end = RV_TRY(discount_factor(coupon.accrual_end_date));
        return Dual((start / end - 1.0) / tau);
    }
    // Day by day, so that the forecast days keep their curve sensitivities.
    if (!(tau > 0.0) || conventions.lookback_days < 0)
        return Unexpected(RVError::invalid_value("Invalid overnight accrual period or lookback"));
    const auto periods = RV_TRY(coupon.overnight_periods(conventions));
    double denominator = tau;
    if (conventions.observation_shift) {
        denominator = 0.0;
        for (const auto& p : periods) denominator += p.accrual_fraction;
    }
    const RateDefinition index_definition = details.rate_definition();
    const double s = coupon.spread.value();
    Dual sum(0.0);
    Dual product(1.0);
    const std::size_t n = periods.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double a = periods[i].accrual_fraction;
        const ObservationPeriod& observed = periods[lockout_observation(i, n, conventions.lockout_days)];
        const Date& start = observed.observation_start;
        const Date& end = observed.observation_end;
        const double y = year_fraction(coupon.day_counter, start, end);
        Dual r;
        if (anchor_fixings && start < evaluation_date) {
            const std::optional<double> f = fixing(start);
            if (!f)
                return Unexpected(RVError::not_found(
                    fmt::format("Missing {} overnight fixing for {}", coupon.index.to_string(), start.to_string())));
            // The published fixing is quoted in the index's own convention.
            if (index_definition.compounding == Compounding::Simple)
                r = Dual(*f * year_fraction(index_definition.day_counter, start, end) / y);
            else
                r = Dual((InterestRate<double>{*f, index_definition}.compound_factor(start, end) - 1.0) / y);
        } else {
            const Dual at_start = RV_TRY(discount_factor(start));
            const Dual at_end = RV_TRY(discount_factor(end));
            r = Dual((at_start / at_end - 1.0) / y);
        }
        sum = sum + r * a;
        product = product * (conventions.compound_spread_daily ? Dual(1.0 + (r + s) * a) : Dual(1.0 + r * a));
    }
    if (conventions.averaging == OvernightAveraging::Simple) return Dual(sum / denominator);
    const Dual rate = (product - 1.0) / denominator;
    // The coupon adds the spread back, so it pays exactly the compounded growth.
    return conventions.compound_spread_daily ? Dual(rate - s) : rate;
}

}  // namespace ravelind
