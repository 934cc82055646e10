// Rolling, advancing and counting, shared by every calendar.

#include <gtest/gtest.h>

#include "date_printer.hpp"

#include "time/calendars/calendar.hpp"

namespace ravelind {
namespace {

Date ymd(std::int32_t y, std::uint32_t m, std::uint32_t d) { return Date::from_ymd(y, m, d); }

// Monday to Friday, with Wednesday 4 June 2025 closed.
Calendar weekdays_with_a_holiday() {
    // The weekend rule supplies the base and the closed Wednesday is an edit on top, so the tests
    // using this calendar also show that rolling and counting respect added holidays.
    Calendar c{WeekendsOnly{}};
    c.add_holiday(ymd(2025, 6, 4));
    return c;
}

// One roll: the date, the convention applied to it and the day it must land on.
struct AdjustCase {
    Date date;
    BusinessDayConvention convention;
    Date expected;
};

TEST(IsCalendar, AdjustUnderEveryConvention) {
    using C = BusinessDayConvention;
    const Calendar cal = weekdays_with_a_holiday();
    const Date sat_may_31 = ymd(2025, 5, 31), sun_jun_1 = ymd(2025, 6, 1), sat_mar_15 = ymd(2025, 3, 15);
    const Date fri_may_30 = ymd(2025, 5, 30), mon_jun_2 = ymd(2025, 6, 2);
    // Following takes Saturday 31 May to Monday 2 June; the modified form sees the month change
    // and goes back to Friday 30 May. ModifiedPreceding mirrors this, turning Sunday 1 June
    // forward to 2 June. The half-month form also refuses to cross the 15th, so Saturday 15 March
    // goes back to the 14th, while Sunday the 16th is already past it and goes to the 17th.
    // Nearest picks 30 May for the Saturday because Friday is one day away and Monday two.
    const AdjustCase cases[] = {
        {sat_may_31, C::Unadjusted, sat_may_31},
        {sat_may_31, C::Following, mon_jun_2},
        {sat_may_31, C::ModifiedFollowing, fri_may_30},
        {sat_may_31, C::HalfMonthModifiedFollowing, fri_may_30},
        {sat_may_31, C::Preceding, fri_may_30},
        {sat_may_31, C::ModifiedPreceding, fri_may_30},
        {sat_may_31, C::Nearest, fri_may_30},
        {sun_jun_1, C::Preceding, fri_may_30},
        {sun_jun_1, C::ModifiedPreceding, mon_jun_2},
        {sun_jun_1, C::ModifiedFollowing, mon_jun_2},
        {sun_jun_1, C::Nearest, mon_jun_2},
        {sat_mar_15, C::ModifiedFollowing, ymd(2025, 3, 17)},
        {sat_mar_15, C::HalfMonthModifiedFollowing, ymd(2025, 3, 14)},
        {ymd(2025, 3, 16), C::HalfMonthModifiedFollowing, ymd(2025, 3, 17)},
        // A tie between Tuesday and Thursday goes to the later day.
        {ymd(2025, 6, 4), C::Nearest, ymd(2025, 6, 5)},
        {ymd(2025, 6, 4), C::Preceding, ymd(2025, 6, 3)},
        {ymd(2025, 6, 4), C::Following, ymd(2025, 6, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.date, debug_name(c.convention)));
        EXPECT_EQ(cal.adjust(c.date, c.convention), c.expected);
    }
    // Walking the enum's own variant list brings a newly added convention under this check too: a
    // date that is already a business day must come back unchanged.
    for (const auto& v : record::EnumTraits<BusinessDayConvention>::variants) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(cal.adjust(ymd(2025, 6, 3), v.value), ymd(2025, 6, 3));
    }
}

// Rolling an empty date throws, whereas advancing one returns an error value, so callers of adjust
// must rule out the empty date beforehand.
TEST(IsCalendar, AdjustOfTheEmptyDateStops) {
    try {
        (void)Calendar(TARGET{}).adjust(Date::empty(), BusinessDayConvention::Following);
        FAIL() << "expected a stop";
    } catch (const InternalFault& fault) {
        EXPECT_STREQ(fault.what(), "null date");
    }
}

// One move of n units, backwards when n is negative. The convention and the end-of-month flag are
// given for every unit, although moves in days take no notice of them.
struct AdvanceCase {
    Date date;
    std::int32_t n;
    TimeUnit unit;
    BusinessDayConvention convention;
    bool end_of_month;
    Date expected;
};

TEST(IsCalendar, AdvanceByDaysAndPeriods) {
    using C = BusinessDayConvention;
    using U = TimeUnit;
    const Calendar cal = weekdays_with_a_holiday();
    // Day moves step over closed days: three from Saturday 31 May land on 2, 3 and 5 June. Month
    // moves first shift the calendar date, clipping it to the month's length, so 30 January
    // becomes 28 February. With the end-of-month flag, a start on or after the last business day
    // maps to the last business day of the target month: 28 February 2025 gives 31 March instead
    // of 28 March. One week from 28 May is the closed 4 June, which Following rolls to the 5th.
    const AdvanceCase cases[] = {
        // Days count business days; a zero move leaves even a holiday alone.
        {ymd(2025, 5, 31), 0, U::Days, C::Following, false, ymd(2025, 5, 31)},
        {ymd(2025, 5, 30), 1, U::Days, C::Preceding, false, ymd(2025, 6, 2)},
        {ymd(2025, 6, 2), -1, U::Days, C::Following, false, ymd(2025, 5, 30)},
        {ymd(2025, 5, 31), 2, U::Days, C::Following, true, ymd(2025, 6, 3)},
        {ymd(2025, 5, 31), 3, U::Days, C::Following, false, ymd(2025, 6, 5)},
        {ymd(2025, 6, 9), -5, U::Days, C::Following, false, ymd(2025, 5, 30)},
        // Months and years: the end-of-month rule from a month's last business day.
        {ymd(2025, 2, 28), 1, U::Months, C::Following, true, ymd(2025, 3, 31)},
        {ymd(2025, 2, 28), 1, U::Months, C::Following, false, ymd(2025, 3, 28)},
        {ymd(2025, 5, 31), 1, U::Months, C::Preceding, true, ymd(2025, 6, 30)},
        {ymd(2025, 3, 31), -1, U::Months, C::Following, true, ymd(2025, 2, 28)},
        {ymd(2023, 2, 28), 1, U::Years, C::Following, true, ymd(2024, 2, 29)},
        {ymd(2023, 2, 28), 1, U::Years, C::Following, false, ymd(2024, 2, 28)},
        {ymd(2025, 1, 30), 1, U::Months, C::Following, true, ymd(2025, 2, 28)},
        // Otherwise the moved date is rolled by the convention.
        {ymd(2025, 1, 31), 4, U::Months, C::ModifiedFollowing, false, ymd(2025, 5, 30)},
        {ymd(2025, 1, 31), 4, U::Months, C::Following, false, ymd(2025, 6, 2)},
        {ymd(2025, 1, 31), 4, U::Months, C::Unadjusted, false, ymd(2025, 5, 31)},
        {ymd(2025, 5, 28), 1, U::Weeks, C::Following, false, ymd(2025, 6, 5)},
        // Weeks never take the end-of-month rule.
        {ymd(2025, 2, 28), 1, U::Weeks, C::Following, true, ymd(2025, 3, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} by {} {} {} eom={}", c.date, c.n, debug_name(c.unit), debug_name(c.convention),
                                 c.end_of_month));
        // The move returns either a date or an error, so the result is checked before it is read.
        // A failed check ends the test, leaving the later cases unrun.
        const auto moved = cal.advance(c.date, c.n, c.unit, c.convention, c.end_of_month);
        ASSERT_TRUE(moved.has_value()) << moved.error().to_string();
        EXPECT_EQ(*moved, c.expected);
    }
}

TEST(IsCalendar, AdvanceReportsTheErrorsOfDateArithmetic) {
    const Calendar cal{TARGET{}};
    for (const TimeUnit unit : {TimeUnit::Days, TimeUnit::Weeks, TimeUnit::Months, TimeUnit::Years}) {
        SCOPED_TRACE(debug_name(unit));
        // Zero is tried as well because a zero move hands a valid date back unchanged; for an
        // empty date even that must be an error, in every unit.
        for (const std::int32_t n : {0, 1}) {
            const auto moved = cal.advance(Date::empty(), n, unit, BusinessDayConvention::Following, false);
            ASSERT_FALSE(moved.has_value());
            EXPECT_EQ(moved.error().to_string(),
                      "Invalid value error: Cannot advance an empty date; supply a valid anchor date");
        }
    }
    // The start is the last day of the last supported year, so looking for the next business day
    // runs off the end. That comes back as an error value and not as a thrown fault.
    const auto past_end = cal.advance(ymd(Date::max_year, 12, 31), 1, TimeUnit::Days, BusinessDayConvention::Following, false);
    ASSERT_FALSE(past_end.has_value());
    EXPECT_EQ(past_end.error().to_string(), "Invalid value error: Date advancement is outside the supported date range");
}

// One count between two dates, with a flag for each end. The expected value is signed and turns
// negative when the second date is earlier.
struct BetweenCase {
    Date from;
    Date to;
    bool include_first;
    bool include_last;
    std::int64_t expected;
};

TEST(IsCalendar, BusinessDaysBetween) {
    const Calendar cal = weekdays_with_a_holiday();
    const Date mon = ymd(2025, 5, 26), next_mon = ymd(2025, 6, 2), sat = ymd(2025, 5, 31);
    // From Monday 26 May to Monday 2 June the four days in between count each time, and each flag
    // adds its own end, giving 4, 5 or 6. An end that is closed adds nothing, so the Saturday
    // counts 0 even with both flags. When both dates are the same business day, it counts once and
    // needs both flags. From 2 to 9 June the open days are 2, 3, 5 and 6.
    const BetweenCase cases[] = {
        {mon, next_mon, true, false, 5},
        {mon, next_mon, false, true, 5},
        {mon, next_mon, true, true, 6},
        {mon, next_mon, false, false, 4},
        // Swapped, the flags still speak of the first and second argument.
        {next_mon, mon, true, false, -5},
        {next_mon, mon, false, true, -5},
        {next_mon, mon, true, true, -6},
        {next_mon, mon, false, false, -4},
        {mon, mon, true, true, 1},
        {mon, mon, true, false, 0},
        {mon, mon, false, true, 0},
        {sat, sat, true, true, 0},
        // The closed Wednesday is not counted.
        {next_mon, ymd(2025, 6, 9), true, false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} to {} first={} last={}", c.from, c.to, c.include_first, c.include_last));
        EXPECT_EQ(cal.business_days_between(c.from, c.to, c.include_first, c.include_last), c.expected);
    }
}

TEST(IsCalendar, EndOfMonthIsTheLastBusinessDayOrLater) {
    const Calendar cal{WeekendsOnly{}};
    // Friday 30 May 2025 is the last business day of its month. The Saturday after it also counts
    // as the end, although it is closed, because no business day of May follows it; on the 29th
    // the Friday is still to come.
    EXPECT_TRUE(cal.is_end_of_month(ymd(2025, 5, 30)));
    EXPECT_TRUE(cal.is_end_of_month(ymd(2025, 5, 31)));
    EXPECT_FALSE(cal.is_end_of_month(ymd(2025, 5, 29)));
    EXPECT_TRUE(cal.is_end_of_month(ymd(2025, 2, 28)));
    // The last calendar day need not be the end when the next month opens on the 1st
    // only after another business day of this month.
    EXPECT_FALSE(cal.is_end_of_month(ymd(2025, 8, 28)));
    EXPECT_TRUE(cal.is_end_of_month(ymd(2025, 8, 29)));
}

// Edits are kept apart from the market rule: a removed holiday opens a day that the rule closes,
// and an added one closes a day that the rule leaves open.
TEST(IsCalendar, AddedAndRemovedHolidaysOverrideTheRule) {
    Calendar target{TARGET{}};
    const Date christmas = ymd(2024, 12, 25), eve = ymd(2024, 12, 24);
    target.add_holiday(eve);
    target.remove_holiday(christmas);
    EXPECT_FALSE(target.is_business_day(eve));
    EXPECT_TRUE(target.is_business_day(christmas));
    // This call asks the market rule alone, so Christmas is still closed here after the edit has
    // opened it for is_business_day.
    EXPECT_FALSE(target.impl_is_business_day(christmas));
    // In both sets: a holiday.
    target.add_holiday(christmas);
    // Christmas was removed earlier and is now added as well; adding wins, so the removal no
    // longer has any effect.
    EXPECT_FALSE(target.is_business_day(christmas));
}

TEST(IsCalendar, ListsHonourTheEdits) {
    Calendar target{TARGET{}};
    target.add_holiday(ymd(2024, 12, 24));
    target.remove_holiday(ymd(2024, 12, 25));
    // Both ends of the range belong to it, and the result is in date order. Saturday 21 and Sunday
    // 22 December appear when weekends are asked for.
    EXPECT_EQ(target.holiday_list(ymd(2024, 12, 21), ymd(2024, 12, 27), false),
              (std::vector{ymd(2024, 12, 24), ymd(2024, 12, 26)}));
    EXPECT_EQ(target.holiday_list(ymd(2024, 12, 21), ymd(2024, 12, 27), true),
              (std::vector{ymd(2024, 12, 21), ymd(2024, 12, 22), ymd(2024, 12, 24), ymd(2024, 12, 26)}));
    // The lists split the range: with weekends included, the four closed days above and these
    // three open days make up all seven from 21 to 27 December.
    EXPECT_EQ(target.business_day_list(ymd(2024, 12, 21), ymd(2024, 12, 27)),
              (std::vector{ymd(2024, 12, 23), ymd(2024, 12, 25), ymd(2024, 12, 27)}));
    // A range whose end comes before its start gives empty lists and no error.
    EXPECT_TRUE(target.holiday_list(ymd(2024, 12, 27), ymd(2024, 12, 21), true).empty());
    EXPECT_TRUE(target.business_day_list(ymd(2024, 12, 27), ymd(2024, 12, 21)).empty());
    // A range of a single day still includes that day.
    EXPECT_EQ(target.holiday_list(ymd(2024, 12, 26), ymd(2024, 12, 26), false), std::vector{ymd(2024, 12, 26)});
    EXPECT_EQ(target.business_day_list(ymd(2024, 12, 27), ymd(2024, 12, 27)), std::vector{ymd(2024, 12, 27)});
}

// The Brazil lists follow the market rule alone; the United States and Chile
// business-day lists do too, while their holiday lists count the edits.
TEST(IsCalendar, ListsThatFollowTheMarketRule) {
    // 14 February 2024 is a Wednesday that the settlement rule leaves open, so the added holiday
    // is the one reason is_business_day answers false for it.
    Calendar brazil{Brazil{BrazilMarket::Settlement}};
    brazil.add_holiday(ymd(2024, 2, 14));
    EXPECT_FALSE(brazil.is_business_day(ymd(2024, 2, 14)));
    EXPECT_EQ(brazil.holiday_list(ymd(2024, 2, 12), ymd(2024, 2, 18), true),
              (std::vector{ymd(2024, 2, 12), ymd(2024, 2, 13), ymd(2024, 2, 17), ymd(2024, 2, 18)}));
    EXPECT_EQ(brazil.holiday_list(ymd(2024, 2, 12), ymd(2024, 2, 18), false),
              (std::vector{ymd(2024, 2, 12), ymd(2024, 2, 13)}));
    // The edited day is listed as a business day here although is_business_day denies it. Code
    // that needs the edits must ask day by day for this calendar.
    EXPECT_EQ(brazil.business_day_list(ymd(2024, 2, 12), ymd(2024, 2, 18)),
              (std::vector{ymd(2024, 2, 14), ymd(2024, 2, 15), ymd(2024, 2, 16)}));

    // The loop takes each calendar by value because the elements of a braced list are constant and
    // the body adds a holiday.
    for (Calendar cal : {Calendar{UnitedStates{}}, Calendar{Chile{}}}) {
        SCOPED_TRACE(cal.impl_name());
        cal.add_holiday(ymd(2024, 2, 14));
        EXPECT_FALSE(cal.is_business_day(ymd(2024, 2, 14)));
        EXPECT_EQ(cal.holiday_list(ymd(2024, 2, 13), ymd(2024, 2, 15), false), std::vector{ymd(2024, 2, 14)});
        // 14 February stands in both lists for these two calendars, so one list cannot be derived
        // by taking the other away from the range.
        EXPECT_EQ(cal.business_day_list(ymd(2024, 2, 13), ymd(2024, 2, 15)),
                  (std::vector{ymd(2024, 2, 13), ymd(2024, 2, 14), ymd(2024, 2, 15)}));
    }
}

// The null calendar has neither weekends nor holidays, so all four dates from Friday to Monday are
// business days. The weekends-only calendar closes two of them, and its list is empty once
// weekends are left out.
TEST(IsCalendar, NullAndWeekendsOnly) {
    const Calendar null_calendar{NullCalendar{}};
    const Calendar weekends{WeekendsOnly{}};
    const Date fri = ymd(2025, 5, 30), sun = ymd(2025, 6, 1), mon = ymd(2025, 6, 2);
    EXPECT_TRUE(null_calendar.is_business_day(sun));
    EXPECT_FALSE(null_calendar.is_weekend(Weekday::Sunday));
    EXPECT_TRUE(null_calendar.holiday_list(fri, mon, true).empty());
    EXPECT_EQ(null_calendar.business_day_list(fri, mon).size(), 4u);
    EXPECT_FALSE(weekends.is_business_day(sun));
    EXPECT_TRUE(weekends.is_weekend(Weekday::Saturday));
    EXPECT_FALSE(weekends.is_weekend(Weekday::Friday));
    EXPECT_EQ(weekends.holiday_list(fri, mon, true), (std::vector{ymd(2025, 5, 31), sun}));
    EXPECT_TRUE(weekends.holiday_list(fri, mon, false).empty());
    EXPECT_EQ(weekends.business_day_list(fri, mon), (std::vector{fri, mon}));
    // With no closed days, two business days from Friday are simply two calendar days, which lands
    // on Sunday.
    EXPECT_EQ(*null_calendar.advance(fri, 2, TimeUnit::Days, BusinessDayConvention::Following, false), sun);
}

}  // namespace
}  // namespace ravelind
