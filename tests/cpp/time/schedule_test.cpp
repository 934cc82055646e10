/*
 * Checks MakeSchedule, a builder whose public fields and with_ methods describe a date schedule
 * that build then turns into dates plus one regularity flag for every period. Build consumes the
 * builder, so each case makes a new one, sets it up and reads anything it needs, such as
 * period_count, beforehand. The tables cover the generation rules, the handling of stubs and
 * business days, the refused settings and the bound on the number of periods. The last test
 * compares tenors in days with the same tenors in weeks.
 */
#include "time/schedule.hpp"

#include <gtest/gtest.h>

namespace ravelind {
namespace {

using Rule = DateGenerationRule;
using BDC = BusinessDayConvention;

Date d(std::int32_t y, std::uint32_t m, std::uint32_t day) { return Date::from_ymd(y, m, day); }

// Joins the dates with spaces so that a failed comparison prints both schedules in readable form;
// an empty list gives empty text.
std::string dates_text(const std::vector<Date>& dates) {
    std::string out;
    for (const auto& date : dates) out += (out.empty() ? "" : " ") + date.to_string();
    return out;
}

// The expected regular list has one entry fewer than the dates, and is empty when the schedule
// shrinks to one date. The defaults describe a schedule with no stub dates and no adjustment, so a
// row spells out later fields only when it needs them.
struct Case {
    std::string_view name;
    Rule rule;
    Date effective;
    Date termination;
    Period tenor;
    std::vector<Date> expected;
    std::vector<bool> regular;
    Date first = Date::empty();
    Date next_to_last = Date::empty();
    bool end_of_month = false;
    BDC convention = BDC::Unadjusted;
    BDC termination_convention = BDC::Unadjusted;
    bool weekends_only = false;
};

// Backward steps from the termination and Forward from the effective date, so the stub falls at
// the opposite end. Six months back from 15 January 2025 is 15 July 2024, and the next step, 15
// January, is before the start on 1 March; the start is put in and that period is flagged false.
// Without the month-end setting, 30 April 2024 gives 30 March, 29 February and then 30 January,
// which is before the 31 January start, so the first period counts as irregular.
TEST(MakeSchedule, DatesAndRegularityUnderEveryRule) {
    // Tenors shared by the rows. The one-day tenor serves the cases where neighbouring dates are
    // adjusted onto each other.
    const Period m1{1, TimeUnit::Months}, m3{3, TimeUnit::Months}, m6{6, TimeUnit::Months}, d1{1, TimeUnit::Days};
    // The CDS rule starts on the twentieth of a quarterly month before the effective date. For 21
    // March 2021 that is Saturday the 20th, which Following moves to Monday the 22nd, after the
    // effective date, so 20 December 2020 is added and becomes Monday the 21st. ModifiedFollowing
    // takes Sunday 31 March 2024 back to Friday the 29th, as Monday is in April. In the collapsing
    // rows Sunday 3 March goes back to Friday the 1st while Saturday the 2nd would go on to
    // Monday; the dates out of order are merged into 1 March.
    const Case cases[] = {
        {"backward regular", Rule::Backward, d(2024, 1, 15), d(2026, 1, 15), m6,
         {d(2024, 1, 15), d(2024, 7, 15), d(2025, 1, 15), d(2025, 7, 15), d(2026, 1, 15)}, {true, true, true, true}},
        {"backward short front stub", Rule::Backward, d(2024, 3, 1), d(2025, 1, 15), m6,
         {d(2024, 3, 1), d(2024, 7, 15), d(2025, 1, 15)}, {false, true}},
        {"forward short back stub", Rule::Forward, d(2024, 3, 1), d(2025, 1, 15), m6,
         {d(2024, 3, 1), d(2024, 9, 1), d(2025, 1, 15)}, {true, false}},
        {"backward with first date", Rule::Backward, d(2024, 1, 15), d(2025, 1, 15), m3,
         {d(2024, 1, 15), d(2024, 3, 1), d(2024, 4, 15), d(2024, 7, 15), d(2024, 10, 15), d(2025, 1, 15)},
         {false, false, true, true, true}, d(2024, 3, 1)},
        {"first date on termination", Rule::Forward, d(2024, 1, 15), d(2025, 1, 15), m6,
         {d(2024, 1, 15), d(2025, 1, 15)}, {false}, d(2025, 1, 15)},
        {"forward with next-to-last date", Rule::Forward, d(2024, 1, 15), d(2025, 3, 1), m6,
         {d(2024, 1, 15), d(2024, 7, 15), d(2025, 3, 1)}, {true, false}, Date::empty(), d(2024, 7, 15)},
        {"backward with next-to-last date", Rule::Backward, d(2024, 1, 15), d(2025, 3, 1), m6,
         {d(2024, 1, 15), d(2024, 7, 15), d(2025, 1, 15), d(2025, 3, 1)}, {true, true, false}, Date::empty(),
         d(2025, 1, 15)},
        {"zero", Rule::Zero, d(2024, 1, 15), d(2026, 1, 15), m6, {d(2024, 1, 15), d(2026, 1, 15)}, {true}},
        {"month ends kept", Rule::Backward, d(2024, 1, 31), d(2024, 4, 30), m1,
         {d(2024, 1, 31), d(2024, 2, 29), d(2024, 3, 31), d(2024, 4, 30)}, {true, true, true}, Date::empty(),
         Date::empty(), true},
        {"month ends not kept", Rule::Backward, d(2024, 1, 31), d(2024, 4, 30), m1,
         {d(2024, 1, 31), d(2024, 2, 29), d(2024, 3, 30), d(2024, 4, 30)}, {false, true, true}},
        {"forward end of month", Rule::Forward, d(2024, 2, 29), d(2024, 5, 31), m1,
         {d(2024, 2, 29), d(2024, 3, 31), d(2024, 4, 30), d(2024, 5, 31)}, {true, true, true}, Date::empty(),
         Date::empty(), true},
        {"third wednesday", Rule::ThirdWednesday, d(2024, 3, 20), d(2025, 3, 19), m3,
         {d(2024, 3, 20), d(2024, 6, 19), d(2024, 9, 18), d(2024, 12, 18), d(2025, 3, 19)},
         {true, true, true, false}},
        {"third wednesday inclusive", Rule::ThirdWednesdayInclusive, d(2024, 3, 1), d(2024, 9, 1), m3,
         {d(2024, 3, 20), d(2024, 6, 19), d(2024, 9, 18)}, {true, true}},
        {"twentieth", Rule::Twentieth, d(2024, 5, 10), d(2025, 5, 10), m6,
         {d(2024, 5, 10), d(2024, 5, 20), d(2024, 11, 20), d(2025, 5, 20)}, {false, true, true}},
        {"twentieth IMM", Rule::TwentiethIMM, d(2024, 5, 10), d(2025, 5, 10), m3,
         {d(2024, 5, 10), d(2024, 6, 20), d(2024, 9, 20), d(2024, 12, 20), d(2025, 3, 20), d(2025, 6, 20)},
         {false, true, true, true, true}},
        {"old CDS skips a first coupon under 30 days", Rule::OldCDS, d(2024, 6, 1), d(2025, 6, 1), m3,
         {d(2024, 6, 1), d(2024, 9, 20), d(2024, 12, 20), d(2025, 3, 20), d(2025, 6, 20)},
         {false, true, true, true}},
        {"CDS starts on the previous twentieth", Rule::CDS, d(2024, 5, 10), d(2025, 6, 20), m3,
         {d(2024, 3, 20), d(2024, 6, 20), d(2024, 9, 20), d(2024, 12, 20), d(2025, 3, 20), d(2025, 6, 20)},
         {true, true, true, true, true}},
        {"CDS2015", Rule::CDS2015, d(2024, 6, 25), d(2025, 6, 20), m6,
         {d(2024, 6, 20), d(2024, 9, 20), d(2025, 3, 20), d(2025, 6, 20)}, {true, true, true}},
        // The previous twentieth adjusts past the effective date: one more period in front.
        {"CDS adjusted start", Rule::CDS, d(2021, 3, 21), d(2021, 9, 20), m3,
         {d(2020, 12, 21), d(2021, 3, 22), d(2021, 6, 21), d(2021, 9, 20)}, {true, true, true}, Date::empty(),
         Date::empty(), false, BDC::Following, BDC::Unadjusted, true},
        {"modified following on weekends", Rule::Backward, d(2024, 3, 31), d(2025, 3, 31), m3,
         {d(2024, 3, 29), d(2024, 6, 28), d(2024, 9, 30), d(2024, 12, 31), d(2025, 3, 31)},
         {true, true, true, true}, Date::empty(), Date::empty(), false, BDC::ModifiedFollowing, BDC::Unadjusted,
         true},
        {"end of month on business days", Rule::Backward, d(2024, 2, 29), d(2024, 11, 30), m3,
         {d(2024, 2, 29), d(2024, 5, 31), d(2024, 8, 30), d(2024, 11, 30)}, {true, true, true}, Date::empty(),
         Date::empty(), true, BDC::ModifiedFollowing, BDC::Unadjusted, true},
        {"no end of month on business days", Rule::Backward, d(2024, 2, 29), d(2024, 11, 30), m3,
         {d(2024, 2, 29), d(2024, 5, 30), d(2024, 8, 30), d(2024, 11, 30)}, {true, true, true}, Date::empty(),
         Date::empty(), false, BDC::ModifiedFollowing, BDC::Unadjusted, true},
        // An effective date that adjusts onto the first date is not repeated.
        {"effective date adjusting onto the first date", Rule::Backward, d(2024, 3, 2), d(2024, 9, 4), m6,
         {d(2024, 3, 4), d(2024, 9, 4)}, {true}, d(2024, 3, 4), Date::empty(), false, BDC::Following,
         BDC::Unadjusted, true},
        // Daily steps over a weekend: the last two dates adjust onto each other and merge.
        {"collapsing end", Rule::Forward, d(2024, 2, 29), d(2024, 3, 3), d1, {d(2024, 2, 29), d(2024, 3, 1)}, {true},
         Date::empty(), Date::empty(), false, BDC::Following, BDC::Preceding, true},
        {"collapsing to one date", Rule::Forward, d(2024, 3, 1), d(2024, 3, 3), d1, {d(2024, 3, 1)}, {},
         Date::empty(), Date::empty(), false, BDC::Following, BDC::Preceding, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}: {} {} to {} every {}", c.name, debug_name(c.rule), c.effective, c.termination,
                                 c.tenor));
        MakeSchedule builder(c.effective, c.termination);
        // The method is called on an rvalue, so its result has to be assigned back. Rows without
        // this flag keep the default calendar, under which no date moves.
        if (c.weekends_only) builder = std::move(builder).with_calendar(WeekendsOnly());
        builder.tenor = c.tenor;
        builder.rule = c.rule;
        builder.first_date = c.first;
        builder.next_to_last_date = c.next_to_last;
        builder.end_of_month = c.end_of_month;
        builder.convention = c.convention;
        // The termination has its own convention. Left unadjusted, Saturday 30 November 2024 stays
        // in the schedule although the other dates are moved to business days.
        builder.termination_date_convention = c.termination_convention;
        const auto schedule = std::move(builder).build();
        ASSERT_TRUE(schedule) << schedule.error().to_string();
        EXPECT_EQ(dates_text(schedule->dates), dates_text(c.expected));
        // The flags are compared separately from the dates, since a stub can have the right dates
        // and still be marked wrongly.
        EXPECT_EQ(schedule->is_regular, c.regular);
        EXPECT_EQ(schedule->rule, c.rule);
    }
}

TEST(MakeSchedule, ZeroTenorSelectsTheZeroRule) {
    // No tenor is set, so the default of 0 years applies, and build replaces the default rule with
    // Zero: the schedule holds the two end dates and one regular period.
    const auto schedule = MakeSchedule(d(2024, 1, 15), d(2026, 1, 15)).build();
    ASSERT_TRUE(schedule);
    EXPECT_EQ(schedule->rule, Rule::Zero);
    EXPECT_EQ(schedule->tenor, Period(0, TimeUnit::Years));
    EXPECT_EQ(dates_text(schedule->dates), "2024-01-15 2026-01-15");
    EXPECT_EQ(schedule->is_regular, std::vector<bool>{true});
    EXPECT_EQ(schedule->calendar.impl_name(), "NullCalendar");
}

TEST(MakeSchedule, CdsSchedulesStartOnThePreviousTwentieth) {
    // Only March, June, September and December count. From 25 February 2024 the search passes 20
    // February and 20 January and ends at 20 December 2023.
    const std::pair<Date, Date> cases[] = {
        {d(2024, 5, 10), d(2024, 3, 20)},
        {d(2024, 6, 25), d(2024, 6, 20)},
        {d(2024, 1, 5), d(2023, 12, 20)},
        {d(2024, 2, 25), d(2023, 12, 20)},
    };
    for (const auto& [effective, start] : cases) {
        SCOPED_TRACE(effective.to_string());
        MakeSchedule builder = MakeSchedule(effective, d(2026, 6, 20)).with_frequency(Frequency::Quarterly);
        // The rule is assigned after the frequency call has handed back the builder, and before
        // build uses it up.
        builder.rule = Rule::CDS;
        const auto schedule = std::move(builder).build();
        ASSERT_TRUE(schedule);
        EXPECT_EQ(schedule->dates.front(), start);
    }
}

TEST(MakeSchedule, NextTwentieth) {
    // With Twentieth any month will do, so 10 May gives 20 May; the other rules tested go on to a
    // quarterly month, 20 June. A date past the twentieth moves to a later month and may cross the
    // year, as 21 December 2024 gives 20 January or 20 March 2025.
    EXPECT_EQ(next_twentieth(d(2024, 5, 10), Rule::Twentieth), d(2024, 5, 20));
    EXPECT_EQ(next_twentieth(d(2024, 5, 10), Rule::CDS), d(2024, 6, 20));
    EXPECT_EQ(next_twentieth(d(2024, 5, 25), Rule::Twentieth), d(2024, 6, 20));
    EXPECT_EQ(next_twentieth(d(2024, 5, 25), Rule::CDS), d(2024, 6, 20));
    EXPECT_EQ(next_twentieth(d(2024, 1, 20), Rule::TwentiethIMM), d(2024, 3, 20));
    EXPECT_EQ(next_twentieth(d(2024, 12, 21), Rule::OldCDS), d(2025, 3, 20));
    EXPECT_EQ(next_twentieth(d(2024, 12, 21), Rule::Twentieth), d(2025, 1, 20));
}

TEST(MakeSchedule, BuildFailures) {
    struct Failure {
        std::string_view name;
        Rule rule;
        Period tenor;
        Date first = Date::empty();
        Date next_to_last = Date::empty();
        bool end_of_month = false;
        std::string_view message;
    };
    // The rows share this one-year span, against which the first and next-to-last dates are
    // judged.
    const Date e = d(2024, 1, 15), t = d(2025, 1, 15);
    const Period m6{6, TimeUnit::Months};
    // The first date must come after the effective date, and the next-to-last before the
    // termination; a date equal to that bound is refused. A first date together with a zero tenor
    // gives the message of the Zero rule, because the tenor selects that rule even though Backward
    // was set. Under CDS a first date is refused even on 20 March, a date the rule itself would
    // produce.
    const Failure cases[] = {
        {"negative tenor", Rule::Backward, {-6, TimeUnit::Months}, {}, {}, false, "non positive tenor (-6)"},
        {"first date on effective", Rule::Backward, m6, e, {}, false, "first date out of effective-termination date range"},
        {"first date after termination", Rule::Forward, m6, d(2025, 2, 1), {}, false,
         "first date out of effective-termination date range"},
        {"first date not IMM", Rule::ThirdWednesday, m6, d(2024, 3, 13), {}, false, "first date is not an IMM date"},
        {"first date with zero", Rule::Zero, m6, d(2024, 3, 1), {}, false,
         "first date incompatible with date generation rule"},
        {"first date with zero tenor", Rule::Backward, {0, TimeUnit::Days}, d(2024, 3, 1), {}, false,
         "first date incompatible with date generation rule"},
        {"first date with CDS", Rule::CDS, m6, d(2024, 3, 20), {}, false,
         "first date incompatible with date generation rule"},
        {"next to last on termination", Rule::Backward, m6, {}, t, false,
         "next to last date out of effective-termination date range"},
        {"next to last not IMM", Rule::ThirdWednesday, m6, {}, d(2024, 7, 15), false,
         "next to last date is not an IMM date"},
        {"next to last with twentieth", Rule::Twentieth, m6, {}, d(2024, 7, 15), false,
         "next to last date incompatible with date generation rule"},
        {"end of month with twentieth", Rule::Twentieth, m6, {}, {}, true,
         "endOfMonth convention incompatible with date generation rule"},
        {"end of month with third wednesday", Rule::ThirdWednesday, m6, {}, {}, true,
         "endOfMonth convention incompatible with date generation rule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSchedule builder(e, t);
        builder.tenor = c.tenor;
        builder.rule = c.rule;
        builder.first_date = c.first;
        builder.next_to_last_date = c.next_to_last;
        builder.end_of_month = c.end_of_month;
        const auto schedule = std::move(builder).build();
        ASSERT_FALSE(schedule);
        // The code lets callers recognise a refused setting without reading the text; the two
        // builds after this loop fail with another kind of error.
        EXPECT_EQ(schedule.error().kind().code, "schedule");
        EXPECT_EQ(schedule.error().to_string(), fmt::format("MakeSchedule error: {}", c.message));
    }

    // Calendar advances that leave the date range end the build with their own error.
    MakeSchedule far(e, t);
    // The one-year span is a single part of such a tenor, so the bound on the number of periods
    // does not apply, and the failure comes from the date step itself.
    far.tenor = Period(300000, TimeUnit::Years);
    const auto out_of_range = std::move(far).build();
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error().to_string(),
              "Invalid value error: Date advancement is outside the supported date range");
    MakeSchedule empty(Date::empty(), t);
    // A positive tenor is needed here: the default of zero would select the Zero rule, which has
    // no steps, and the error expected below comes from advancing the empty date.
    empty.tenor = m6;
    const auto from_empty = std::move(empty).build();
    ASSERT_FALSE(from_empty);
    EXPECT_EQ(from_empty.error().to_string(),
              "Invalid value error: Cannot advance an empty date; supply a valid anchor date");
}

// The periods are counted without building them: a span of the tenor's
// parts, a part of one counted whole. Past 40,000 the schedule is refused;
// within, the count is the number of periods built from a regular span.
TEST(MakeSchedule, PeriodCountAndItsBound) {
    struct Case {
        Date effective;
        Date termination;
        Period tenor;
        std::uint64_t count;
    };
    // A started period counts as a whole one: 80,001 days at 2 days each is 40,000.5 and gives
    // 40,001. In months, 15 January 2000 to 15 May 5333 is 3333 * 12 + 4 = 40,000, and one more
    // day makes 40,001. Five years and a month at yearly steps is 6. Equal dates still count as 1.
    const Case cases[] = {
        {d(2024, 1, 4), d(2024, 1, 4) + std::int64_t{40'000}, {1, TimeUnit::Days}, 40'000},
        {d(2024, 1, 4), d(2024, 1, 4) + std::int64_t{40'001}, {1, TimeUnit::Days}, 40'001},
        {d(2024, 1, 4), d(2024, 1, 4) + std::int64_t{80'001}, {2, TimeUnit::Days}, 40'001},
        {d(2024, 1, 4), d(2024, 1, 4) + std::int64_t{7 * 40'000}, {1, TimeUnit::Weeks}, 40'000},
        {d(2024, 1, 4), d(2024, 1, 4) + std::int64_t{7 * 40'000 + 1}, {1, TimeUnit::Weeks}, 40'001},
        {d(2000, 1, 15), d(2000 + 3333, 5, 15), {1, TimeUnit::Months}, 40'000},
        {d(2000, 1, 15), d(2000 + 3333, 5, 16), {1, TimeUnit::Months}, 40'001},
        {d(2024, 1, 4), d(2029, 1, 4), {3, TimeUnit::Months}, 20},
        {d(2024, 1, 4), d(2029, 2, 4), {1, TimeUnit::Years}, 6},
        {d(2024, 1, 4), d(2024, 1, 4), {1, TimeUnit::Days}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} to {} every {}", c.effective.to_string(), c.termination.to_string(),
                                 c.tenor.to_string()));
        MakeSchedule builder(c.effective, c.termination);
        builder.tenor = c.tenor;
        builder.rule = Rule::Forward;
        // Read before build, which moves the builder away. The Forward rule set above makes the
        // stub, if there is one, the last period.
        EXPECT_EQ(builder.period_count(), c.count);
        const auto schedule = std::move(builder).build();
        // A count of exactly 40,000 is still built and one more is refused, so the bound is
        // inclusive. The row with equal dates checks the count alone, since neither branch looks
        // at its build result.
        if (c.count > MakeSchedule::max_periods) {
            ASSERT_FALSE(schedule);
            EXPECT_EQ(schedule.error(),
                      RVError::invalid_value(fmt::format(
                          "Schedule of {} periods from {} to {} every {} exceeds the bound of 40000 periods", c.count,
                          c.effective.to_string(), c.termination.to_string(), c.tenor.to_string())));
        } else if (c.effective < c.termination) {
            ASSERT_TRUE(schedule) << schedule.error().to_string();
            // There is one date more than there are periods, and a closing stub is included in the
            // count.
            EXPECT_EQ(schedule->dates.size() - 1, c.count);
        }
    }
}

TEST(MakeSchedule, FrequencyTenors) {
    // NoFrequency and Once both give a zero length but in different units, days and years, and
    // Period compares units too, so the two tenors are not equal.
    const std::pair<Frequency, Period> cases[] = {
        {Frequency::NoFrequency, {0, TimeUnit::Days}},  {Frequency::Once, {0, TimeUnit::Years}},
        {Frequency::Annual, {1, TimeUnit::Years}},      {Frequency::Semiannual, {6, TimeUnit::Months}},
        {Frequency::EveryFourthMonth, {4, TimeUnit::Months}}, {Frequency::Quarterly, {3, TimeUnit::Months}},
        {Frequency::Bimonthly, {2, TimeUnit::Months}},  {Frequency::Monthly, {1, TimeUnit::Months}},
        {Frequency::EveryFourthWeek, {4, TimeUnit::Weeks}}, {Frequency::Biweekly, {2, TimeUnit::Weeks}},
        {Frequency::Weekly, {1, TimeUnit::Weeks}},      {Frequency::Daily, {1, TimeUnit::Days}},
    };
    for (const auto& [frequency, tenor] : cases) {
        SCOPED_TRACE(debug_name(frequency));
        EXPECT_EQ(MakeSchedule(d(2024, 1, 1), d(2025, 1, 1)).with_frequency(frequency).tenor, tenor);
    }
    // OtherFrequency has no tenor that could stand for it, so the call throws where the builder's
    // other problems come back from build as errors.
    EXPECT_THROW((void)MakeSchedule(d(2024, 1, 1), d(2025, 1, 1)).with_frequency(Frequency::OtherFrequency),
                 InternalFault);
    // Once gives a zero tenor, which leads build to the Zero rule without the caller naming it.
    const auto once = MakeSchedule(d(2024, 1, 1), d(2025, 1, 1)).with_frequency(Frequency::Once).build();
    ASSERT_TRUE(once);
    EXPECT_EQ(once->rule, Rule::Zero);
}

TEST(MakeSchedule, LongDailyScheduleOnACalendar) {
    MakeSchedule builder = MakeSchedule(d(2024, 1, 1), d(2054, 1, 1)).with_calendar(WeekendsOnly());
    // Thirty years of monthly steps are 30 * 12 = 360 periods, hence 361 dates and 360 flags.
    builder.tenor = Period(1, TimeUnit::Months);
    builder.convention = BDC::ModifiedFollowing;
    const auto schedule = std::move(builder).build();
    ASSERT_TRUE(schedule);
    EXPECT_EQ(schedule->dates.size(), 361u);
    EXPECT_EQ(schedule->is_regular.size(), 360u);
    // Strict order also rules out duplicates, which adjustment could cause if two dates moved onto
    // the same business day.
    for (std::size_t i = 0; i + 1 < schedule->dates.size(); ++i) EXPECT_LT(schedule->dates[i], schedule->dates[i + 1]);
}

// A tenor of 7n days must give the dates of n weeks, which move in one step
// from the seed; and a day tenor's regular dates are the seed moved by k
// tenors, forward and backward.
TEST(MakeSchedule, DayTenorsStepByTheTenor) {
    struct Span {
        Date effective;
        Date termination;
        Date first = Date::empty();
        Date next_to_last = Date::empty();
        // At the end of the range, adjusting past the last date would stop.
        bool unadjusted_only = false;
    };
    // The spans cover a plain stretch with a stub, the same with both inner dates set, a winter
    // running into 1800, which has no 29 February, and two that end at or one day before the last
    // supported date. There a step beyond the termination would leave the range, so generation has
    // to cope with the limit.
    const Span spans[] = {
        {d(2024, 1, 4), d(2025, 3, 17)},
        {d(2024, 1, 4), d(2025, 3, 17), d(2024, 1, 20), d(2025, 2, 20)},
        {d(1799, 11, 30), d(1800, 4, 2)},
        {d(Date::max_year - 1, 11, 3), d(Date::max_year, 12, 31), Date::empty(), Date::empty(), true},
        {d(Date::max_year, 12, 1), d(Date::max_year, 12, 30), Date::empty(), Date::empty(), true},
    };
    // The null calendar moves nothing, TARGET has weekends and holidays, and the joint calendar
    // adds the holidays of both its members. The parsed one is dereferenced unchecked, so its text
    // must stay valid.
    const Calendar calendars[] = {Calendar(NullCalendar()), Calendar(TARGET()),
                                  *Calendar::try_from("JointCalendar(JoinHolidays,TARGET,Japan)")};
    for (const std::int32_t weeks : {1, 2, 5}) {
        for (const Span& span : spans) {
            for (const Rule rule : {Rule::Forward, Rule::Backward}) {
                for (const Calendar& calendar : calendars) {
                    for (const BDC convention : {BDC::Unadjusted, BDC::Following, BDC::ModifiedFollowing}) {
                        if (span.unadjusted_only && convention != BDC::Unadjusted) continue;
                        SCOPED_TRACE(fmt::format("{}W {} {} {} {} {}", weeks, span.effective.to_string(),
                                                 span.termination.to_string(), debug_name(rule), calendar.impl_name(),
                                                 debug_name(convention)));
                        // Builds the same schedule for a given tenor, with all else taken by
                        // reference from the loops, so any difference between two calls comes from
                        // the unit of the tenor.
                        auto make = [&](Period tenor) {
                            MakeSchedule builder = MakeSchedule(span.effective, span.termination).with_calendar(calendar);
                            builder.tenor = tenor;
                            builder.rule = rule;
                            builder.convention = convention;
                            builder.termination_date_convention = convention;
                            builder.first_date = span.first;
                            builder.next_to_last_date = span.next_to_last;
                            return std::move(builder).build();
                        };
                        const auto by_days = make(Period(7 * weeks, TimeUnit::Days));
                        const auto by_weeks = make(Period(weeks, TimeUnit::Weeks));
                        // Both builds must succeed or both must fail. This has to be asserted
                        // before the error or the dates of either are read, as the branch below
                        // looks only at the weekly one.
                        ASSERT_EQ(by_days.has_value(), by_weeks.has_value());
                        if (!by_weeks) {
                            EXPECT_EQ(by_days.error().to_string(), by_weeks.error().to_string());
                            continue;
                        }
                        // For two weeks, 14 days and 2W both lead from 4 January 2024 to the 18th
                        // when stepping forward. The flags are compared too, because a wrong stub
                        // test could leave the dates equal.
                        EXPECT_EQ(dates_text(by_days->dates), dates_text(by_weeks->dates));
                        EXPECT_EQ(by_days->is_regular, by_weeks->is_regular);
                    }
                }
            }
        }
    }
    for (const std::int32_t n : {1, 3, 10, 30, 91}) {
        SCOPED_TRACE(n);
        const Date effective = d(2024, 1, 4);
        // The span is an exact multiple of the tenor, so there is no stub and both directions must
        // give the same 400 periods. With n = 30 it is 12,000 days.
        const Date termination = effective + std::int64_t{n} * 400;
        for (const Rule rule : {Rule::Forward, Rule::Backward}) {
            MakeSchedule builder(effective, termination);
            builder.tenor = Period(n, TimeUnit::Days);
            builder.rule = rule;
            const auto schedule = std::move(builder).build();
            ASSERT_TRUE(schedule);
            // Asserted so that a wrong size ends the test before the dates are compared one by
            // one.
            ASSERT_EQ(schedule->dates.size(), 401u);
            // Date k is expected at k tenors from the start, so with n = 30 the third date is 60
            // days on. Measuring from the start shows up any drift that a comparison of neighbours
            // would miss.
            for (std::size_t k = 0; k < schedule->dates.size(); ++k)
                ASSERT_EQ(schedule->dates[k], effective + static_cast<std::int64_t>(k) * n) << k;
        }
    }
}

}  // namespace
}  // namespace ravelind
