/*
 * Checks Date from construction through arithmetic, weekday lookup, text and JSON. Two ways of
 * failing are kept apart: advance, from_str and from_json return an error whose text is compared,
 * while from_ymd, the operators, date_ext::advance, nth_weekday and to_str throw an InternalFault
 * that fault_of turns into a string. Larger tests run a table of cases in a loop, with a trace
 * naming the failing row. Expected dates are built with ymd, so the other tests lean on the
 * construction checks.
 */
#include "time/date.hpp"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

// Throws on an impossible date, so a mistyped table row ends its test while the table is being
// built.
Date ymd(std::int32_t y, std::uint32_t m, std::uint32_t d) { return Date::from_ymd(y, m, d); }

// Runs f and gives back the text of the InternalFault it threw, or "no fault" if it returned
// normally. An exception of another type passes through and fails the test.
std::string fault_of(auto&& f) {
    try {
        f();
    } catch (const InternalFault& e) {
        return e.what();
    }
    return "no fault";
}

TEST(Date, ConstructionAndFields) {
    const Date d = ymd(2024, 2, 29);
    EXPECT_EQ(d.year(), 2024);
    EXPECT_EQ(d.month(), 2u);
    EXPECT_EQ(d.day(), 29u);
    EXPECT_EQ(d.days_in_month(), 29u);
    // 31 days of January plus 29 of February.
    EXPECT_EQ(d.day_of_year(), 60u);
    EXPECT_EQ(d.end_of_month(), d);
    EXPECT_EQ(d.weekday(), Weekday::Thursday);
    // The fault text prints month and day without zero padding, unlike to_string.
    EXPECT_EQ(fault_of([] { ymd(2023, 2, 29); }), "Invalid date: 2023-2-29");
    EXPECT_EQ(fault_of([] { ymd(2024, 13, 1); }), "Invalid date: 2024-13-1");
    EXPECT_EQ(fault_of([] { ymd(2024, 4, 0); }), "Invalid date: 2024-4-0");
    // One year past the last supported one, 262142.
    EXPECT_EQ(fault_of([] { ymd(262143, 1, 1); }), "Invalid date: 262143-1-1");
}

// The earliest date doubles as the empty value, so a default-constructed Date compares equal to it
// and sorts before the real dates.
TEST(Date, RangeEndsAndTheEmptyDate) {
    const Date first = ymd(-262143, 1, 1);
    const Date last = ymd(262142, 12, 31);
    EXPECT_EQ(first, Date::empty());
    EXPECT_TRUE(Date().is_empty());
    EXPECT_LT(first, last);
    EXPECT_EQ(last.day_of_year(), 365u);
    // Years -262143 to 262142 are 524286 years, as year 0 counts; they hold 191491529 days, and
    // the distance between first and last is one less.
    EXPECT_EQ(last - first, 191491528);
    // A day number past the end gives nullopt here, not a fault.
    EXPECT_EQ(Date::try_from_days(last.days() + 1), std::nullopt);
}

TEST(Date, DaysInMonthAndLeapYears) {
    // Century years are leap only when divisible by 400, hence 1900 against 2000. The same rule
    // runs on below zero: -4 is leap, -100 is not.
    const std::tuple<std::int32_t, std::uint32_t, std::uint32_t> cases[] = {
        {2023, 1, 31}, {2023, 2, 28}, {2024, 2, 29}, {1900, 2, 28}, {2000, 2, 29}, {2023, 4, 30},
        {2023, 6, 30}, {2023, 9, 30}, {2023, 11, 30}, {2023, 12, 31}, {-4, 2, 29}, {-100, 2, 28},
    };
    for (const auto& [y, m, n] : cases) {
        SCOPED_TRACE(fmt::format("{}-{}", y, m));
        EXPECT_EQ(ymd(y, m, 1).days_in_month(), n);
        EXPECT_EQ(ymd(y, m, 1).end_of_month(), ymd(y, m, n));
    }
}

TEST(Date, CalendarOrderHashAndDifference) {
    EXPECT_EQ(ymd(2024, 3, 1) - ymd(2024, 2, 1), 29);
    EXPECT_EQ(ymd(2024, 12, 31) - ymd(2024, 1, 1), 365);
    EXPECT_EQ(ymd(2024, 1, 1) - ymd(2024, 12, 31), -365);
    EXPECT_EQ(ymd(1970, 1, 1).days(), 0);
    EXPECT_EQ(ymd(0, 12, 31) - ymd(-1, 1, 1), 730);  // year -1 has 365 days, year 0 is leap
    EXPECT_LT(ymd(-1, 12, 31), ymd(0, 1, 1));
    EXPECT_LT(ymd(2023, 12, 31), ymd(2024, 1, 1));
    // Equal dates must also hash equally, or the repeated 1 January would be kept twice.
    std::unordered_set<Date> seen{ymd(2024, 1, 1), ymd(2024, 1, 1), ymd(2024, 1, 2)};
    EXPECT_EQ(seen.size(), 2u);
    std::set<Date> ordered{ymd(2025, 1, 1), ymd(2024, 6, 1), ymd(2024, 12, 31)};
    EXPECT_EQ(*ordered.begin(), ymd(2024, 6, 1));
}

// One move and its result; the same expected date must come from the three ways of advancing tried
// in the loop.
struct AdvanceCase {
    Date from;
    std::int32_t n;
    TimeUnit unit;
    Date expected;
};

TEST(Date, AdvanceClampsMonthEnds) {
    // Month and year moves keep the day if the target month has it and otherwise fall back to that
    // month's last day: 31 January plus one month is 29 February in 2024 but 28 February in 2023.
    // Weeks and days count exactly, so three weeks before 25 March is 4 March.
    const AdvanceCase cases[] = {
        {ymd(2023, 1, 31), 1, TimeUnit::Months, ymd(2023, 2, 28)},
        {ymd(2024, 1, 31), 1, TimeUnit::Months, ymd(2024, 2, 29)},
        {ymd(2024, 3, 31), -1, TimeUnit::Months, ymd(2024, 2, 29)},
        {ymd(2024, 2, 29), 12, TimeUnit::Months, ymd(2025, 2, 28)},
        {ymd(2024, 2, 29), 1, TimeUnit::Years, ymd(2025, 2, 28)},
        {ymd(2024, 2, 29), 4, TimeUnit::Years, ymd(2028, 2, 29)},
        {ymd(2024, 3, 25), -3, TimeUnit::Weeks, ymd(2024, 3, 4)},
        {ymd(2024, 3, 25), 10, TimeUnit::Days, ymd(2024, 4, 4)},
        {ymd(2024, 1, 15), -13, TimeUnit::Months, ymd(2022, 12, 15)},
        {ymd(2024, 3, 25), 0, TimeUnit::Years, ymd(2024, 3, 25)},
        {ymd(2024, 3, 25), 0, TimeUnit::Days, ymd(2024, 3, 25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.from, c.n, debug_name(c.unit)));
        EXPECT_EQ(c.from.advance(c.n, c.unit).value(), c.expected);
        // The stopping form moves the same way.
        EXPECT_EQ(c.from + Period(c.n, c.unit), c.expected);
        EXPECT_EQ(date_ext::advance(c.from, c.n, c.unit), c.expected);
    }
    // Subtracting a period clamps in the same way as advancing by a negative count.
    EXPECT_EQ(ymd(2024, 3, 31) - Period(1, TimeUnit::Months), ymd(2024, 2, 29));
}

TEST(Date, AdvanceReportsFailures) {
    const std::string empty = "Invalid value error: Cannot advance an empty date; supply a valid anchor date";
    const std::string range = "Invalid value error: Date advancement is outside the supported date range";
    // An empty start is refused even for a move of 0 days, with its own message. The large counts
    // guard against wrapping: 357913942 years are 4294967304 months, which would become 8 in 32
    // bits and look like a small valid move. INT32_MIN has no positive counterpart in 32 bits, so
    // it is tried for years and weeks.
    const std::tuple<Date, std::int32_t, TimeUnit, std::string> cases[] = {
        {Date::empty(), 0, TimeUnit::Days, empty},
        {Date::empty(), 5, TimeUnit::Years, empty},
        {ymd(2024, 1, 1), 357913942, TimeUnit::Years, range},
        {ymd(2024, 1, 1), 357913941, TimeUnit::Years, range},
        {ymd(2024, 1, 1), INT32_MIN, TimeUnit::Years, range},
        {ymd(2024, 1, 1), 613566757, TimeUnit::Weeks, range},  // 7m would wrap in 32 bits
        {ymd(2024, 1, 1), INT32_MIN, TimeUnit::Weeks, range},
        {ymd(2024, 1, 1), INT32_MAX, TimeUnit::Months, range},
        {ymd(262142, 12, 31), 1, TimeUnit::Days, range},
        // Landing on the earliest date is refused: it is the empty date.
        {ymd(-262143, 1, 2), -1, TimeUnit::Days, range},
        {ymd(-262143, 2, 1), -1, TimeUnit::Months, range},
    };
    for (const auto& [from, n, unit, message] : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", from, n, debug_name(unit)));
        auto r = from.advance(n, unit);
        // Ends the test here if the move succeeded, since there would be no error to read below.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), message);
    }
}

// The same kind of misuse through the stopping forms throws, with texts that differ from the
// returned errors above.
TEST(Date, StoppingArithmeticStopsOnMisuse) {
    EXPECT_EQ(fault_of([] { (void)date_ext::advance(ymd(2024, 1, 1), INT32_MIN, TimeUnit::Months); }),
              "valid month count");
    // 200000000 fits in 32 bits, but the 2400000000 months it stands for exceed INT32_MAX.
    EXPECT_EQ(fault_of([] { (void)date_ext::advance(ymd(2024, 1, 1), 200000000, TimeUnit::Years); }),
              "valid year count");
    // Only the presence of a fault is checked here, not its wording.
    EXPECT_NE(fault_of([] { (void)(ymd(262142, 12, 31) + std::int64_t{1}); }), "no fault");
    EXPECT_EQ(fault_of([] { (void)(ymd(2024, 1, 1) + (std::int64_t{1} << 62)); }), "valid day count");
    Date d = ymd(2024, 1, 30);
    d += 2;
    EXPECT_EQ(d, ymd(2024, 2, 1));
    d -= 1;
    EXPECT_EQ(d, ymd(2024, 1, 31));
}

TEST(Date, NthWeekday) {
    // 1 March 2024 is a Friday, so the Wednesdays fall on 6, 13 and 20.
    EXPECT_EQ(Date::nth_weekday(3, Weekday::Wednesday, 3, 2024), ymd(2024, 3, 20));
    // The first of the month counts when it already is the wanted weekday.
    EXPECT_EQ(Date::nth_weekday(1, Weekday::Sunday, 9, 2024), ymd(2024, 9, 1));
    EXPECT_EQ(Date::nth_weekday(4, Weekday::Thursday, 11, 2024), ymd(2024, 11, 28));
    EXPECT_EQ(Date::nth_weekday(1, Weekday::Monday, 1, 2024), ymd(2024, 1, 1));
    // February 2024 has four Mondays, the last on the 26th, so a fifth is a fault. A negative
    // ordinal and a bad month each give a different text.
    EXPECT_EQ(fault_of([] { Date::nth_weekday(5, Weekday::Monday, 2, 2024); }), "valid date for nth weekday");
    EXPECT_EQ(fault_of([] { Date::nth_weekday(-1, Weekday::Monday, 2, 2024); }), "valid day for nth weekday");
    EXPECT_EQ(fault_of([] { Date::nth_weekday(1, Weekday::Monday, 13, 2024); }), "Invalid date: 2024-13-1");
}

TEST(Date, TextForms) {
    EXPECT_EQ(ymd(2024, 3, 5).to_string(), "2024-03-05");
    EXPECT_EQ(fmt::format("{}", ymd(24, 3, 5)), "0024-03-05");
    EXPECT_EQ(ymd(2024, 3, 5).to_str("%d/%m/%Y"), "05/03/2024");
    // %e pads with a space, which is why two spaces stand before the 5.
    EXPECT_EQ(ymd(2024, 3, 5).to_str("%A %e %B %y, day %j, %a %b"), "Tuesday  5 March 24, day 065, Tue Mar");
    // %U counts weeks from the first Sunday and %W from the first Monday. 2024 began on a Monday,
    // so 5 March is in week 09 by one and 10 by the other.
    EXPECT_EQ(ymd(2024, 3, 5).to_str("%F|%D|%u|%w|%G-W%V|%U|%W|%%|%C"), "2024-03-05|03/05/24|2|2|2024-W10|09|10|%|20");
    EXPECT_EQ(ymd(2024, 3, 5).to_str("%-d.%-m.%Y"), "5.3.2024");
    // Years above 9999 carry a plus sign, and from_str reads that form back.
    EXPECT_EQ(ymd(10000, 1, 1).to_string(), "+10000-01-01");
    EXPECT_EQ(ymd(-1, 1, 1).to_string(), "-0001-01-01");
    // A date has no time of day, so time fields are refused like an unknown field or a lone
    // percent sign.
    EXPECT_EQ(fault_of([] { (void)ymd(2024, 3, 5).to_str("%H:%M"); }), "Invalid format string for a date: %H:%M");
    EXPECT_EQ(fault_of([] { (void)ymd(2024, 3, 5).to_str("%Q"); }), "Invalid format string for a date: %Q");
    EXPECT_EQ(fault_of([] { (void)ymd(2024, 3, 5).to_str("%"); }), "Invalid format string for a date: %");
}

// A text and format with either the date they give or the failure's message, stored without the
// "Date parsing error: " prefix that the loop adds.
struct ParseCase {
    std::string_view text;
    std::string_view format;
    std::optional<Date> expected;
    std::string_view message;  // when expected is empty
};

TEST(Date, ParsingUnderFormats) {
    // Unpadded numbers and lower-case month names are accepted. A year of more than four digits
    // needs its sign: 300000 without one fails on its characters, while +300000 is read and then
    // found out of range. Redundant fields must agree, so Mon is refused for a date that is a
    // Tuesday.
    const ParseCase cases[] = {
        {"2024-03-05", "%Y-%m-%d", ymd(2024, 3, 5), ""},
        {"2024-3-5", "%Y-%m-%d", ymd(2024, 3, 5), ""},
        {"05/03/2024", "%d/%m/%Y", ymd(2024, 3, 5), ""},
        {"5 Mar 2024", "%d %b %Y", ymd(2024, 3, 5), ""},
        {"5 march 2024", "%d %B %Y", ymd(2024, 3, 5), ""},
        {"2024-065", "%Y-%j", ymd(2024, 3, 5), ""},
        {"Tue 2024-03-05", "%a %Y-%m-%d", ymd(2024, 3, 5), ""},
        {"2024-W10-2", "%G-W%V-%u", ymd(2024, 3, 5), ""},
        {"240305", "%y%m%d", ymd(2024, 3, 5), ""},
        {"+10000-01-01", "%Y-%m-%d", ymd(10000, 1, 1), ""},
        {"-0001-12-31", "%Y-%m-%d", ymd(-1, 12, 31), ""},
        {"2024-13-01", "%Y-%m-%d", std::nullopt, "input is out of range"},
        {"2023-02-29", "%Y-%m-%d", std::nullopt, "input is out of range"},
        {"300000-01-01", "%Y-%m-%d", std::nullopt, "input contains invalid characters"},
        {"+300000-01-01", "%Y-%m-%d", std::nullopt, "input is out of range"},
        {"Mon 2024-03-05", "%a %Y-%m-%d", std::nullopt, "no possible date and time matching input"},
        {"2024-03", "%Y-%m", std::nullopt, "input is not enough for unique date and time"},
        {"2024/03/05", "%Y-%m-%d", std::nullopt, "input contains invalid characters"},
        {"2024-03-", "%Y-%m-%d", std::nullopt, "premature end of input"},
        {"", "%Y-%m-%d", std::nullopt, "premature end of input"},
        {"2024-03-05x", "%Y-%m-%d", std::nullopt, "trailing input"},
        {"2024-03-05", "%Y-%m-%Q", std::nullopt, "bad or unsupported format string"},
        {"2024-03-05", "%Y-%m-%", std::nullopt, "bad or unsupported format string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} under {}", c.text, c.format));
        auto d = Date::from_str(c.text, c.format);
        if (c.expected) {
            // Must stop the test on failure, because the next line dereferences the result.
            ASSERT_TRUE(d.has_value()) << d.error().to_string();
            EXPECT_EQ(*d, *c.expected);
        } else {
            ASSERT_FALSE(d.has_value()) << d->to_string();
            EXPECT_EQ(d.error().tag(), ErrorKind::DateParsing);
            EXPECT_EQ(d.error().to_string(), fmt::format("Date parsing error: {}", c.message));
        }
    }
}

TEST(Date, TextRoundTripsAcrossTheRange) {
    // Takes 20 dates from the earliest, the empty date itself, towards the last, so negative,
    // four-digit and plus-signed years go through both text and fields.
    for (std::int64_t days = Date::empty().days(); days < ymd(262142, 12, 31).days(); days += 9'999'991) {
        const Date d = *Date::try_from_days(days);
        SCOPED_TRACE(d.to_string());
        EXPECT_EQ(Date::from_str(d.to_string(), "%Y-%m-%d").value(), d);
        EXPECT_EQ(Date::from_ymd(d.year(), d.month(), d.day()), d);
    }
}

TEST(Date, RecordForm) {
    EXPECT_EQ(to_json(ymd(2024, 3, 5)), Json("2024-03-05"));
    EXPECT_EQ(from_json<Date>(Json("2024-03-05")).value(), ymd(2024, 3, 5));
    // A bad date keeps its parsing message, wrapped in the deserialization error.
    EXPECT_EQ(from_json<Date>(Json("2024-02-30")).error().to_string(),
              "Deserialization error: Date parsing error: input is out of range");
    // An absent optional is written as null and read back as absent.
    EXPECT_EQ(to_json(std::optional<Date>()), Json(nullptr));
    EXPECT_EQ(from_json<std::optional<Date>>(Json(nullptr)).value(), std::nullopt);
}

}  // namespace
}  // namespace ravelind
