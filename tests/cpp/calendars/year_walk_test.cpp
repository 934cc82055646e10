// Calendars answer whole years at once, and business-day walks and counts
// read those years: both must agree with the day-by-day rule of every
// calendar, which this file rebuilds from the calendars' own day rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "date_printer.hpp"

#include "time/calendars/calendar.hpp"

namespace ravelind {
namespace {

// Terse date builder for the fixtures below; the year is signed, so years before 1 can be written
// directly.
Date ymd(std::int32_t y, std::uint32_t m, std::uint32_t d) { return Date::from_ymd(y, m, d); }

// Every single calendar, by its full name.
constexpr std::array<std::string_view, 30> names{
    "australia(settlement)", "australia(asx)", "canada(settlement)", "canada(tsx)", "switzerland",
    "newzealand(wellington)", "newzealand(auckland)", "norway", "sweden", "denmark", "southkorea(settlement)",
    "southkorea(krx)", "southafrica", "china(sse)", "china(ib)", "nullcalendar", "weekendsonly", "target",
    "unitedstates(settlement)", "unitedstates(liborimpact)", "unitedstates(nyse)", "unitedstates(governmentbond)",
    "unitedstates(nerc)", "unitedstates(federalreserve)", "unitedstates(sofr)", "brazil(settlement)",
    "brazil(exchange)", "chile(sse)", "unitedkingdom(settlement)", "japan",
};

Calendar named(std::string_view name) {
    auto calendar = Calendar::try_from(name);
    if (!calendar) ADD_FAILURE() << name << ": " << calendar.error().to_string();
    return *calendar;
}

// The day rule with the edits, asked of the held calendar itself and, for a
// joint calendar, of its members in the same way: no year is read.
bool open_by_day(const Calendar& calendar, const Date& d) {
    // Each kind of calendar is visited in its own type, so the edits and the rule come from the
    // same object. For a joint calendar the recursion applies each member's edits first, and the
    // joint's own edits then sit on top of that result.
    return std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            return Calendar::edited_business_day(c.edits(), d, [&] {
                if constexpr (std::is_same_v<C, JointCalendar>) {
                    const auto open = [&](const Calendar& m) { return open_by_day(m, d); };
                    // Joined holidays need every member open, so one closed member closes the day.
                    // Under the other rule one open member is enough: a day open only in
                    // southkorea(krx) is open in the nested calendar below.
                    return c.rule() == JointCalendarRule::JoinHolidays ? std::ranges::all_of(c.members(), open)
                                                                       : std::ranges::any_of(c.members(), open);
                } else {
                    // This is the bare rule without edits, which is why it is passed through
                    // edited_business_day and not returned directly.
                    return c.impl_is_business_day(d);
                }
            });
        },
        calendar.held());
}

// The walk as it was: one day at a time.
Result<Date> advance_by_day(const Calendar& calendar, const Date& d, std::int32_t n) {
    // A walk of n business days covers at least n calendar days, so when the plain shift leaves
    // the range the walk must fail too, and it fails here without stepping through the days.
    RV_CHECK(d.advance(n, TimeUnit::Days));
    Date current = d;
    // Only open days reached after the start are counted, so the start itself never counts and n =
    // 0 returns it unchanged, even on a holiday. On the edited target calendar below, four days on
    // from 2024-01-02 gives the 4th, 5th, 6th and 9th of January: the 3rd and 8th are closed by
    // edits, the 7th is a Sunday.
    for (std::int64_t found = 0; found < std::llabs(n);) {
        current = RV_TRY(current.advance(n > 0 ? 1 : -1, TimeUnit::Days));
        if (open_by_day(calendar, current)) ++found;
    }
    return current;
}

// Counts the half-open span from first up to but not including end, so callers add the end day
// themselves. It gives 0 when first is not before end.
std::int64_t count_by_day(const Calendar& calendar, Date first, const Date& end) {
    std::int64_t count = 0;
    for (; first < end; first += 1) count += open_by_day(calendar, first);
    return count;
}

// Joint calendars, and calendars with edits that the walks must see.
std::vector<Calendar> edited_and_joint() {
    Calendar target_with_edits = named("target");
    target_with_edits.add_holiday(ymd(2024, 1, 3));
    target_with_edits.remove_holiday(ymd(2024, 1, 6));  // a Saturday opened
    target_with_edits.add_holiday(ymd(2024, 1, 8));
    target_with_edits.remove_holiday(ymd(2024, 1, 8));  // in both sets: closed
    Calendar null_with_holiday = named("nullcalendar");
    null_with_holiday.add_holiday(ymd(2024, 1, 4));
    Calendar joint = named("jointcalendar(joinholidays,target,unitedkingdom(settlement))");
    // This edit is made on the joint calendar, so the day opens whatever the members say about it.
    joint.remove_holiday(ymd(2024, 12, 26));
    joint.add_holiday(ymd(2025, 1, 2));
    Calendar nested = *Calendar::try_from(
        "jointcalendar(joinbusinessdays,japan,jointcalendar(joinholidays,weekendsonly,china(ib)),southkorea(krx))");
    // The edit is made before the joining, so it belongs to a member and not to the joint
    // calendar: the year of the joint must be built from edited members.
    Calendar japan_opened = named("japan");
    japan_opened.remove_holiday(ymd(2024, 1, 1));
    Calendar with_edited_member = *JointCalendar::make({japan_opened, named("unitedstates(sofr)")},
                                                       JointCalendarRule::JoinHolidays);
    return {target_with_edits, null_with_holiday, joint, nested, with_edited_member};
}

std::vector<Calendar> every_calendar() {
    std::vector<Calendar> out;
    for (const auto name : names) out.push_back(named(name));
    for (const Calendar& c : edited_and_joint()) out.push_back(c);
    return out;
}

void expect_year_as_by_day(const Calendar& calendar, std::int32_t year) {
    // The whole year is fetched once; its days are numbered from 1, as in the loops below.
    const YearDays open = calendar.open_days(year);
    const Date start = ymd(year, 1, 1);
    const std::uint32_t length = is_leap_year(year) ? 366 : 365;
    for (std::uint32_t day = 1; day <= length; ++day) {
        // Day 1 is January 1, hence the offset of day - 1: day 60 of 2024 is February 29.
        const Date d = start + static_cast<std::int64_t>(day - 1);
        const bool expected = open_by_day(calendar, d);
        // The year's answer and the single-day answer are both held against the rule. The first
        // mismatch ends the check, so a wrong year gives one message and not hundreds.
        if (open.contains(day) != expected || calendar.is_business_day(d) != expected) {
            ADD_FAILURE() << calendar.impl_name() << " " << d.to_string() << " expected "
                          << (expected ? "business day" : "holiday");
            return;
        }
    }
    // Numbers past the end of the year must be absent, up to the highest that the runs of 32 days
    // can hold. In a common year this includes day 366.
    for (std::uint32_t day = length + 1; day <= 32 * YearDays::runs; ++day)
        if (open.contains(day)) ADD_FAILURE() << calendar.impl_name() << " " << year << " day " << day;
}

// Every year from 1945 to 2055, where the dated rules of the tables begin
// and end and the dated lists lie; the edges of the years a calendar
// remembers (1800 to 2399); every fourth year between; and years across the
// whole range. Each is read as the day rule reads it.
TEST(YearWalk, YearsAsTheDayRuleReadsThem) {
    std::vector<std::int32_t> years;
    // Years that leave 1 when divided by four are never leap years; the leap years of this list
    // come from the dense middle block and from the two edges, such as 1796 and 2400.
    for (std::int32_t year = 1795; year <= 2405; ++year)
        if ((year >= 1945 && year <= 2055) || year <= 1805 || year >= 2395 || year % 4 == 1) years.push_back(year);
    // Date::min_year itself stays out, because the check begins on January 1 and the walk test
    // below takes January 2 as that year's first date.
    for (const std::int32_t year : {Date::min_year + 1, Date::min_year + 2, -1, 0, 1, Date::max_year - 1, Date::max_year})
        years.push_back(year);
    // The fixed seed repeats the same draws on every run, so a failing year can be reproduced.
    std::mt19937 rng(26);
    for (int i = 0; i < 30; ++i)
        years.push_back(std::uniform_int_distribution<std::int32_t>(Date::min_year + 1, Date::max_year)(rng));
    for (const Calendar& calendar : every_calendar()) {
        SCOPED_TRACE(calendar.impl_name());
        for (const std::int32_t year : years) expect_year_as_by_day(calendar, year);
    }
}

TEST(YearWalk, AdvanceAsDayByDay) {
    const std::vector<Calendar> calendars = [] {
        std::vector<Calendar> out;
        for (const auto name : {"target", "unitedstates(settlement)", "japan", "china(ib)", "southkorea(krx)",
                                "brazil(exchange)", "weekendsonly", "nullcalendar"})
            out.push_back(named(name));
        for (const Calendar& c : edited_and_joint()) out.push_back(c);
        return out;
    }();
    // Starts inside a year, on a year's last and first days, across the edges
    // of the remembered years, in years before 1 and at both ends of the range.
    const Date starts[] = {ymd(2024, 1, 2),      ymd(2023, 12, 31),     ymd(2024, 1, 1),
                           ymd(1799, 12, 20),    ymd(2400, 1, 5),       ymd(-3, 6, 30),
                           ymd(Date::max_year, 12, 20), ymd(Date::min_year, 1, 12)};
    // The sign gives the direction. With closed weekends only, 2024 has 262 business days and 260
    // of them lie after January 2, so 261 from there crosses into 2025; 3000 crosses many years.
    const std::int32_t counts[] = {1, 2, 5, 23, 261, 3000, -1, -6, -270, -3000};
    for (const Calendar& calendar : calendars) {
        for (const Date start : starts) {
            for (const std::int32_t n : counts) {
                SCOPED_TRACE(fmt::format("{} {} {}", calendar.impl_name(), start, n));
                const auto walked = calendar.advance(start, n, TimeUnit::Days, BusinessDayConvention::Following, false);
                const auto expected = advance_by_day(calendar, start, n);
                // A disagreement ends the whole test here, because the next lines read either a
                // value or an error from both results.
                ASSERT_EQ(walked.has_value(), expected.has_value());
                if (expected) EXPECT_EQ(*walked, *expected);
                else EXPECT_EQ(walked.error().to_string(), expected.error().to_string());
            }
        }
    }
    // Long walks over many years, and up to the last business days of the range.
    const Calendar target = named("target");
    // At no more than five open days a week, 250000 of them span at least 350000 calendar days,
    // over 950 years, so both walks run past the remembered years.
    for (const std::int32_t n : {250000, -250000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(*target.advance(ymd(2024, 1, 2), n, TimeUnit::Days, BusinessDayConvention::Following, false),
                  *advance_by_day(target, ymd(2024, 1, 2), n));
    }
    const Date last_day = ymd(Date::max_year, 12, 31), first_day = ymd(Date::min_year, 1, 2);
    // The count leaves out its end day, so the last day is added separately. The sum is every open
    // day of the last year, exactly what a walk from the December 31 before it can still find.
    const std::int32_t to_end = static_cast<std::int32_t>(count_by_day(target, ymd(Date::max_year, 1, 1), last_day) +
                                                          open_by_day(target, last_day));
    // The walk back starts on December 31 of the first year and does not count its start, so
    // leaving out the end day is right here.
    const std::int32_t to_start = static_cast<std::int32_t>(count_by_day(target, first_day, ymd(Date::min_year, 12, 31)));
    const Date before_end = ymd(Date::max_year - 1, 12, 31), after_start = ymd(Date::min_year, 12, 31);
    EXPECT_EQ(*target.advance(before_end, to_end, TimeUnit::Days, BusinessDayConvention::Following, false),
              *advance_by_day(target, before_end, to_end));
    // One more open day does not exist, yet that many calendar days would still fit in the year.
    // The failure must therefore come from running out of open days, not from a plain shift by n.
    EXPECT_EQ(target.advance(before_end, to_end + 1, TimeUnit::Days, BusinessDayConvention::Following, false)
                  .error()
                  .to_string(),
              "Invalid value error: Date advancement is outside the supported date range");
    EXPECT_EQ(*target.advance(after_start, -to_start, TimeUnit::Days, BusinessDayConvention::Following, false),
              *advance_by_day(target, after_start, -to_start));
    EXPECT_EQ(target.advance(after_start, -to_start - 1, TimeUnit::Days, BusinessDayConvention::Following, false)
                  .error()
                  .to_string(),
              "Invalid value error: Date advancement is outside the supported date range");
}

TEST(YearWalk, CountsAsDayByDay) {
    struct Span {
        Date from;
        Date to;
    };
    const Span spans[] = {
        {ymd(2024, 1, 2), ymd(2024, 1, 2)},   {ymd(2024, 1, 2), ymd(2024, 1, 3)},
        {ymd(2024, 3, 5), ymd(2024, 11, 20)}, {ymd(2023, 12, 31), ymd(2024, 1, 1)},
        {ymd(1790, 6, 1), ymd(1812, 2, 29)},  {ymd(2390, 1, 1), ymd(2410, 12, 31)},
        {ymd(2024, 11, 20), ymd(2024, 3, 5)}, {ymd(Date::max_year - 2, 5, 5), ymd(Date::max_year, 12, 31)},
    };
    for (const Calendar& calendar : edited_and_joint()) {
        for (const Span& s : spans) {
            SCOPED_TRACE(fmt::format("{} {} {}", calendar.impl_name(), s.from, s.to));
            for (const bool first : {false, true}) {
                for (const bool last : {false, true}) {
                    std::int64_t expected = 0;
                    // On a single date both flags must be set for the day to count; either one
                    // unset excludes it.
                    if (s.from == s.to) {
                        expected = first && last && open_by_day(calendar, s.from);
                    } else if (s.from < s.to) {
                        // An excluded start moves the span on by one day. On the edited target
                        // calendar, 2024-01-02 to 2024-01-03 gives 1 with the start included and 0
                        // without it, whatever the last flag, as the 3rd is closed.
                        expected = count_by_day(calendar, first ? s.from : s.from + 1, s.to) +
                                   (last && open_by_day(calendar, s.to));
                    } else {
                        // For a reversed span the count is negative, and the flags stay with their
                        // named ends: last governs the earlier date s.to, and first the later date
                        // s.from.
                        expected = -(count_by_day(calendar, last ? s.to : s.to + 1, s.from) +
                                     (first && open_by_day(calendar, s.from)));
                    }
                    EXPECT_EQ(calendar.business_days_between(s.from, s.to, first, last), expected);
                }
            }
        }
    }
}

}  // namespace
}  // namespace ravelind
