/*
 * Generates the date grid of a schedule from the builder's settings. After the checks, dates are
 * stepped backward from the termination date or forward from the start, and collected in a deque
 * beside one regularity flag per gap. Later passes move dates to third Wednesdays where the rule
 * asks for it, adjust them to business days and merge ends that collide. That order matters: steps
 * are counted between unadjusted dates, and collisions show only after adjustment.
 */
#include "time/schedule.hpp"

#include <array>
#include <deque>
#include <optional>

#include "time/imm.hpp"
#include "utils/integer.hpp"

namespace ravelind {

namespace {

using Rule = DateGenerationRule;
using Convention = BusinessDayConvention;

Unexpected schedule_error(std::string message) { return Unexpected(RVError::make_schedule(std::move(message))); }

// The rules from Twentieth on are the twentieth-of-the-month rules; those
// after Twentieth move to a main IMM month.
bool is_twentieth_rule(Rule rule) { return rule >= Rule::Twentieth; }
// These tests compare enumerators by position, so moving a rule within the enumeration changes how
// its schedules are built.
bool moves_to_imm_month(Rule rule) { return rule > Rule::Twentieth; }
bool is_cds_rule(Rule rule) { return rule == Rule::CDS || rule == Rule::CDS2015; }

Date twentieth_of(const Date& d) { return Date::from_ymd(d.year(), d.month(), 20); }

// The CDS start: the latest main-cycle 20th on or before the date.
Date previous_twentieth(const Date& date) {
    // For 2024-05-10 the 20th of May is too late, so April 20th is taken, and 4 % 3 = 1 month back
    // gives 2024-03-20.
    Date p = twentieth_of(date);
    if (p > date) p = p - Period(1, TimeUnit::Months);
    if (const std::uint32_t back = p.month() % 3; back != 0) p = p - Period(static_cast<std::int32_t>(back), TimeUnit::Months);
    return p;
}

// k tenors as one advance count; a count beyond 32 bits is beyond the date range.
Result<std::int32_t> steps(std::int64_t k, std::int32_t n) {
    // The product is taken in 64 bits, so the range test sees the true count and not a wrapped
    // one.
    const std::int64_t count = k * n;
    if (count > std::numeric_limits<std::int32_t>::max() || count < std::numeric_limits<std::int32_t>::min())
        return Unexpected(RVError::invalid_value("Date advancement is outside the supported date range"));
    return static_cast<std::int32_t>(count);
}

}  // namespace

Date next_twentieth(const Date& date, DateGenerationRule rule) {
    // For 2024-03-21 this gives April 20th, since March 20th has passed; a rule on main IMM months
    // then moves (3 - 4 % 3) % 3 = 2 months on, to June 20th.
    Date result = twentieth_of(date);
    if (result < date) result = result + Period(1, TimeUnit::Months);
    if (moves_to_imm_month(rule)) {
        // The outer remainder turns a skip of 3 into 0 for a month already in the main cycle.
        if (const std::uint32_t skip = (3 - result.month() % 3) % 3; skip != 0)
            result = result + Period(static_cast<std::int32_t>(skip), TimeUnit::Months);
    }
    return result;
}

MakeSchedule::MakeSchedule(const Date& effective, const Date& termination)
    : effective_date(effective), termination_date(termination), calendar(NullCalendar()) {}

// The setters take the builder as an rvalue and hand it on by move. A named builder must be passed
// through std::move, and the returned one used from then on.
MakeSchedule MakeSchedule::with_calendar(Calendar c) && {
    calendar = std::move(c);
    return std::move(*this);
}

MakeSchedule MakeSchedule::with_frequency(Frequency frequency) && {
    // NoFrequency and Once map to tenors of length zero, which build turns into the Zero rule.
    const auto period = period_of(frequency);
    if (!period) stop("Invalid frequency");
    tenor = *period;
    return std::move(*this);
}

std::uint64_t MakeSchedule::period_count() const {
    // These cases count as one period, so the bound does not refuse them. The early return also
    // keeps the span from being negative and the divisor from being zero below.
    if (tenor.length <= 0 || effective_date.is_empty() || termination_date.is_empty() ||
        termination_date <= effective_date)
        return 1;
    const std::int64_t days = termination_date - effective_date;
    // Whole months, and one more for the part of a month left over.
    const std::int64_t months = (std::int64_t{termination_date.year()} - effective_date.year()) * 12 +
                                std::int64_t{termination_date.month()} - std::int64_t{effective_date.month()} +
                                (termination_date.day() > effective_date.day() ? 1 : 0);
    std::int64_t span = 0;
    // The span is rounded up to whole units of the tenor, then up again to whole tenors. From
    // 2024-01-15 to 2025-03-20 there are 12 + 2 + 1 = 15 months, which at 6M gives (15 + 5) / 6 =
    // 3 periods.
    switch (tenor.units) {
        case TimeUnit::Days: span = days; break;
        case TimeUnit::Weeks: span = (days + 6) / 7; break;
        case TimeUnit::Months: span = months; break;
        case TimeUnit::Years: span = (months + 11) / 12; break;
    }
    const auto n = static_cast<std::uint64_t>(tenor.length);
    return (static_cast<std::uint64_t>(span) + n - 1) / n;
}

Result<Schedule> MakeSchedule::build() && {
    const Date E = effective_date;
    const Date T = termination_date;
    const std::int32_t n = tenor.length;
    const TimeUnit u = tenor.units;
    const Convention conv = convention;
    const Convention tconv = termination_date_convention;
    const std::optional<Date> F = first_date.is_empty() ? std::nullopt : std::optional(first_date);
    const std::optional<Date> N = next_to_last_date.is_empty() ? std::nullopt : std::optional(next_to_last_date);
    const Calendar& cal = calendar;
    const NullCalendar null;

    if (n < 0) return schedule_error(fmt::format("non positive tenor ({})", n));
    // A zero tenor overrides whichever rule was set. This comes before the checks below, so a
    // first or next-to-last date given with a zero tenor is refused as incompatible.
    if (n == 0) rule = Rule::Zero;

    if (F) {
        if (rule == Rule::Backward || rule == Rule::Forward) {
            // The first date may coincide with the termination date, whereas the next-to-last date
            // must lie strictly between both ends.
            if (!(E < *F && *F <= T)) return schedule_error("first date out of effective-termination date range");
        } else if (rule == Rule::ThirdWednesday) {
            if (!IMM::is_imm_date(*F)) return schedule_error("first date is not an IMM date");
        } else {
            return schedule_error("first date incompatible with date generation rule");
        }
    }
    if (N) {
        if (rule == Rule::Backward || rule == Rule::Forward) {
            if (!(E < *N && *N < T)) return schedule_error("next to last date out of effective-termination date range");
        } else if (rule == Rule::ThirdWednesday) {
            if (!IMM::is_imm_date(*N)) return schedule_error("next to last date is not an IMM date");
        } else {
            return schedule_error("next to last date incompatible with date generation rule");
        }
    }
    // The generation loops need real dates; an empty one fails as its advance would.
    RV_CHECK(E.advance(0, TimeUnit::Days));
    RV_CHECK(T.advance(0, TimeUnit::Days));
    if (const std::uint64_t count = period_count(); count > max_periods)
        return invalid_value_failure(
            fmt::format("Schedule of {} periods from {} to {} every {} exceeds the bound of {} periods", count,
                        E.to_string(), T.to_string(), tenor.to_string(), max_periods));

    // The k-th regular date from the seed (k < 0 going backward). Every day
    // counts on the null calendar, so a day tenor steps on from the previous
    // date: the same date as k tenors in one move, at one step per date.
    auto regular_date = [&](const Date& from, const Date& previous, std::int64_t k) -> Result<Date> {
        if (u == TimeUnit::Days) return null.advance(previous, k < 0 ? -n : n, u, conv, end_of_month);
        // Months and years are counted from the seed and not from the previous date, so a day
        // clamped in a short month does not carry on: two months from January 31st is March 31st,
        // not the 29th reached by way of February 29th.
        return null.advance(from, RV_TRY(steps(k, n)), u, conv, end_of_month);
    };

    // Dates and flags already set on the builder stay in place, and generated ones are added
    // around them. Deques are used because backward generation grows at the front.
    std::deque<Date> out(dates.begin(), dates.end());
    std::deque<bool> regular(is_regular.begin(), is_regular.end());
    std::optional<Date> seed;
    auto front = [&]() -> Result<Date> {
        if (out.empty()) return schedule_error("Schedule dates are empty");
        return out.front();
    };
    auto back = [&]() -> Result<Date> {
        if (out.empty()) return schedule_error("Schedule dates are empty");
        return out.back();
    };

    switch (rule) {
        case Rule::Zero:
            // The tenor is normalised to zero years whatever its unit was, and the schedule is a
            // single regular period from start to end.
            tenor = Period(0, TimeUnit::Years);
            out.push_back(E);
            out.push_back(T);
            regular.push_back(true);
            break;
        case Rule::Backward: {
            out.push_back(T);
            seed = T;
            if (N) {
                out.push_front(*N);
                // The last period is regular only when the next-to-last date lies exactly one
                // tenor before termination. Regular dates are then counted back from that date
                // instead of from the termination date.
                const Date regular_start = RV_TRY(null.advance(T, -n, u, conv, end_of_month));
                regular.push_front(regular_start == *N);
                seed = *N;
            }
            const Date exit = F ? *F : E;
            Date previous = *seed;
            for (std::int64_t k = 1;; ++k) {
                const Date temp = RV_TRY(regular_date(*seed, previous, -k));
                previous = temp;
                // The walk has passed its limit, so the given first date and then the effective
                // date close the front, each as a stub. From 2024-01-15 to 2024-12-15 at 6M the
                // walk keeps June 15th, then reaches 2023-12-15; the effective date is put in
                // front with a false flag. A date that adjusts onto the current front is left out
                // along with its flag.
                if (temp < exit) {
                    if (F && cal.adjust(RV_TRY(front()), conv) != cal.adjust(*F, conv)) {
                        out.push_front(*F);
                        regular.push_front(false);
                    }
                    if (cal.adjust(RV_TRY(front()), conv) != cal.adjust(E, conv)) {
                        out.push_front(E);
                        regular.push_front(false);
                    }
                    break;
                }
                // A date that adjusts onto its neighbour would duplicate it.
                if (cal.adjust(RV_TRY(front()), conv) != cal.adjust(temp, conv)) {
                    out.push_front(temp);
                    regular.push_front(true);
                }
            }
            break;
        }
        default: {
            if (rule != Rule::Forward && end_of_month)
                return schedule_error("endOfMonth convention incompatible with date generation rule");
            if (is_cds_rule(rule)) {
                const Date p = previous_twentieth(E);
                // The first period must already be running on the effective date. If that date is
                // Saturday 2021-03-20 and the convention moves it to Monday the 22nd, the grid
                // starts a quarter earlier, on 2020-12-20.
                if (cal.adjust(p, conv) > E) {
                    out.push_back(p - Period(3, TimeUnit::Months));
                    regular.push_back(true);
                }
                out.push_back(p);
            } else {
                out.push_back(E);
            }
            seed = RV_TRY(back());
            if (F) {
                const Date regular_end = RV_TRY(cal.advance(*seed, n, u, conv, end_of_month));
                out.push_back(*F);
                regular.push_back(regular_end == *F);
                seed = *F;
            } else if (is_twentieth_rule(rule)) {
                Date x = next_twentieth(E, rule);
                // The old CDS convention skips a first coupon less than 30 days away.
                if (rule == Rule::OldCDS && x - E < 30) x = next_twentieth(x + std::int64_t{1}, rule);
                // When the effective date is itself the wanted 20th there is no opening period to
                // add, and regular steps start from it.
                if (x != E) {
                    out.push_back(x);
                    // Under the CDS rules the grid starts on a 20th, so this period counts as
                    // regular; under the other rules it starts on the effective date and is a
                    // stub.
                    regular.push_back(is_cds_rule(rule));
                    seed = x;
                }
            }
            const Date exit = N ? *N : T;
            Date previous = *seed;
            for (std::int64_t k = 1;; ++k) {
                const Date temp = RV_TRY(regular_date(*seed, previous, k));
                previous = temp;
                if (temp > exit) {
                    if (N && cal.adjust(RV_TRY(back()), conv) != cal.adjust(*N, conv)) {
                        out.push_back(*N);
                        regular.push_back(false);
                    }
                    // The end is compared under the termination date's own convention, since that
                    // is the one applied to it later.
                    if (cal.adjust(RV_TRY(back()), tconv) != cal.adjust(T, tconv)) {
                        if (is_twentieth_rule(rule)) {
                            // These rules end on the 20th on or after termination, so a schedule
                            // terminating on June 15th can end on June 20th.
                            out.push_back(next_twentieth(T, rule));
                            regular.push_back(true);
                        } else {
                            out.push_back(T);
                            regular.push_back(false);
                        }
                    }
                    break;
                }
                // A skipped date adds no flag either, which keeps one flag per gap.
                if (cal.adjust(RV_TRY(back()), conv) != cal.adjust(temp, conv)) {
                    out.push_back(temp);
                    regular.push_back(true);
                }
            }
            break;
        }
    }

    auto third_wednesday = [](const Date& d) { return Date::nth_weekday(3, Weekday::Wednesday, d.month(), d.year()); };
    if (rule == Rule::ThirdWednesday) {
        // The first and last dates keep their place here, while the inclusive rule moves them as
        // well.
        for (std::size_t i = 1; i + 1 < out.size(); ++i) out[i] = third_wednesday(out[i]);
    } else if (rule == Rule::ThirdWednesdayInclusive) {
        for (auto& d : out) d = third_wednesday(d);
    }

    if (out.empty()) return schedule_error("Schedule dates are empty");
    // The two ends are adjusted apart from the interior, with exceptions: OldCDS keeps its start
    // as generated, and the CDS and CDS2015 rules keep their end.
    if (conv != Convention::Unadjusted && rule != Rule::OldCDS) out.front() = cal.adjust(out.front(), conv);
    if (tconv != Convention::Unadjusted && !is_cds_rule(rule)) out.back() = cal.adjust(out.back(), tconv);

    // Whether the seed falls on a month end decides for the whole interior. The Zero rule sets no
    // seed, so it does not roll.
    const bool roll_to_month_end = end_of_month && seed && cal.is_end_of_month(*seed);
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
        if (roll_to_month_end) {
            const Date month_end = out[i].end_of_month();
            // Going back from the month end keeps the date in its month: Sunday 2024-06-30 becomes
            // Friday the 28th, where a forward move would land in July.
            out[i] = conv == Convention::Unadjusted ? month_end : cal.adjust(month_end, Convention::Preceding);
        } else {
            out[i] = cal.adjust(out[i], conv);
        }
    }

    // Adjustment can make the dates at either end equal or reversed: merge them.
    if (out.size() >= 2 && out[out.size() - 2] >= out.back()) {
        // The last date wins and replaces its neighbour. If the two were equal, the period before
        // them keeps its end and is marked regular; if they were reversed, its end has moved and
        // it is marked as a stub.
        if (regular.size() >= 2) regular[regular.size() - 2] = out[out.size() - 2] == out.back();
        out[out.size() - 2] = out.back();
        out.pop_back();
        if (!regular.empty()) regular.pop_back();
    }
    if (out.size() >= 2 && out[0] >= out[1]) {
        // The mirror case at the front: the first date wins, and the following period is judged in
        // the same way.
        if (regular.size() >= 2) regular[1] = out[0] == out[1];
        out[1] = out[0];
        out.pop_front();
        if (!regular.empty()) regular.pop_front();
    }

    // The rule and tenor returned are those used, so a zero tenor comes back as the Zero rule. The
    // calendar is moved out here, and cal refers to that same object, so it must not be used after
    // this point.
    return Schedule{
        .dates = std::vector<Date>(out.begin(), out.end()),
        .is_regular = std::vector<bool>(regular.begin(), regular.end()),
        .calendar = std::move(calendar),
        .tenor = tenor,
        .first_date = first_date,
        .next_to_last_date = next_to_last_date,
        .end_of_month = end_of_month,
        .convention = conv,
        .termination_date_convention = tconv,
        .rule = rule,
    };
}

}  // namespace ravelind
