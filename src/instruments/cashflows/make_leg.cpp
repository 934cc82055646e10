/*
 * Turns the terms held by a leg builder into a finished leg with its cashflows. Once the settings
 * are checked the path splits: explicit principal lists are balanced and copied as they stand,
 * while the other structures go through coupon kind, schedule and cashflow assembly. The first
 * failing check decides which error the caller sees. The order of steps matters: later helpers
 * dereference optional terms because an earlier step has found them set, and the period count is
 * taken from a schedule already known to hold a date.
 */
#include "instruments/cashflows/make_leg.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "instruments/cashflows/leg_amortisation.hpp"
#include "time/calendars/null_calendar.hpp"
#include "time/schedule.hpp"

namespace ravelind {

namespace {

Unexpected not_set(std::string name) { return Unexpected(RVError::value_not_set(std::move(name))); }

// The plain spread made a number of the leg's type: a new input each time
// for the differentiable number.
double spread_input(double spread, const double*) { return spread; }
Dual spread_input(double spread, const Dual*) { return Dual(spread); }

// The null pointer only carries the type, so that overload resolution picks the matching
// spread_input; it is never dereferenced.
template <class T>
T as_number(double spread) {
    return spread_input(spread, static_cast<const T*>(nullptr));
}

// Looks at the notional only after the schedule is built, so a bad date or frequency is reported
// ahead of a missing notional. Success guarantees at least one date and a notional that is set,
// which scheduled_cashflows relies on without testing again.
template <class T>
Result<Schedule> generate_schedule(const MakeLeg<T>& m, PaymentStructure structure) {
    if (!m.start_date) return not_set("Start date");
    if (!m.end_date) return not_set("End date");
    RV_CHECK(check_schedule_frequency(*m.payment_frequency));
    const bool zero = structure == PaymentStructure::Zero;
    MakeSchedule schedule = MakeSchedule(*m.start_date, *m.end_date).with_frequency(*m.payment_frequency);
    // Zero has no coupon periods to shape, so its month-end setting is ignored here and its first
    // coupon date further down, without an error.
    if (!zero) schedule.end_of_month = m.end_of_month.value_or(false);
    schedule.convention = m.business_day_convention.value_or(BusinessDayConvention::Unadjusted);
    schedule.termination_date_convention = m.termination_date_convention.value_or(BusinessDayConvention::Unadjusted);
    schedule = std::move(schedule).with_calendar(m.calendar ? *m.calendar : Calendar(NullCalendar{}));
    // Forward leaves an uneven period at the end, Backward at the start. From 1 January to 1
    // August every six months, Bullet by default gets dates in January, July and August, the other
    // structures January, February and August.
    schedule.rule = m.date_generation_rule.value_or(
        structure == PaymentStructure::Bullet ? DateGenerationRule::Forward : DateGenerationRule::Backward);
    if (!zero && m.first_coupon_date) {
        if (!(*m.first_coupon_date > *m.start_date)) return invalid_value_failure("First coupon date must be after start date");
        schedule.first_date = *m.first_coupon_date;
    }
    Schedule built = RV_TRY(std::move(schedule).build());
    if (!m.notional) return not_set("Notional");
    RV_CHECK(maker::check_notional(*m.notional));
    if (built.dates.empty()) return not_set("Schedule dates");
    return built;
}

// The coupons of the leg type over the periods, once the principal flows are prepared.
template <class T>
Result<void> append_coupons(const MakeLeg<T>& m, LegType leg_type, std::vector<CashflowType<T>>& cashflows,
                            std::span<const Date> dates, std::span<const double> notionals) {
    if (leg_type == LegType::Fixed) {
        if (!m.rate) return not_set("Rate");
        return build_fixed_rate_coupons_from_notionals(cashflows, dates, notionals, *m.rate);
    }
    if (!m.spread) return not_set("Spread");
    if (!m.forward_index) return not_set("Forward Market Index");
    // One input shared by every coupon of the leg.
    const T spread = as_number<T>(*m.spread);
    if (leg_type == LegType::Floating)
        return build_floating_rate_coupons_from_notionals(cashflows, dates, notionals, spread, *m.forward_index);
    return build_embedded_option_coupons_from_notionals(cashflows, dates, notionals, spread, *m.forward_index,
                                                        m.floorlet_strike, m.caplet_strike);
}

template <class T>
Result<std::vector<CashflowType<T>>> scheduled_cashflows(const MakeLeg<T>& m, PaymentStructure structure,
                                                         std::optional<LegType> leg_type,
                                                         const std::vector<Date>& dates) {
    const double notional = *m.notional;
    // The dates bound the periods, so five dates give n = 4. An empty list would wrap this
    // unsigned subtraction, which generate_schedule rules out.
    const std::size_t n = dates.size() - 1;
    const std::span<const Date> all(dates);
    std::vector<CashflowType<T>> cashflows;
    cashflows.reserve(2 * n + 2);
    switch (structure) {
        case PaymentStructure::Bullet: {
            const std::vector<double> notionals = notionals_vector(n, structure, notional);
            cashflows.emplace_back(Disbursement{notional, dates.front()});
            cashflows.emplace_back(Redemption{notional, dates.back()});
            RV_CHECK(append_coupons(m, *leg_type, cashflows, all, notionals));
            break;
        }
        case PaymentStructure::EqualRedemptions: {
            if (n > std::numeric_limits<std::uint32_t>::max()) return invalid_value_failure("Redemption count exceeds u32");
            const std::vector<double> notionals = notionals_vector(n, structure, notional);
            // For 1200 over four periods each amount is 300, while the coupons accrue on 1200,
            // 900, 600 and 300. With a single date n is 0 and the quotient is not finite, but the
            // list is then empty and the coupon builder refuses the dates.
            const std::vector<double> amounts(n, notional / static_cast<double>(n));
            cashflows.emplace_back(Disbursement{notional, dates.front()});
            RV_CHECK(append_coupons(m, *leg_type, cashflows, all, notionals));
            // Dropping the first date pairs each amount with the end of its period, when the
            // coupon on that principal is paid too.
            add_cashflows_to_vec(cashflows, all.subspan(1), std::span<const double>(amounts), false);
            break;
        }
        case PaymentStructure::EqualPayments: {
            cashflows.emplace_back(Disbursement{notional, dates.front()});
            // The coupons here are always fixed, since check_leg_type rejects this structure for a
            // floating rate type. append_coupons is bypassed, so the rate is tested here.
            if (!m.rate) return not_set("Rate");
            const std::vector<double> amounts = calculate_equal_payment_redemptions(all, *m.rate, notional);
            std::vector<double> notionals;
            notionals.reserve(amounts.size());
            double outstanding = notional;
            // Each coupon accrues on the principal left before its own redemption, hence the push
            // ahead of the subtraction: amounts 300, 330 and 370 on 1000 give notionals 1000, 700
            // and 370.
            for (const double amount : amounts) {
                notionals.push_back(outstanding);
                outstanding -= amount;
            }
            RV_CHECK(build_fixed_rate_coupons_from_notionals(cashflows, all, std::span<const double>(notionals), *m.rate));
            add_cashflows_to_vec(cashflows, all.subspan(1), std::span<const double>(amounts), false);
            break;
        }
        case PaymentStructure::Zero:
            cashflows.emplace_back(Disbursement{notional, dates.front()});
            cashflows.emplace_back(Redemption{notional, dates.back()});
            break;
        // build returns for Other before any schedule is made, so getting here is a programming
        // error, not bad input.
        case PaymentStructure::Other: stop("MakeLeg: the Other structure has no schedule");
    }
    return cashflows;
}

}  // namespace

template <class T>
Result<LegType> MakeLeg<T>::check_leg_type() const {
    if (!rate_type) return not_set("Rate type");
    if (*rate_type == RateType::Fixed) {
        if (caplet_strike || floorlet_strike)
            return invalid_value_failure("Caplet and floorlet strikes should not be set for fixed rate leg");
        return LegType::Fixed;
    }
    if (payment_structure == PaymentStructure::EqualPayments)
        return invalid_value_failure("Equal payments structure is not compatible with floating rate leg");
    return caplet_strike || floorlet_strike ? LegType::OptionEmbedded : LegType::Floating;
}

template <class T>
Result<Leg<T>> MakeLeg<T>::build() const {
    RV_CHECK(maker::check_settings(*this));
    const PaymentStructure structure = *payment_structure;
    Leg<T> leg(asset_class, discount_index, *currency);
    leg.leg_index = leg_index.value_or(0);
    leg.side = *side;
    leg.is_linear = true;

    std::optional<LegType> leg_type;
    // Other takes its flows from the two lists alone: no schedule, no coupons, and neither
    // notional nor rate type is looked at in this branch. Two lists that are set but empty pass
    // the balance test and give a leg without cashflows.
    if (structure == PaymentStructure::Other) {
        if (!disbursements) return not_set("Disbursements");
        if (!redemptions) return not_set("Redemptions");
        double disbursed = 0.0;
        double redeemed = 0.0;
        for (const auto& [date, amount] : *disbursements) disbursed += amount;
        for (const auto& [date, amount] : *redemptions) redeemed += amount;
        // Signed sums: principal paid out must come back, not its negative.
        if (std::abs(disbursed - redeemed) > 1e-6) return invalid_value_failure("Notional and redemption must be equal");
        for (const auto& [date, amount] : *disbursements) leg.cashflows.emplace_back(Disbursement{amount, date});
        for (const auto& [date, amount] : *redemptions) leg.cashflows.emplace_back(Redemption{amount, date});
        std::vector<Date> dates;
        for (const auto& [date, amount] : *disbursements) dates.push_back(date);
        for (const auto& [date, amount] : *redemptions) dates.push_back(date);
        // Each map is in date order but the joined list is not, and the earliest and latest dates
        // are read from its ends.
        std::sort(dates.begin(), dates.end());
        // Without any principal the leg's dates are the epoch.
        const Date epoch = Date::from_ymd(1970, 1, 1);
        leg.start_date = dates.empty() ? epoch : dates.front();
        leg.end_date = dates.empty() ? epoch : dates.back();
        return leg;
    }

    // Stays empty for Zero, which therefore needs no rate type and ends up with neither rate nor
    // spread on the leg.
    if (structure != PaymentStructure::Zero) leg_type = RV_TRY(check_leg_type());
    const Schedule schedule = RV_TRY(generate_schedule(*this, structure));
    const std::vector<Date>& dates = schedule.dates;
    leg.cashflows = RV_TRY(scheduled_cashflows(*this, structure, leg_type, dates));

    const bool zero = structure == PaymentStructure::Zero;
    // A one-date schedule reaches here only for Zero, the coupon walk refusing it.
    leg.start_date = zero || dates.size() < 2 ? dates.front() : dates[1];
    leg.end_date = dates.back();
    if (leg_type == LegType::Fixed) {
        leg.rate = rate;
    } else if (leg_type) {
        leg.spread = as_number<T>(*spread);
        leg.market_index = forward_index;
    }
    return leg;
}

Result<void> check_schedule_frequency(Frequency frequency) {
    if (frequency == Frequency::OtherFrequency)
        return Unexpected(RVError::invalid_value("Payment frequency OtherFrequency has no tenor to generate a schedule"));
    return {};
}

// Matches the extern template declarations in the header; another number type needs an entry in
// both places.
template struct MakeLeg<double>;
template struct MakeLeg<Dual>;

}  // namespace ravelind
