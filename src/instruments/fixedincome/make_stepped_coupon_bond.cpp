/*
 * Dates any tenor-based calls, then turns the settings into a bond with a single leg. The call
 * step runs against a reference date and appends to the dated call list, which build passes on
 * unchanged. The schedule fixes the number of periods, and both positional lists are measured
 * against that number before any cash flow is made. SteppedCouponBond::make then runs its own
 * checks on the finished leg, the lists and the calls, and a failure at any stage returns an error
 * instead of a bond.
 */
#include "instruments/fixedincome/make_stepped_coupon_bond.hpp"

#include <cmath>

#include <fmt/format.h>

#include "instruments/cashflows/make_leg.hpp"
#include "instruments/cashflows/repeat_last.hpp"
#include "time/calendars/null_calendar.hpp"
#include "time/schedule.hpp"

namespace ravelind {

// Calls given as dates stay in place and the resolved ones are added after them. The order does
// not matter here, because SteppedCouponBond::make sorts the combined list.
Result<void> maker::MakerTraits<MakeSteppedCouponBond>::resolve_pending(M& m, const Date& reference_date,
                                                                        const Calendar& calendar,
                                                                        BusinessDayConvention convention,
                                                                        bool end_of_month) {
    for (const CallScheduleTenorEntry& entry : m.call_schedule_tenors) {
        CallScheduleEntry dated;
        dated.start_date = RV_TRY(resolve_date(std::nullopt, entry.start_tenor, reference_date, "Call start date",
                                               calendar, convention, end_of_month));
        // Without an end tenor the entry keeps its default end date and stands for a single call
        // date.
        if (entry.end_tenor)
            dated.end_date = RV_TRY(resolve_date(std::nullopt, entry.end_tenor, reference_date, "Call end date",
                                                 calendar, convention, end_of_month));
        dated.strike = entry.strike;
        m.call_schedule.push_back(dated);
    }
    // Emptying the list makes pending() false and keeps a second pass from adding the same calls
    // again.
    m.call_schedule_tenors.clear();
    return {};
}

Result<SteppedCouponBond> MakeSteppedCouponBond::build() const {
    // This has to come first: the required settings are dereferenced below with no further test.
    RV_CHECK(maker::check_settings(*this));
    if (!std::isfinite(*notional) || !(*notional > 0.0))
        return invalid_value_failure("Stepped-coupon bond notional must be finite and positive");

    const Frequency frequency = payment_frequency.value_or(Frequency::Semiannual);
    // The schedule builder cannot step by OtherFrequency.
    RV_CHECK(check_schedule_frequency(frequency));
    const BusinessDayConvention convention = business_day_convention.value_or(BusinessDayConvention::Unadjusted);
    MakeSchedule maker = MakeSchedule(*start_date, *maturity_date).with_frequency(frequency);
    maker = std::move(maker).with_calendar(calendar ? *calendar : Calendar(NullCalendar{}));
    maker.convention = convention;
    maker.termination_date_convention = termination_date_convention.value_or(convention);
    maker.rule = date_generation_rule.value_or(DateGenerationRule::Backward);
    maker.end_of_month = end_of_month.value_or(false);
    if (first_coupon_date) maker.first_date = *first_coupon_date;
    if (next_to_last_coupon_date) maker.next_to_last_date = *next_to_last_coupon_date;
    const Schedule schedule = RV_TRY(std::move(maker).build());
    const std::vector<Date>& d = schedule.dates;
    // There is one more date than there are periods, so 5 dates give 4 periods. The test also
    // keeps the unsigned subtraction below from wrapping on an empty list.
    if (d.size() < 2) return invalid_value_failure("Stepped-coupon bond requires at least one coupon period");
    const std::size_t periods = d.size() - 1;

    if (coupons.empty()) return invalid_value_failure("Stepped-coupon bond requires at least one coupon definition");
    if (notional_percentages.empty())
        return invalid_value_failure("Stepped-coupon bond requires at least one notional percentage");
    // A list shorter than the schedule is filled out below, but surplus entries would have no
    // period to apply to.
    if (coupons.size() > periods)
        return invalid_value_failure(fmt::format("Coupon list has {} entries but the bond has only {} payment periods",
                                                 coupons.size(), periods));
    if (notional_percentages.size() > periods)
        return invalid_value_failure(fmt::format(
            "Notional-percentage list has {} entries but the bond has only {} payment periods",
            notional_percentages.size(), periods));
    // The negated comparison also refuses NaN, for which every ordered comparison is false.
    if (!(std::abs(notional_percentages.front() - 1.0) <= 1e-12))
        return invalid_value_failure("The first outstanding-notional percentage must be 1.0");
    // The last entry carries on to maturity: percentages 1.0 and 0.5 over four periods become 1.0,
    // 0.5, 0.5, 0.5.
    const auto definitions = repeat_last(std::span<const CashflowType<Dual>>(coupons), periods);
    const auto percentages = repeat_last(std::span<const double>(notional_percentages), periods);
    // A rise would make the redemption computed below negative, and the test for a positive amount
    // would then drop it silently.
    for (std::size_t i = 1; i < periods; ++i)
        if (percentages[i] > percentages[i - 1])
            return invalid_value_failure("Outstanding-notional percentages must be non-increasing");

    std::optional<RateDefinition> override;
    if (coupon_day_counter) override = RateDefinition{*coupon_day_counter, Compounding::Simple, Frequency::Annual};

    Leg<Dual> leg(AssetClass::FixedIncome, std::nullopt, *currency);
    // Room for the advance plus at most one coupon and one redemption per period: 4 periods need
    // no more than 9 flows.
    leg.cashflows.reserve(2 * periods + 1);
    // The advance is dated with the start date as given, not with d[0], and make reads the bond's
    // start back from this flow.
    leg.cashflows.emplace_back(Disbursement{*notional, *start_date});
    bool linear = true;
    for (std::size_t i = 0; i < periods; ++i) {
        // The coupon gets the notional outstanding during its own period, before any redemption at
        // the period's end.
        CashflowType<Dual> coupon =
            RV_TRY(definitions[i].for_period(d[i], d[i + 1], d[i + 1], override, *notional * percentages[i]));
        // One option-embedded coupon is enough to make the whole leg non-linear.
        linear = linear && coupon.kind() != CashflowTypeKind::OptionEmbeddedCoupon;
        leg.cashflows.push_back(std::move(coupon));
        // After the last period nothing stays outstanding, so the remainder is repaid there. A
        // notional of 1000 with percentages 1.0, 1.0, 0.5 redeems 0, 500 and 500, and the zero
        // step adds no flow.
        const double next = i + 1 < periods ? percentages[i + 1] : 0.0;
        const double redeemed = *notional * (percentages[i] - next);
        if (redeemed > 0.0) leg.cashflows.emplace_back(Redemption{redeemed, d[i + 1]});
    }
    leg.market_index = shared_forward_index(std::span<const CashflowType<Dual>>(definitions));
    leg.leg_index = 0;
    // This is the end of the first period, not the start of the bond. The end date below is the
    // last schedule date, which make uses as the limit for calls.
    leg.start_date = d[1];
    leg.end_date = d.back();
    leg.side = Side::LongReceive;
    leg.is_linear = linear;
    // The lists are passed as they were given, not in their expanded form, so the bond reports
    // only the entries the caller supplied.
    return SteppedCouponBond::make(*identifier, std::move(leg), *currency, coupons, notional_percentages, call_schedule,
                                   units.value_or(100.0));
}

}  // namespace ravelind
