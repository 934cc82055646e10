/*
 * Checks the Easter Monday computation and the holiday rows that are built on fixed dates,
 * weekdays and Easter offsets. Easter Monday is a day number within the year, so the tests compare
 * it with known dates and then turn it back into a date to check its weekday and range. Rows are
 * run through one table of row, date and expected answer, which covers how each observance moves a
 * weekend holiday. The last test shows that a row whose day does not exist in the asked year
 * throws instead of answering false.
 */
#include "time/calendars/holiday.hpp"

#include <gtest/gtest.h>

#include "date_printer.hpp"

namespace ravelind {
namespace {

Date ymd(std::int32_t y, std::uint32_t m, std::uint32_t d) { return Date::from_ymd(y, m, d); }

// The result counts from 1 January as day 1. In 2024, January to March have 31 + 29 + 31 = 91
// days, so 1 April is day 92; in 2025 they have 90, so 21 April is day 111.
TEST(EasterMonday, KnownYears) {
    EXPECT_EQ(easter_monday(2024), 92u);   // 1 April
    EXPECT_EQ(easter_monday(2025), 111u);  // 21 April
    EXPECT_EQ(easter_monday(2000), 115u);  // 24 April
    EXPECT_EQ(easter_monday(1), ymd(1, 4, 2).day_of_year());
    EXPECT_EQ(easter_monday(9999), ymd(9999, 3, 29).day_of_year());
    // Year 10000 is a leap year; Easter Sunday falls on 16 April.
    EXPECT_EQ(easter_monday(10000), 108u);
}

// Easter Sunday is a Sunday from 22 March to 25 April in every year, before
// year 1 and after 9999 as well.
TEST(EasterMonday, IsTheMondayAfterALateMarchOrAprilSundayInEveryYear) {
    // The list takes both ends of the supported range and the years around zero; the first loop
    // below adds 421 consecutive years, more than one 400-year leap cycle.
    std::vector<std::int32_t> years{Date::min_year, -100000, -401, -400, -1, 0, 1, 1582, 1583, 9999, 10000, 10001,
                                    123456, Date::max_year};
    for (std::int32_t y = 9990; y <= 10410; ++y) years.push_back(y);
    for (std::int32_t y = -50; y <= 50; ++y) years.push_back(y);
    for (const std::int32_t y : years) {
        SCOPED_TRACE(y);
        // Day numbers start at 1, so one is subtracted before adding to 1 January.
        const Date monday = ymd(y, 1, 1) + static_cast<std::int64_t>(easter_monday(y) - 1);
        EXPECT_EQ(monday.year(), y);
        EXPECT_EQ(monday.weekday(), Weekday::Monday);
        EXPECT_GE(monday - 1, ymd(y, 3, 22));
        EXPECT_LE(monday - 1, ymd(y, 4, 25));
    }
}

struct RowCase {
    Holiday row;
    Date date;
    bool named;
};

TEST(Holiday, ContainsByKindAndObservance) {
    using O = Observance;
    // Under NextMonday a Saturday moves two days and a Sunday one, and the original day still
    // matches. Easter offsets count from Easter Sunday, 31 March 2024, so 39 gives 9 May. The
    // Monday on or after 28 August 2024 is 2 September, so that search may cross a month end.
    const RowCase cases[] = {
        // 1 January 2022 is a Saturday, 1 January 2023 a Sunday.
        {Holiday::fixed(1, 1, O::NextMonday), ymd(2022, 1, 1), true},
        {Holiday::fixed(1, 1, O::NextMonday), ymd(2022, 1, 3), true},
        {Holiday::fixed(1, 1, O::NextMonday), ymd(2022, 1, 2), false},
        {Holiday::fixed(1, 1, O::NextMonday), ymd(2023, 1, 2), true},
        {Holiday::fixed(1, 1, O::NextMonday), ymd(2023, 1, 3), false},
        {Holiday::fixed(1, 1, O::SundayToMonday), ymd(2022, 1, 1), true},
        {Holiday::fixed(1, 1, O::SundayToMonday), ymd(2022, 1, 3), false},
        {Holiday::fixed(1, 1, O::SundayToMonday), ymd(2023, 1, 2), true},
        {Holiday::fixed(1, 1, O::TwoDaysLater), ymd(2022, 1, 3), true},
        {Holiday::fixed(1, 1, O::TwoDaysLater), ymd(2023, 1, 3), true},
        {Holiday::fixed(1, 1, O::TwoDaysLater), ymd(2023, 1, 2), false},
        {Holiday::fixed(1, 1, O::NoShift), ymd(2023, 1, 2), false},
        // A weekday holiday is not observed elsewhere.
        {Holiday::fixed(1, 1, O::NextMonday), ymd(2024, 1, 2), false},
        // Observance stays within the row's year: 31 December 2022 (a
        // Saturday) is not matched on 2 January 2023.
        {Holiday::fixed(12, 31, O::NextMonday), ymd(2023, 1, 2), false},
        {Holiday::fixed(12, 31, O::NextMonday), ymd(2022, 12, 31), true},
        // The first Friday on or after 19 June; in 2020 the 19th is a Friday.
        {Holiday::on_or_after(Weekday::Friday, 6, 19), ymd(2024, 6, 21), true},
        {Holiday::on_or_after(Weekday::Friday, 6, 19), ymd(2024, 6, 28), false},
        {Holiday::on_or_after(Weekday::Friday, 6, 19), ymd(2020, 6, 19), true},
        {Holiday::on_or_after(Weekday::Monday, 8, 28), ymd(2024, 9, 2), true},
        {Holiday::easter(-2), ymd(2024, 3, 29), true},
        {Holiday::easter(1), ymd(2024, 4, 1), true},
        {Holiday::easter(39), ymd(2024, 5, 9), true},
        {Holiday::easter(50), ymd(2024, 5, 20), true},
        {Holiday::easter(50), ymd(2024, 5, 19), false},
        {Holiday::easter(1), ymd(10000, 4, 17), true},
        {Holiday::easter(1), ymd(-1, 4, 19), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("kind {} parameter {} ({}, {}) on {}", static_cast<int>(c.row.kind), c.row.parameter,
                                 c.row.month_or_offset, c.row.day, c.date));
        EXPECT_EQ(c.row.contains(c.date), c.named);
    }
}

TEST(Holiday, RowOfADayMissingInTheYearStops) {
    // The date asked about is valid; it is the row's own 29 February that cannot be built for
    // 2023. FAIL is reached if nothing was thrown and ends the test there.
    try {
        (void)Holiday::fixed(2, 29).contains(ymd(2023, 3, 1));
        FAIL() << "expected a stop";
    } catch (const InternalFault& fault) {
        EXPECT_STREQ(fault.what(), "Invalid date: 2023-2-29");
    }
    EXPECT_TRUE(Holiday::fixed(2, 29).contains(ymd(2024, 2, 29)));
}

}  // namespace
}  // namespace ravelind
