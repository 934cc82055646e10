/*
 * Builds overnight index swaps in two stages. resolve_dates first turns tenors into dates against
 * a given day; build() then checks the terms, has schedule_dates work out start, end and month-end
 * rule, and calls build_leg once for the fixed and once for the overnight leg. Conventions left
 * unset mostly fall back to the market index, whose calendar and day counter are looked up once
 * and shared by both legs. build() is const and never resolves tenors itself, so unresolved inputs
 * end in an error.
 */
#include "instruments/rates/make_overnight_index_swap.hpp"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "indices/rate_index_details.hpp"
#include "instruments/cashflows/cashflow_type.hpp"
#include "instruments/cashflows/make_leg.hpp"
#include "time/quote_dates.hpp"
#include "time/schedule.hpp"

namespace ravelind {

namespace {

constexpr std::string_view unresolved_inputs =
    "MakeOvernightIndexSwap has unresolved date inputs. Supply a reference or effective date and absolute coupon "
    "dates, or call maker.build_using(&context)";

// Day by day, so that a date at the end of the representable range is an
// error rather than a stop.
Result<Date> roll_to_business_day(const Calendar& calendar, Date date, bool backwards) {
    while (!calendar.is_business_day(date)) date = RV_TRY(date.advance(backwards ? -1 : 1, TimeUnit::Days));
    return date;
}

// What build() derives once from the index and conventions, so that both legs are sure to use the
// same values.
struct Resolved {
    RateIndexDetails details;
    Calendar index_calendar;
    RateDefinition fixed_definition;
};

// Returns a reference to one of its arguments, so both must outlive the result. That is why
// schedule_dates holds the index calendar in a local instead of passing a temporary.
const Calendar& or_index(const std::optional<Calendar>& calendar, const Calendar& index_calendar) {
    return calendar ? *calendar : index_calendar;
}

Result<Leg<double>> build_leg(const MakeOvernightIndexSwap& m, const Resolved& r, const OisScheduleDates& dates,
                              bool overnight) {
    const OisConventions& c = m.conventions;
    const Frequency frequency = overnight ? c.floating_frequency : c.fixed_frequency;
    RV_CHECK(check_schedule_frequency(frequency));
    MakeSchedule schedule = MakeSchedule(dates.start_date, dates.end_date)
                                .with_frequency(frequency)
                                .with_calendar(or_index(overnight ? c.schedule_calendar : c.additional_calendar,
                                                        r.index_calendar));
    // Stub dates are set only when given; otherwise the schedule is generated from start, end and
    // frequency alone.
    if (c.first_date) schedule.first_date = *c.first_date;
    if (c.next_to_last_date) schedule.next_to_last_date = *c.next_to_last_date;
    schedule.end_of_month = dates.end_of_month;
    schedule.convention = c.convention;
    schedule.termination_date_convention = c.termination_date_convention.value_or(c.convention);
    schedule.rule = c.date_generation_rule;
    const Schedule built = RV_TRY(std::move(schedule).build());

    const Date placeholder = template_placeholder_date();
    // A pattern coupon carrying just the rate or the index and spread. Its placeholder dates and
    // unit notional never reach the leg: for_period supplies the real ones for each period.
    const CashflowType<double> coupon_template =
        overnight ? CashflowType<double>::floating(*m.market_index, std::nullopt, std::nullopt, m.spread)
                  : CashflowType<double>(FixedRateCoupon<double>{InterestRate<double>{m.fixed_rate, r.fixed_definition},
                                                                 1.0, placeholder, placeholder, placeholder});
    if (built.dates.size() < 2) return Unexpected(RVError::invalid_value("Empty OIS schedule"));

    const Calendar& payment_calendar = or_index(c.payment_calendar, r.index_calendar);
    std::vector<CashflowType<double>> coupons;
    coupons.reserve(built.dates.size() - 1);
    Date first_payment, last_payment;
    // The previous accrual end and its lagged date. The n-th business day
    // after a later end is the n-th after the earlier one moved on by the
    // business days between the two ends, so a long lag is walked once per
    // leg instead of once per coupon.
    std::optional<std::pair<Date, Date>> previous;
    for (std::size_t i = 1; i < built.dates.size(); ++i) {
        const Date& accrual_start = built.dates[i - 1];
        const Date& accrual_end = built.dates[i];
        Date lagged;
        // The shortcut needs a positive lag. With lag 0, an end on Saturday rolled to Monday,
        // followed by an end on Wednesday, would count three business days and land on Thursday,
        // while the direct route gives Wednesday.
        if (previous && c.payment_lag > 0 && previous->first < accrual_end) {
            // Leaves out the earlier end and includes the later one. With a lag of 2, an end on
            // Wednesday is lagged to Friday; the next end a week later lies 5 business days on,
            // and Friday moved by 5 is again two days after that Wednesday.
            const std::int64_t between = payment_calendar.business_days_between(previous->first, accrual_end, false, true);
            lagged = RV_TRY(payment_calendar.advance(previous->second, static_cast<std::int32_t>(between), TimeUnit::Days,
                                                     c.payment_convention, false));
        } else {
            lagged = RV_TRY(
                payment_calendar.advance(accrual_end, c.payment_lag, TimeUnit::Days, c.payment_convention, false));
        }
        previous.emplace(accrual_end, lagged);
        const Date payment = payment_calendar.adjust(lagged, c.payment_convention);
        if (i == 1) first_payment = payment;
        last_payment = payment;
        CashflowType<double> coupon =
            RV_TRY(coupon_template.for_period(accrual_start, accrual_end, payment, r.fixed_definition, m.notional));
        // Null for the fixed leg, whose coupons need nothing more. Setting the overnight
        // conventions can fail, which abandons the whole leg.
        if (auto* floating = std::get_if<FloatingRateCoupon<double>>(&coupon.variant())) {
            if (c.floating_day_counter) floating->day_counter = *c.floating_day_counter;
            RV_CHECK(floating->set_overnight_conventions(c.overnight));
        }
        coupons.push_back(std::move(coupon));
    }

    const Side fixed_side = m.side;
    Leg<double> leg(AssetClass::InterestRate, *m.market_index, r.details.currency());
    leg.leg_index = overnight ? 1 : 0;
    // The swap's side is that of the fixed leg, and the overnight leg takes the opposite.
    leg.side = overnight ? (fixed_side == Side::LongReceive ? Side::PayShort : Side::LongReceive) : fixed_side;
    if (overnight) {
        leg.market_index = *m.market_index;
        leg.spread = m.spread;
    } else {
        leg.rate = InterestRate<double>{m.fixed_rate, r.fixed_definition};
    }
    // These are the first and last payment dates, not the accrual bounds, so a payment lag shifts
    // both.
    leg.start_date = first_payment;
    leg.end_date = last_payment;
    leg.is_linear = true;
    leg.cashflows = std::move(coupons);
    return leg;
}

}  // namespace

// Refuses a builder that still holds a tenor or has no usable anchor date. build() chooses its
// anchor in the same order, reference date before effective date, and dereferences it untested.
Result<void> maker::MakerTraits<MakeOvernightIndexSwap>::unresolved(const MakeOvernightIndexSwap& m) {
    const std::optional<Date>& anchor = m.reference_date ? m.reference_date : m.effective_date;
    if (maker::holds_tenor(m) || !anchor || anchor->is_empty())
        return Unexpected(RVError::unresolved_product(std::string(unresolved_inputs)));
    return {};
}

// Handles the two stub tenors, whose dates sit inside conventions and not on the builder itself.
Result<void> maker::MakerTraits<MakeOvernightIndexSwap>::resolve_pending(MakeOvernightIndexSwap& m,
                                                                          const Date& reference_date,
                                                                          const Calendar& calendar,
                                                                          BusinessDayConvention convention,
                                                                          bool end_of_month) {
    auto resolve = [&](std::optional<Date>& date, std::optional<Period>& tenor, std::string_view name) -> Result<void> {
        if (!tenor) return {};
        date = RV_TRY(resolve_date(date, tenor, reference_date, name, calendar, convention, end_of_month));
        // Clearing the tenor marks it as done: a second call skips it, and the builder no longer
        // counts as holding it.
        tenor.reset();
        return {};
    };
    RV_CHECK(resolve(m.conventions.first_date, m.first_date_tenor, "First date"));
    return resolve(m.conventions.next_to_last_date, m.next_to_last_date_tenor, "Next to last date");
}

Result<void> MakeOvernightIndexSwap::resolve_dates(const Date& on) {
    // An effective date is anchor enough, so the given day is stored only when neither date is
    // set.
    if (!reference_date && !effective_date) reference_date = on;
    // Resolution needs the index calendar only when the schedule calendar is unset.
    std::optional<Calendar> calendar = conventions.schedule_calendar;
    // A failed index lookup is not reported here but falls through to the null calendar; build()
    // repeats the lookup and returns the error.
    if (!calendar && market_index)
        if (auto details = market_index->rate_index_details()) calendar = details->calendar();
    return maker::resolve_dates(*this, on, calendar.value_or(NullCalendar{}), conventions.convention, false);
}

// Explicit dates win over derived ones: effective_date over spot plus forward start, maturity_date
// over tenor. Spot is computed in either case, so an error in the settlement step surfaces even
// when effective_date is set.
Result<OisScheduleDates> MakeOvernightIndexSwap::schedule_dates(const Date& anchor) const {
    if (!market_index) return Unexpected(RVError::value_not_set("Market index"));
    const auto details = RV_TRY(market_index->rate_index_details());
    const Calendar index_calendar = details.calendar();
    const Calendar& settlement = or_index(conventions.settlement_calendar, index_calendar);
    const Calendar& schedule = or_index(conventions.schedule_calendar, index_calendar);

    const Date spot = RV_TRY(settlement.advance(anchor, conventions.settlement_days, TimeUnit::Days,
                                                BusinessDayConvention::Unadjusted, false));
    Date start;
    if (effective_date) {
        start = *effective_date;
    } else {
        const Period forward = conventions.forward_start.value_or(Period(0, TimeUnit::Days));
        // A start on a holiday rolls in the direction of the forward period: landing on a Sunday
        // gives Monday for a zero or positive period, and Friday for a negative one, holidays
        // aside.
        start = RV_TRY(
            roll_to_business_day(schedule, RV_TRY(add_quote_tenor(spot, forward, identifier)), forward.length < 0));
    }
    // Unless the caller decides, the month-end rule follows from the start date itself.
    const bool end_of_month = conventions.end_of_month.value_or(schedule.is_end_of_month(start));
    Date end;
    if (maturity_date) {
        end = *maturity_date;
    } else {
        if (!tenor) return Unexpected(RVError::value_not_set("Tenor"));
        end = RV_TRY(add_quote_tenor(start, *tenor, identifier));
        // Keeps month-end starts on month ends. A start at the end of February with a six-month
        // tenor goes to 31 August, or back to Friday the 29th if the 31st is a Sunday. Day and
        // week tenors keep their exact length.
        if (end_of_month && (tenor->units == TimeUnit::Months || tenor->units == TimeUnit::Years))
            end = RV_TRY(roll_to_business_day(schedule, end.end_of_month(), true));
    }
    return OisScheduleDates{start, end, end_of_month};
}

Result<OvernightIndexSwap> MakeOvernightIndexSwap::build() const {
    RV_CHECK(maker::check_settings(*this));
    const auto details = RV_TRY(market_index->rate_index_details());
    if (!details.is_in_arrears() || details.frequency() != Frequency::Daily)
        return Unexpected(RVError::invalid_value("OIS requires a daily overnight rate index"));
    // Written as !(notional > 0.0), so zero and negative amounts are refused; direction belongs to
    // side. The fixed rate and spread may be negative but must be finite.
    if (!std::isfinite(notional) || !(notional > 0.0) || !std::isfinite(fixed_rate) || !std::isfinite(spread) ||
        conventions.settlement_days < 0 || conventions.payment_lag < 0 || conventions.overnight.lookback_days < 0)
        return Unexpected(RVError::invalid_value("Invalid OIS notional, rate, or lag"));
    // With both dates set, the reference date is the anchor for spot while the effective date
    // still fixes the start.
    const OisScheduleDates dates = RV_TRY(schedule_dates(reference_date ? *reference_date : *effective_date));
    if (!(dates.start_date < dates.end_date))
        return Unexpected(RVError::invalid_value("OIS maturity must follow its effective date"));

    const Resolved resolved{
        details,
        details.calendar(),
        RateDefinition{conventions.fixed_day_counter.value_or(details.rate_definition().day_counter),
                       Compounding::Simple, conventions.fixed_frequency},
    };
    Leg<double> fixed_leg = RV_TRY(build_leg(*this, resolved, dates, false));
    Leg<double> overnight_leg = RV_TRY(build_leg(*this, resolved, dates, true));
    return OvernightIndexSwap::make(identifier, std::move(fixed_leg), std::move(overnight_leg), *market_index,
                                    details.currency());
}

}  // namespace ravelind
