/*
 * Pays a rate that somebody else must supply first, and works out that rate for overnight indices.
 * The amount comes from a stored fixing, which sits behind a lock because const readers and
 * writers share it. For overnight coupons the accrual period is cut into business-day windows; the
 * fixing dates and the compounded rate are both read from that one schedule and share its lockout
 * rule, so they agree on which day's rate is used. The rate calculation returns its result and
 * does not store it, so a caller must still pass it to set_fixing before asking for an amount.
 */
#include "instruments/cashflows/floating_rate_coupon.hpp"

#include <algorithm>
#include <mutex>

#include "indices/rate_index_details.hpp"
#include "rates/interest_rate.hpp"
#include "time/calendars/calendar.hpp"

namespace ravelind {

namespace {


// Missing rate details are no error here, so a coupon can still be built on such an index; the
// overnight methods that need the details fail later instead.
DayCounter index_day_counter(const MarketIndex& index) {
    auto details = index.rate_index_details();
    return details ? details->rate_definition().day_counter : DayCounter::Actual360;
}

}  // namespace

// With n = 5 and a lockout of 2, periods 3 and 4 both map to 5 - 2 - 1 = 2, and periods 0 to 2 map
// to themselves. The subtraction is unsigned and would wrap if n did not exceed the lockout;
// overnight_periods rejects such schedules before its callers reach this.
std::size_t lockout_observation(std::size_t i, std::size_t n, std::uint64_t lockout_days) {
    if (lockout_days > 0 && i + lockout_days >= n) return n - static_cast<std::size_t>(lockout_days) - 1;
    return i;
}

// The day counter is read from the member because the parameter of the same name has been moved
// from by then. This relies on index being declared before day_counter, since members are
// initialised in declaration order.
template <class T>
FloatingRateCoupon<T>::FloatingRateCoupon(MarketIndex index, const Date& accrual_start_date,
                                          const Date& accrual_end_date, const Date& payment_date, double notional,
                                          T spread)
    : index(std::move(index)),
      notional(notional),
      spread(std::move(spread)),
      accrual_start_date(accrual_start_date),
      accrual_end_date(accrual_end_date),
      payment_date(payment_date),
      day_counter(index_day_counter(this->index)) {}

// The mutex cannot be copied, so the new coupon starts with its own. Only the fixing is read under
// the other coupon's lock; the remaining fields must not change during the copy.
template <class T>
FloatingRateCoupon<T>::FloatingRateCoupon(const FloatingRateCoupon& other)
    : index(other.index),
      notional(other.notional),
      spread(other.spread),
      accrual_start_date(other.accrual_start_date),
      accrual_end_date(other.accrual_end_date),
      payment_date(other.payment_date),
      day_counter(other.day_counter),
      overnight_conventions_(other.overnight_conventions_),
      fixing_(other.fixing()) {}

// Index and spread are moved out, but the fixing is copied under the source's lock, so the source
// still has it afterwards.
template <class T>
FloatingRateCoupon<T>::FloatingRateCoupon(FloatingRateCoupon&& other) noexcept
    : index(std::move(other.index)),
      notional(other.notional),
      spread(std::move(other.spread)),
      accrual_start_date(other.accrual_start_date),
      accrual_end_date(other.accrual_end_date),
      payment_date(other.payment_date),
      day_counter(other.day_counter),
      overnight_conventions_(other.overnight_conventions_),
      fixing_(other.fixing()) {}

// The two locks are held one after the other, never together, so two threads assigning a pair of
// coupons to each other cannot deadlock. The other fields are written without a lock, so nobody
// may be reading this coupon meanwhile.
template <class T>
FloatingRateCoupon<T>& FloatingRateCoupon<T>::operator=(const FloatingRateCoupon& other) {
    if (this == &other) return *this;
    std::optional<T> snapshot = other.fixing();
    index = other.index;
    notional = other.notional;
    spread = other.spread;
    accrual_start_date = other.accrual_start_date;
    accrual_end_date = other.accrual_end_date;
    payment_date = other.payment_date;
    day_counter = other.day_counter;
    overnight_conventions_ = other.overnight_conventions_;
    const std::lock_guard lock(fixing_lock_);
    fixing_ = std::move(snapshot);
    return *this;
}

// Copies rather than moves, so the source keeps its index, spread and fixing.
template <class T>
FloatingRateCoupon<T>& FloatingRateCoupon<T>::operator=(FloatingRateCoupon&& other) noexcept {
    return *this = static_cast<const FloatingRateCoupon&>(other);
}

// Can be const because the fixing and its lock are mutable. A later call replaces the earlier
// value.
template <class T>
void FloatingRateCoupon<T>::set_fixing(T value) const {
    const std::lock_guard lock(fixing_lock_);
    fixing_ = std::move(value);
}

// Returns a copy, which is made before the lock is released; a reference would let readers see the
// value while it is being replaced.
template <class T>
std::optional<T> FloatingRateCoupon<T>::fixing() const {
    const std::lock_guard lock(fixing_lock_);
    return fixing_;
}

template <class T>
Result<T> FloatingRateCoupon<T>::amount() const {
    return accrued_amount(accrual_start_date, accrual_end_date);
}

template <class T>
Result<T> FloatingRateCoupon<T>::accrued_amount(const Date& from, const Date& to) const {
    // Read once, so that a concurrent set_fixing cannot come between the check and the use.
    const std::optional<T> fixed = fixing();
    if (!fixed) return invalid_value_failure("Fixing not set");
    const double tau = year_fraction(day_counter, from, to);
    // A fixing of 3% plus a spread of 1% on a notional of 1,000,000 over a quarter of a year gives
    // 0.04 × 0.25 × 1,000,000 = 10,000.
    return T(simple_accrual(*fixed + spread, tau, notional));
}

// Everything is checked before the assignment, so a failed call leaves the earlier conventions in
// place.
template <class T>
Result<void> FloatingRateCoupon<T>::set_overnight_conventions(const OvernightCouponConventions& conventions) {
    if (conventions.lookback_days < 0) return invalid_value_failure("Invalid overnight coupon conventions or index");
    const RateIndexDetails details = RV_TRY(index.rate_index_details());
    if (!details.is_in_arrears()) return invalid_value_failure("Invalid overnight coupon conventions or index");
    overnight_conventions_ = conventions;
    return {};
}

// Walks the accrual period one business day at a time. Each step yields the window whose rate is
// observed, moved back by the lookback, and the weight that rate gets. The lockout is only checked
// here; callers apply it through lockout_observation.
template <class T>
Result<std::vector<ObservationPeriod>> FloatingRateCoupon<T>::overnight_periods(
    const OvernightCouponConventions& conventions) const {
    RV_CHECK(index.rate_index_details());
    const Calendar& calendar = rate_index_calendar(index.kind());
    const std::int32_t lookback = conventions.lookback_days;
    // Moves a business day back by the lookback on the index calendar.
    auto looked_back = [&](const Date& d) -> Result<Date> {
        return calendar.advance(d, -lookback, TimeUnit::Days, BusinessDayConvention::Following, false);
    };
    std::vector<ObservationPeriod> periods;
    // A start on a holiday rolls back, so that the rate already running covers the first days. For
    // a Saturday start after a business Friday, the first window runs from Friday to Monday.
    Date d = calendar.adjust(accrual_start_date, BusinessDayConvention::Preceding);
    // Each period spans at least one calendar day, so the day count is an upper bound. The test
    // keeps a negative difference out of the unsigned cast.
    if (d < accrual_end_date) periods.reserve(static_cast<std::size_t>(accrual_end_date - d));
    // Each window starts where the previous one ended.
    std::optional<Date> carried;
    while (d < accrual_end_date) {
        const Date next = RV_TRY(calendar.advance(d, 1, TimeUnit::Days, BusinessDayConvention::Following, false));
        const Date observation_start = carried ? *carried : RV_TRY(looked_back(d));
        // d and next are neighbouring business days, so next's looked-back day
        // is the business day after d's: one step instead of the whole lookback.
        const Date observation_end =
            RV_TRY(calendar.advance(observation_start, 1, TimeUnit::Days, BusinessDayConvention::Following, false));
        carried = observation_end;
        // With the shift, a rate is weighted by the days of its own window. Without it, the weight
        // is the accrual day's, clipped to the coupon: the Saturday start above counts two days of
        // the three up to Monday.
        const double fraction =
            conventions.observation_shift
                ? year_fraction(day_counter, observation_start, observation_end)
                : year_fraction(day_counter, std::max(accrual_start_date, d), std::min(accrual_end_date, next));
        periods.push_back({observation_start, observation_end, fraction});
        d = next;
    }
    // The list is empty when the accrual period has no days. At least one unlocked period must
    // remain for the locked ones to repeat, so five periods allow a lockout of at most four.
    if (periods.empty() || periods.size() <= conventions.lockout_days)
        return invalid_value_failure("Overnight lockout must be shorter than the coupon");
    return periods;
}

template <class T>
Result<std::vector<Date>> FloatingRateCoupon<T>::overnight_fixing_dates(const Date& evaluation_date) const {
    if (!overnight_conventions_) return invalid_value_failure("Not an overnight coupon");
    return overnight_fixing_dates(evaluation_date, *overnight_conventions_);
}

// Uses the same schedule, lockout and strict date test as compounded_overnight_rate, so the dates
// listed are those for which that function asks for a fixing.
template <class T>
Result<std::vector<Date>> FloatingRateCoupon<T>::overnight_fixing_dates(
    const Date& evaluation_date, const OvernightCouponConventions& conventions) const {
    std::vector<Date> due;
    if (evaluation_date < accrual_start_date && conventions.lookback_days == 0) return due;
    const auto periods = RV_TRY(overnight_periods(conventions));
    const std::size_t n = periods.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Date& start = periods[lockout_observation(i, n, conventions.lockout_days)].observation_start;
        // A fixing on the evaluation date itself is not due yet. Locked periods repeat one date in
        // a row, so comparing with the last entry removes the duplicates: five periods with a
        // lockout of 2 give at most three dates.
        if (start < evaluation_date && (due.empty() || due.back() != start)) due.push_back(start);
    }
    return due;
}

// Fixings are switched on, so a missing past fixing is an error and is not replaced by a forecast.
template <class T>
Result<double> FloatingRateCoupon<T>::overnight_rate(const Date& evaluation_date,
                                                     const DiscountFactorSource& discount_factor,
                                                     const FixingSource& fixing_source) const
    requires std::same_as<T, double>
{
    if (!overnight_conventions_) return invalid_value_failure("Not an overnight coupon");
    return compounded_overnight_rate(*this, *overnight_conventions_, evaluation_date, true, discount_factor,
                                     fixing_source);
}

template <class T>
Result<T> compounded_overnight_rate(const FloatingRateCoupon<T>& coupon, const OvernightCouponConventions& conventions,
                                    const Date& evaluation_date, bool use_fixings,
                                    const CouponDiscountFactor<T>& discount_factor, const FixingSource& fixing) {
    const MarketIndex& index = coupon.index;
    const RateIndexDetails details = RV_TRY(index.rate_index_details());
    const Calendar& calendar = rate_index_calendar(index.kind());
    const double tau = year_fraction(coupon.day_counter, coupon.accrual_start_date, coupon.accrual_end_date);
    // Written as a negation so that a NaN is refused too; tau is a divisor below.
    if (!(tau > 0.0) || conventions.lookback_days < 0)
        return invalid_value_failure("Invalid overnight accrual period or lookback");

    // Plain daily compounding from a business day to a business day telescopes
    // to one ratio of discount factors.
    if (conventions.lookback_days == 0 && conventions.lockout_days == 0 &&
        conventions.averaging == OvernightAveraging::Compound && !conventions.compound_spread_daily &&
        evaluation_date <= coupon.accrual_start_date && calendar.is_business_day(coupon.accrual_start_date) &&
        calendar.is_business_day(coupon.accrual_end_date)) {
        // The inner discount factors cancel, as in P0/P1 × P1/P2 = P0/P2. With 1.0 at the start,
        // 0.99 at the end and tau 0.25, the rate is (1/0.99 - 1) / 0.25, about 4.04%.
        const T start = RV_TRY(discount_factor(coupon.accrual_start_date));
        const T end = RV_TRY(discount_factor(coupon.accrual_end_date));
        return T((start / end - 1.0) / tau);
    }

    // Day by day, so that the forecast days keep their curve sensitivities.
    const auto periods = RV_TRY(coupon.overnight_periods(conventions));
    // The divisor has to match the weights. Shifted windows may span a different number of days
    // than the accrual period, so their own sum is used instead of tau.
    double denominator = tau;
    if (conventions.observation_shift) {
        denominator = 0.0;
        for (const auto& p : periods) denominator += p.accrual_fraction;
    }
    const RateDefinition index_definition = details.rate_definition();
    double s = 0.0;
    if constexpr (std::same_as<T, double>) s = coupon.spread;
    else s = coupon.spread.value();
    T sum(0.0);
    T product(1.0);
    const std::size_t n = periods.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The weight stays the day's own even where the lockout lends it an earlier day's rate.
        const double a = periods[i].accrual_fraction;
        const ObservationPeriod& observed = periods[lockout_observation(i, n, conventions.lockout_days)];
        const Date& start = observed.observation_start;
        const Date& end = observed.observation_end;
        // Puts each observed rate on the coupon's day counter, so that r × y is the growth over
        // the window. A simple fixing of 3.60% on actual/360 becomes 3.60% × 365/360 = 3.65% in a
        // coupon that counts actual/365.
        const double y = year_fraction(coupon.day_counter, start, end);
        T r{};
        // The evaluation date itself is forecast. Without use_fixings past days are forecast as
        // well, so the discount factor source must then answer for dates before the evaluation
        // date.
        if (use_fixings && start < evaluation_date) {
            const std::optional<double> f = fixing(start);
            if (!f)
                return Unexpected(RVError::not_found(
                    fmt::format("Missing {} overnight fixing for {}", index.to_string(), start.to_string())));
            // The published fixing is quoted in the index's own convention.
            if (index_definition.compounding == Compounding::Simple)
                r = T(*f * year_fraction(index_definition.day_counter, start, end) / y);
            else
                r = T((InterestRate<double>{*f, index_definition}.compound_factor(start, end) - 1.0) / y);
        } else {
            const T at_start = RV_TRY(discount_factor(start));
            const T at_end = RV_TRY(discount_factor(end));
            r = T((at_start / at_end - 1.0) / y);
        }
        sum = T(sum + r * a);
        // Take two periods of 0.25 with r = 4% and s = 1%. With the spread inside, 1.0125² gives
        // 5.03125% after the division and 4.03125% once s is taken off; without it, 1.01² gives
        // 4.02%.
        product = T(product * (conventions.compound_spread_daily ? T(1.0 + (r + s) * a) : T(1.0 + r * a)));
    }
    // The sum never contains the spread, so nothing is taken off, whatever compound_spread_daily
    // says.
    if (conventions.averaging == OvernightAveraging::Simple) return T(sum / denominator);
    // The coupon adds the spread back, so it pays exactly the compounded growth.
    const T rate = T((product - 1.0) / denominator);
    return conventions.compound_spread_daily ? T(rate - s) : rate;
}

// The template bodies live in this source file, so a further number type needs an instantiation
// here and a matching extern declaration in the header.
template Result<double> compounded_overnight_rate(const FloatingRateCoupon<double>&, const OvernightCouponConventions&,
                                                  const Date&, bool, const CouponDiscountFactor<double>&,
                                                  const FixingSource&);
template Result<Dual> compounded_overnight_rate(const FloatingRateCoupon<Dual>&, const OvernightCouponConventions&,
                                                const Date&, bool, const CouponDiscountFactor<Dual>&,
                                                const FixingSource&);

// overnight_rate exists for double alone; its requires clause leaves it out of the Dual class.
template class FloatingRateCoupon<double>;
template class FloatingRateCoupon<Dual>;

}  // namespace ravelind
