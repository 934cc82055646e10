/*
 * Checks calendars that combine several others, closing a day either when some member is closed or
 * when all of them are. Most tests build such a calendar from its text form and then ask it about
 * a few shared dates on which the members are known to agree or differ. They also check that its
 * name reads back to an equal calendar, that edits on it stay apart from edits on its members, and
 * that malformed text yields an exact error. Nesting is held to 32 levels both when reading text
 * and when combining calendar values, since a deeper value would have a name that could not be
 * read back.
 */
#include "time/calendars/joint_calendar.hpp"

#include <gtest/gtest.h>

#include "date_printer.hpp"
#include "time/calendars/calendar.hpp"
#include "utils/text.hpp"

namespace ravelind {
namespace {

Date ymd(std::int32_t y, std::uint32_t m, std::uint32_t d) { return Date::from_ymd(y, m, d); }

// The dates below are picked by who is closed: TARGET and the United Kingdom on this one, the
// United Kingdom but not TARGET on the next.
const Date christmas = ymd(2024, 12, 25);
const Date uk_only = ymd(2024, 8, 26);     // summer bank holiday
const Date japan_only = ymd(2024, 5, 3);   // Constitution Memorial Day
const Date open_day = ymd(2024, 6, 4);

// Going through the text form means that each calendar made here also exercises the parser.
Calendar joint(std::string_view text) {
    auto calendar = Calendar::try_from(text);
    if (!calendar) ADD_FAILURE() << text << ": " << calendar.error().to_string();
    return *calendar;
}

TEST(JointCalendar, NeedsTwoMembers) {
    // An empty list and a single member are refused with the same message.
    for (std::size_t n : {0u, 1u}) {
        const auto made = JointCalendar::make(std::vector<Calendar>(n, Calendar(TARGET())), JointCalendarRule::JoinHolidays);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().to_string(), "Invalid value error: JointCalendar requires at least two calendars");
    }
    // The minimum is about the number of members and not about different ones: the same calendar
    // twice is accepted and must answer like that calendar alone.
    const auto twice = JointCalendar::make({Calendar(TARGET()), Calendar(TARGET())}, JointCalendarRule::JoinHolidays);
    ASSERT_TRUE(twice.has_value());
    for (const Date d : {christmas, uk_only, ymd(2024, 4, 1), ymd(2024, 12, 28), open_day}) {
        SCOPED_TRACE(d.to_string());
        EXPECT_EQ(twice->is_business_day(d), TARGET().is_business_day(d));
    }
}

TEST(JointCalendar, NameAndRules) {
    // JoinHolidays closes a day as soon as one member is closed, so the British bank holiday
    // closes it although TARGET is open.
    const Calendar holidays = joint("JointCalendar(JoinHolidays,TARGET,UnitedKingdom(Settlement))");
    EXPECT_EQ(holidays.impl_name(), "JointCalendar(JoinHolidays,TARGET,UnitedKingdom(Settlement))");
    EXPECT_FALSE(holidays.is_business_day(christmas));
    EXPECT_FALSE(holidays.is_business_day(uk_only));
    EXPECT_TRUE(holidays.is_business_day(open_day));

    // JoinBusinessDays needs one open member, so the same bank holiday is now open while
    // Christmas, closed in both, stays closed. The text is read without regard to case, and the
    // name comes back in its standard spelling.
    const Calendar business_days = joint("jointcalendar(joinbusinessdays,target,unitedkingdom(settlement))");
    EXPECT_EQ(business_days.impl_name(), "JointCalendar(JoinBusinessDays,TARGET,UnitedKingdom(Settlement))");
    EXPECT_FALSE(business_days.is_business_day(christmas));
    EXPECT_TRUE(business_days.is_business_day(uk_only));
    EXPECT_EQ(Calendar::try_from(business_days.impl_name()), business_days);
}

// A calendar that is open every day changes nothing under JoinHolidays, so the result follows
// TARGET. Under JoinBusinessDays it keeps every day open, even Christmas and Saturdays. The
// weekend follows the same rule.
TEST(JointCalendar, WithTheNullCalendar) {
    const Calendar holidays = joint("jointcalendar(joinholidays,nullcalendar,target)");
    const Calendar business_days = joint("jointcalendar(joinbusinessdays,nullcalendar,target)");
    const Date saturday = ymd(2024, 6, 8);
    for (const Date d : {christmas, saturday, open_day, ymd(2024, 4, 1)}) {
        SCOPED_TRACE(d.to_string());
        EXPECT_EQ(holidays.is_business_day(d), TARGET().is_business_day(d));
        EXPECT_TRUE(business_days.is_business_day(d));
    }
    EXPECT_TRUE(holidays.is_weekend(Weekday::Saturday));
    EXPECT_TRUE(holidays.is_weekend(Weekday::Sunday));
    EXPECT_FALSE(holidays.is_weekend(Weekday::Monday));
    EXPECT_FALSE(business_days.is_weekend(Weekday::Saturday));
    EXPECT_FALSE(business_days.is_weekend(Weekday::Sunday));
}

TEST(JointCalendar, NestedMembersKeepTheirOrder) {
    const Calendar nested =
        joint("jointcalendar(joinbusinessdays,jointcalendar(joinholidays,target,japan),unitedstates(nyse))");
    // The lookup gives a null pointer when the calendar is of another kind, so both levels are
    // checked before their members are read.
    const auto* outer = nested.get_if<JointCalendar>();
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->members().size(), 2u);
    const auto* inner = outer->members()[0].get_if<JointCalendar>();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->rule(), JointCalendarRule::JoinHolidays);
    EXPECT_EQ(nested.impl_name(),
              "JointCalendar(JoinBusinessDays,JointCalendar(JoinHolidays,TARGET,Japan),UnitedStates(Nyse))");
    // Japan closes the inner calendar; the New York market is open.
    EXPECT_TRUE(nested.is_business_day(japan_only));
    EXPECT_FALSE(nested.is_business_day(christmas));
}

TEST(JointCalendar, OwnEditsAndMemberEdits) {
    // The edit is made before the calendar is joined and travels with the member: the joint
    // calendar closes that day while its own set of added holidays stays empty.
    Calendar uk{UnitedKingdom()};
    uk.add_holiday(open_day);
    Calendar together{*JointCalendar::make({Calendar(TARGET()), uk}, JointCalendarRule::JoinHolidays)};
    EXPECT_FALSE(together.is_business_day(open_day));
    EXPECT_TRUE(together.added_holidays().empty());

    const Date other = ymd(2024, 6, 5);
    // An edit on the joint calendar is recorded there and not passed on to the members, which the
    // loop below checks one by one.
    together.add_holiday(other);
    EXPECT_FALSE(together.is_business_day(other));
    EXPECT_EQ(together.added_holidays(), std::unordered_set{other});
    for (const auto& member : together.get_if<JointCalendar>()->members()) {
        SCOPED_TRACE(member.impl_name());
        EXPECT_FALSE(member.added_holidays().contains(other));
    }
    // Removing a date from the joint calendar opens it whatever the members say.
    together.remove_holiday(christmas);
    EXPECT_TRUE(together.is_business_day(christmas));
}

TEST(JointCalendar, HolidayListOmitsTheCombinedWeekend) {
    // 24 and 25 August 2024 are a weekend and Monday the 26th is the bank holiday. The null
    // calendar has no weekend, so the Saturday and Sunday count as weekend days because of the
    // other member.
    const Calendar holidays = joint("jointcalendar(joinholidays,nullcalendar,unitedkingdom(settlement))");
    EXPECT_EQ(holidays.holiday_list(ymd(2024, 8, 24), ymd(2024, 8, 27), false), std::vector{uk_only});
    EXPECT_EQ(holidays.holiday_list(ymd(2024, 8, 24), ymd(2024, 8, 27), true),
              (std::vector{ymd(2024, 8, 24), ymd(2024, 8, 25), uk_only}));
    EXPECT_EQ(holidays.business_day_list(ymd(2024, 8, 24), ymd(2024, 8, 27)), std::vector{ymd(2024, 8, 27)});
    // Under JoinBusinessDays a day is a weekend day only when it is one for
    // every member; the bank holiday is open on the weekends-only member.
    const Calendar business_days = joint("jointcalendar(joinbusinessdays,weekendsonly,unitedkingdom(settlement))");
    EXPECT_TRUE(business_days.holiday_list(ymd(2024, 8, 24), ymd(2024, 8, 27), false).empty());
    EXPECT_EQ(business_days.holiday_list(ymd(2024, 8, 24), ymd(2024, 8, 27), true),
              (std::vector{ymd(2024, 8, 24), ymd(2024, 8, 25)}));
}

TEST(JointCalendar, ParseFailures) {
    // The text handed to the parser and the message expected after the common prefix.
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Messages for joint forms quote the text in lower case. Spaces are kept, so " TARGET" is
    // looked up with its leading blank and not found. The opening parenthesis must be matched by
    // the very last character: in "target),japan)" it closes too early and the whole text is
    // rejected. Splitting respects nested parentheses, and the first failing member decides the
    // message, so a bad rule in a nested form is reported before the unknown "atlantis" after it.
    const Case cases[] = {
        {"jointcalendar(joinholidays,target)", "JointCalendar requires at least two calendars"},
        {"JointCalendar(JoinHolidays, TARGET, Japan)", "Invalid calendar:  target"},
        {"jointcalendar(joinholidays,target,japan", "Invalid joint calendar: jointcalendar(joinholidays,target,japan"},
        {"jointcalendar()", "Invalid joint calendar: jointcalendar()"},
        {"JointCalendar(", "Invalid joint calendar: jointcalendar("},
        {"jointcalendar(joinholidays,target),japan)", "Invalid joint calendar: jointcalendar(joinholidays,target),japan)"},
        {"jointcalendar(joinholidays,jointcalendar(joinholidays,target,japan)",
         "Invalid joint calendar: jointcalendar(joinholidays,jointcalendar(joinholidays,target,japan)"},
        {"JointCalendar(JoinAll,TARGET,Japan)", "Invalid joint calendar: jointcalendar(joinall,target,japan)"},
        {"jointcalendar(joinholidays,,target)", "Invalid calendar: "},
        {"jointcalendar(joinholidays,target,unitedstates)", "Invalid calendar: unitedstates"},
        // Nested forms fail with their own text, found in member order.
        {"jointcalendar(joinholidays,japan,jointcalendar(joinholidays,target,japan)(x))",
         "Invalid joint calendar: jointcalendar(joinholidays,target,japan)(x)"},
        {"jointcalendar(joinholidays,japan,jointcalendar(joinholidays,target,japan)x)",
         "Invalid joint calendar: jointcalendar(joinholidays,target,japan)x"},
        {"jointcalendar(joinholidays,japan,jointcalendar(joinall,target,japan),atlantis)",
         "Invalid joint calendar: jointcalendar(joinall,target,japan)"},
        {"jointcalendar(joinholidays,japan,jointcalendar(joinholidays,jointcalendar(joinholidays,atlantis,x),japan))",
         "Invalid calendar: atlantis"},
        {"jointcalendar(joinholidays,target,jointcalendar(joinholidays,target),atlantis)",
         "JointCalendar requires at least two calendars"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = Calendar::try_from(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().to_string(), fmt::format("Invalid value error: {}", c.message));
    }
}

// Joint calendars of TARGET nested `levels` deep.
std::string nested_name(std::size_t levels) {
    std::string name;
    // Each round opens one more level as the last member of the one before. Two levels give
    // "JointCalendar(JoinHolidays,TARGET,JointCalendar(JoinHolidays,TARGET,TARGET))", and zero
    // levels give plain "TARGET".
    for (std::size_t i = 0; i < levels; ++i) name += "JointCalendar(JoinHolidays,TARGET,";
    name += "TARGET";
    name.append(levels, ')');
    return name;
}

TEST(JointCalendar, NestingIsBoundedInNamesAndConstruction) {
    const std::string message = "Invalid value error: JointCalendar nesting exceeds 32 levels";
    // The limit itself is still allowed, so 32 levels must parse, name themselves and answer dates
    // like a shallow calendar.
    for (const std::size_t levels : {1u, 2u, 20u, 32u}) {
        SCOPED_TRACE(levels);
        const Calendar parsed = joint(nested_name(levels));
        EXPECT_EQ(parsed.impl_name(), nested_name(levels));
        EXPECT_EQ(parsed.get_if<JointCalendar>()->nesting(), levels);
        EXPECT_FALSE(parsed.is_business_day(christmas));
        EXPECT_TRUE(parsed.is_business_day(open_day));
    }
    // Refused when the too deep member is reached, ahead of later members' errors.
    for (const std::string& text :
         {nested_name(33), nested_name(12000), "JointCalendar(JoinHolidays," + nested_name(32) + ",atlantis)"}) {
        const auto deep = Calendar::try_from(text);
        ASSERT_FALSE(deep.has_value());
        EXPECT_EQ(deep.error().to_string(), message);
    }
    // A 12,000-level name with an unbalanced end fails on its own text.
    const std::string unbalanced = nested_name(12000).substr(1);
    EXPECT_EQ(Calendar::try_from(unbalanced).error().to_string(),
              fmt::format("Invalid value error: Invalid calendar: {}", unbalanced));
    // One extra closing parenthesis makes the form malformed. That is reported ahead of the depth,
    // and in lower case as for other joint forms.
    const std::string open = nested_name(12000) + ")";
    EXPECT_EQ(Calendar::try_from(open).error().to_string(),
              fmt::format("Invalid value error: Invalid joint calendar: {}", ascii_lower(open)));

    // Built from calendar values, the same bound holds, so every name reads back.
    Calendar deepest = joint(nested_name(32));
    // One level around a 32-level member makes 33, which is refused whichever rule joins them.
    const auto deeper = JointCalendar::make({deepest, Calendar(TARGET())}, JointCalendarRule::JoinBusinessDays);
    ASSERT_FALSE(deeper.has_value());
    EXPECT_EQ(deeper.error().to_string(), message);
    // Depth is one more than the deepest member, wherever it stands in the list: 31 + 1 = 32 is
    // just allowed.
    const auto beside = JointCalendar::make({Calendar(TARGET()), joint(nested_name(31))}, JointCalendarRule::JoinHolidays);
    ASSERT_TRUE(beside.has_value());
    EXPECT_EQ(beside->nesting(), 32u);
    EXPECT_EQ(joint(beside->impl_name()), Calendar(*beside));
}

}  // namespace
}  // namespace ravelind
