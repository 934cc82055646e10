// Business days and holidays of every market calendar, one case per dated
// rule: the first and last years of each rule, substitute days and one-offs.

#include <gtest/gtest.h>

#include "date_printer.hpp"

#include "time/calendars/calendar.hpp"

namespace ravelind {
namespace {

// One row of a table: on this date the named calendar must be open or must be closed. Each market
// test fills an array of these and hands it to check(), which builds the calendar and the date and
// compares. Rows are brace-initialised by position, so a change in field order changes what each
// row means, and swapped month and day values would still compile.
struct DayCase {
    // Full name including the market in brackets, as Calendar::try_from() takes it. The view owns
    // nothing; the rows point it at string literals, which live as long as the program.
    std::string_view calendar;
    std::int32_t year;
    std::uint32_t month;
    std::uint32_t day;
    // True when the market is expected to be open. The rows write it as open or closed, the two
    // constants defined below check().
    bool business_day;
};

// Walks the rows in order. The span lets tests with tables of different lengths share one loop
// without copying the rows. The return type has to stay void, because ASSERT_TRUE leaves the
// function with a plain return.
void check(std::span<const DayCase> cases) {
    for (const auto& c : cases) {
        const Date date = Date::from_ymd(c.year, c.month, c.day);
        // The comparison below is a single source line shared by hundreds of rows, so without this
        // trace a failure would not say which row broke. The weekday is printed because many rules
        // depend on it. The trace lasts until the end of the loop body, so it never leaks into the
        // next row.
        SCOPED_TRACE(fmt::format("{} {} ({}) expected {}", c.calendar, date, debug_name(date.weekday()),
                                 c.business_day ? "business day" : "holiday"));
        const auto calendar = Calendar::try_from(c.calendar);
        // This has to be an ASSERT, as the next line dereferences the result. An unknown name
        // therefore ends check() at that row and leaves the later rows untested, whereas a wrong
        // answer from is_business_day() is only recorded and the loop goes on.
        ASSERT_TRUE(calendar.has_value());
        EXPECT_EQ(calendar->is_business_day(date), c.business_day);
    }
}

// These names keep the tables readable in place of bare true and false. Inside this namespace,
// open hides a global function of that name, such as the POSIX one.
constexpr bool open = true;
constexpr bool closed = false;

// The same date is often given for several calendars, to pin where they differ. 4 July 2020 was a
// Saturday: Settlement closes on Friday 3 July, while FederalReserve and Nerc stay open. Christmas
// 2021, also a Saturday, closes Settlement, GovernmentBond and Nyse on Friday 24 December, but not
// FederalReserve or Nerc.
TEST(MarketCalendars, UnitedStates) {
    // Rule changes are held by rows on both sides. Washington's Birthday was 22 February, a Sunday
    // in 1970, so Monday the 23rd is closed and the 16th open; from 1971 it is the third Monday,
    // so the 15th is closed and the 22nd open. Veterans Day does the same for Sofr: 27 October
    // 1975 and 24 October 1977 are closed as fourth Mondays, 23 October 1978 is open again, and 12
    // November 1979 stands in for a Sunday the 11th.
    const DayCase cases[] = {
        // The federal holidays: a Saturday one is observed on the Friday
        // before (by Settlement and LiborImpact), a Sunday one on the Monday after.
        {"UnitedStates(Settlement)", 2024, 1, 1, closed},
        {"UnitedStates(Settlement)", 2024, 3, 29, open},
        {"UnitedStates(Settlement)", 2024, 9, 2, closed},
        {"UnitedStates(Settlement)", 2024, 7, 4, closed},
        {"UnitedStates(Settlement)", 2024, 11, 28, closed},
        {"UnitedStates(Settlement)", 2021, 12, 24, closed},
        {"UnitedStates(Settlement)", 2022, 12, 26, closed},
        {"UnitedStates(Settlement)", 2021, 7, 5, closed},
        {"UnitedStates(Settlement)", 2020, 7, 3, closed},
        {"UnitedStates(Settlement)", 1970, 2, 23, closed},
        {"UnitedStates(Settlement)", 1970, 2, 16, open},
        {"UnitedStates(Settlement)", 1971, 2, 15, closed},
        {"UnitedStates(Settlement)", 1971, 2, 22, open},
        {"UnitedStates(Settlement)", 1970, 5, 29, closed},
        {"UnitedStates(Settlement)", 1970, 5, 25, open},
        {"UnitedStates(Settlement)", 1971, 5, 31, closed},
        {"UnitedStates(Settlement)", 2021, 12, 31, closed},  // New Year's Day 2022 on a Saturday
        {"UnitedStates(Settlement)", 2021, 6, 18, closed},   // Juneteenth from 2021, on a Saturday
        {"UnitedStates(Settlement)", 2020, 6, 19, open},
        {"UnitedStates(Settlement)", 2023, 11, 10, closed},  // Veterans Day on a Saturday
        {"UnitedStates(Settlement)", 1975, 10, 27, closed},
        {"UnitedStates(Settlement)", 2012, 10, 30, open},
        {"UnitedStates(LiborImpact)", 2024, 1, 15, closed},
        {"UnitedStates(LiborImpact)", 2021, 12, 31, closed},
        // The Federal Reserve stays open on the Friday before a Saturday holiday.
        {"UnitedStates(FederalReserve)", 2024, 12, 25, closed},
        {"UnitedStates(FederalReserve)", 2021, 12, 24, open},
        {"UnitedStates(FederalReserve)", 2021, 12, 31, open},
        {"UnitedStates(FederalReserve)", 2021, 6, 18, open},
        {"UnitedStates(FederalReserve)", 2020, 7, 3, open},
        {"UnitedStates(FederalReserve)", 2023, 11, 10, open},
        {"UnitedStates(FederalReserve)", 2021, 7, 5, closed},
        {"UnitedStates(FederalReserve)", 2023, 1, 2, closed},
        // The bond market: no New Year's Day in December, no Friday for a
        // Saturday Veterans Day, Juneteenth from 2022.
        {"UnitedStates(GovernmentBond)", 2021, 12, 31, open},
        {"UnitedStates(GovernmentBond)", 2023, 11, 10, open},
        {"UnitedStates(GovernmentBond)", 2021, 6, 18, open},
        {"UnitedStates(GovernmentBond)", 2027, 6, 18, closed},
        {"UnitedStates(GovernmentBond)", 2021, 12, 24, closed},
        {"UnitedStates(GovernmentBond)", 2018, 12, 5, closed},
        // The exchange: Martin Luther King Day from 1998, Juneteenth from
        // 2022, its own closings from 2001.
        {"UnitedStates(Nyse)", 1997, 1, 20, open},
        {"UnitedStates(Nyse)", 1998, 1, 19, closed},
        {"UnitedStates(Nyse)", 2024, 1, 1, closed},
        {"UnitedStates(Nyse)", 2021, 12, 31, open},
        {"UnitedStates(Nyse)", 2021, 12, 24, closed},
        {"UnitedStates(Nyse)", 2021, 6, 18, open},
        {"UnitedStates(Nyse)", 2027, 6, 18, closed},
        {"UnitedStates(Nyse)", 2023, 11, 10, open},
        {"UnitedStates(Nyse)", 2001, 9, 11, closed},
        {"UnitedStates(Nyse)", 2001, 9, 14, closed},
        {"UnitedStates(Nyse)", 2001, 9, 17, open},
        {"UnitedStates(Nyse)", 2007, 1, 2, closed},
        {"UnitedStates(Nyse)", 2018, 12, 5, closed},
        // The electricity market: Sunday holidays on the Monday after only.
        {"UnitedStates(Nerc)", 2021, 12, 24, open},
        {"UnitedStates(Nerc)", 2020, 7, 3, open},
        {"UnitedStates(Nerc)", 2021, 7, 5, closed},
        {"UnitedStates(Nerc)", 2023, 1, 2, closed},
        {"UnitedStates(Nerc)", 1970, 5, 29, open},
        // Sofr.
        {"UnitedStates(Sofr)", 2024, 1, 1, closed},
        {"UnitedStates(Sofr)", 2023, 1, 2, closed},
        {"UnitedStates(Sofr)", 2021, 12, 31, open},
        {"UnitedStates(Sofr)", 1982, 1, 18, open},
        {"UnitedStates(Sofr)", 1983, 1, 17, closed},
        {"UnitedStates(Sofr)", 2024, 3, 29, closed},
        {"UnitedStates(Sofr)", 2021, 6, 18, open},
        {"UnitedStates(Sofr)", 2022, 6, 20, closed},
        {"UnitedStates(Sofr)", 2026, 6, 19, closed},
        {"UnitedStates(Sofr)", 2027, 6, 18, closed},
        {"UnitedStates(Sofr)", 2024, 9, 2, closed},
        {"UnitedStates(Sofr)", 1970, 10, 12, open},
        {"UnitedStates(Sofr)", 1971, 10, 11, closed},
        {"UnitedStates(Sofr)", 1975, 10, 27, closed},
        {"UnitedStates(Sofr)", 1975, 11, 11, open},
        {"UnitedStates(Sofr)", 1977, 10, 24, closed},
        {"UnitedStates(Sofr)", 1978, 10, 23, open},
        {"UnitedStates(Sofr)", 1970, 11, 11, closed},
        {"UnitedStates(Sofr)", 1978, 11, 10, open},
        {"UnitedStates(Sofr)", 1979, 11, 12, closed},
        {"UnitedStates(Sofr)", 2018, 11, 12, closed},
        {"UnitedStates(Sofr)", 2023, 11, 10, open},
        {"UnitedStates(Sofr)", 2004, 6, 11, closed},
        {"UnitedStates(Sofr)", 2012, 10, 30, closed},
        {"UnitedStates(Sofr)", 2018, 12, 5, closed},
    };
    check(cases);
}

// Every weekday holiday of a year, as the markets published them.
struct YearCase {
    // Calendars that must give exactly the same list for the year, so that a shared list is
    // written once.
    std::vector<std::string_view> calendars;
    std::int32_t year;
    // Must be in ascending order and without Saturdays or Sundays, because the test compares it
    // element by element with what holiday_list() returns.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> holidays;  // month, day
};

// The single-day tables notice only the dates they name. This test compares whole years, so an
// unexpected extra closing fails as surely as a missing one.
TEST(MarketCalendars, UnitedStatesYears) {
    // These two also observe a Saturday holiday on the Friday before, even across the year end:
    // Saturday 1 January 2005 puts 31 December in their list for 2004.
    const std::vector<std::string_view> federal{"UnitedStates(Settlement)", "UnitedStates(LiborImpact)"};
    // Kept apart from the federal group because of 2004 alone: its list lacks 24 and 31 December,
    // the Fridays before two Saturday holidays. In the other three years the two groups have
    // identical lists.
    const std::vector<std::string_view> fed{"UnitedStates(FederalReserve)"};
    // Compared with the federal group, these add Good Friday, such as 9 April 2004, and one-off
    // closings, such as 11 June 2004 and 30 October 2012, but do not close on 31 December 2004.
    const std::vector<std::string_view> bond{"UnitedStates(GovernmentBond)", "UnitedStates(Sofr)"};
    // Has Good Friday like the bond group but neither the October holiday nor Veterans Day, so 11
    // October and 11 November are missing in 2004. Hurricane Sandy closes it for two days, 29 and
    // 30 October 2012, against one for the bond group.
    const std::vector<std::string_view> nyse{"UnitedStates(Nyse)"};
    // Six holidays at most. A Saturday one is lost rather than moved, which leaves five in 2004,
    // when Christmas was a Saturday, and five in 2022, when New Year's Day was.
    const std::vector<std::string_view> nerc{"UnitedStates(Nerc)"};
    const YearCase cases[] = {
        // 2004: Independence Day on a Sunday, Christmas and the next New
        // Year's Day on Saturdays; President Reagan's funeral on 11 June.
        {federal, 2004, {{1, 1}, {1, 19}, {2, 16}, {5, 31}, {7, 5}, {9, 6}, {10, 11}, {11, 11}, {11, 25}, {12, 24}, {12, 31}}},
        {fed, 2004, {{1, 1}, {1, 19}, {2, 16}, {5, 31}, {7, 5}, {9, 6}, {10, 11}, {11, 11}, {11, 25}}},
        {bond, 2004,
         {{1, 1}, {1, 19}, {2, 16}, {4, 9}, {5, 31}, {6, 11}, {7, 5}, {9, 6}, {10, 11}, {11, 11}, {11, 25}, {12, 24}}},
        {nyse, 2004, {{1, 1}, {1, 19}, {2, 16}, {4, 9}, {5, 31}, {6, 11}, {7, 5}, {9, 6}, {11, 25}, {12, 24}}},
        {nerc, 2004, {{1, 1}, {5, 31}, {7, 5}, {9, 6}, {11, 25}}},
        // 2012: New Year's Day and Veterans Day on Sundays; Hurricane Sandy.
        {federal, 2012, {{1, 2}, {1, 16}, {2, 20}, {5, 28}, {7, 4}, {9, 3}, {10, 8}, {11, 12}, {11, 22}, {12, 25}}},
        {fed, 2012, {{1, 2}, {1, 16}, {2, 20}, {5, 28}, {7, 4}, {9, 3}, {10, 8}, {11, 12}, {11, 22}, {12, 25}}},
        {bond, 2012,
         {{1, 2}, {1, 16}, {2, 20}, {4, 6}, {5, 28}, {7, 4}, {9, 3}, {10, 8}, {10, 30}, {11, 12}, {11, 22}, {12, 25}}},
        {nyse, 2012, {{1, 2}, {1, 16}, {2, 20}, {4, 6}, {5, 28}, {7, 4}, {9, 3}, {10, 29}, {10, 30}, {11, 22}, {12, 25}}},
        {nerc, 2012, {{1, 2}, {5, 28}, {7, 4}, {9, 3}, {11, 22}, {12, 25}}},
        // 2022: New Year's Day on a Saturday (observed in 2021 or not at all),
        // Juneteenth and Christmas on Sundays.
        {federal, 2022, {{1, 17}, {2, 21}, {5, 30}, {6, 20}, {7, 4}, {9, 5}, {10, 10}, {11, 11}, {11, 24}, {12, 26}}},
        {fed, 2022, {{1, 17}, {2, 21}, {5, 30}, {6, 20}, {7, 4}, {9, 5}, {10, 10}, {11, 11}, {11, 24}, {12, 26}}},
        {bond, 2022,
         {{1, 17}, {2, 21}, {4, 15}, {5, 30}, {6, 20}, {7, 4}, {9, 5}, {10, 10}, {11, 11}, {11, 24}, {12, 26}}},
        {nyse, 2022, {{1, 17}, {2, 21}, {4, 15}, {5, 30}, {6, 20}, {7, 4}, {9, 5}, {11, 24}, {12, 26}}},
        {nerc, 2022, {{5, 30}, {7, 4}, {9, 5}, {11, 24}, {12, 26}}},
        // 2025: every holiday on a weekday; the exchange closed for President
        // Carter's funeral on 9 January.
        {federal, 2025, {{1, 1}, {1, 20}, {2, 17}, {5, 26}, {6, 19}, {7, 4}, {9, 1}, {10, 13}, {11, 11}, {11, 27}, {12, 25}}},
        {fed, 2025, {{1, 1}, {1, 20}, {2, 17}, {5, 26}, {6, 19}, {7, 4}, {9, 1}, {10, 13}, {11, 11}, {11, 27}, {12, 25}}},
        {bond, 2025,
         {{1, 1}, {1, 20}, {2, 17}, {4, 18}, {5, 26}, {6, 19}, {7, 4}, {9, 1}, {10, 13}, {11, 11}, {11, 27}, {12, 25}}},
        {nyse, 2025, {{1, 1}, {1, 9}, {1, 20}, {2, 17}, {4, 18}, {5, 26}, {6, 19}, {7, 4}, {9, 1}, {11, 27}, {12, 25}}},
        {nerc, 2025, {{1, 1}, {5, 26}, {7, 4}, {9, 1}, {11, 27}, {12, 25}}},
    };
    for (const YearCase& c : cases) {
        std::vector<Date> expected;
        // The dates keep the order of the row, and the list is built once and reused for each
        // calendar of the group.
        for (const auto& [month, day] : c.holidays) expected.push_back(Date::from_ymd(c.year, month, day));
        for (std::string_view name : c.calendars) {
            SCOPED_TRACE(fmt::format("{} {}", name, c.year));
            const auto calendar = Calendar::try_from(name);
            // In the test body itself, so an unknown name stops the whole test, including the
            // years still to come.
            ASSERT_TRUE(calendar.has_value());
            // Both ends of the range count: 1 January and 31 December 2004 are each in an expected
            // list. With false as the last argument no weekend holiday may appear, so Saturday 1
            // January 2022 is in none of the lists. Vector equality checks length and order as
            // well as the dates.
            EXPECT_EQ(calendar->holiday_list(Date::from_ymd(c.year, 1, 1), Date::from_ymd(c.year, 12, 31), false),
                      expected);
        }
    }
}

// Settlement and TSX part on 11 November and 30 September, which close only Settlement, the latter
// from 2021. Substitutes can run to two days: Christmas 2021 was a Saturday and Boxing Day a
// Sunday, so Monday 27 and Tuesday 28 December are both closed. The third Monday of February is
// still open in 2007 and closed from 2008.
TEST(MarketCalendars, Canada) {
    const DayCase cases[] = {
        {"Canada(Settlement)", 2024, 11, 11, closed},
        {"Canada(TSX)", 2024, 11, 11, open},
        {"Canada(Settlement)", 2021, 9, 30, closed},
        {"Canada(TSX)", 2021, 9, 30, open},
        {"Canada(Settlement)", 2020, 9, 30, open},
        {"Canada(Settlement)", 2007, 2, 19, open},
        {"Canada(Settlement)", 2008, 2, 18, closed},
        {"Canada(Settlement)", 2021, 12, 27, closed},
        {"Canada(Settlement)", 2021, 12, 28, closed},
        {"Canada(Settlement)", 2022, 1, 3, closed},
        {"Canada(Settlement)", 2022, 12, 27, closed},
        {"Canada(TSX)", 2024, 5, 20, closed},
        {"Canada(TSX)", 2024, 5, 27, open},
        {"Canada(TSX)", 2024, 3, 29, closed},
        {"Canada(TSX)", 2024, 7, 1, closed},
        {"Canada(TSX)", 2024, 8, 5, closed},
        {"Canada(TSX)", 2024, 9, 2, closed},
        {"Canada(TSX)", 2024, 10, 14, closed},
        {"Canada(Settlement)", 2023, 11, 13, closed},
    };
    check(cases);
}

// Carnival and Corpus Christi are counted from Easter. For Easter on 31 March 2024, 48 and 47 days
// before give 12 and 13 February, closed, with Wednesday the 14th open again, and 60 days after
// gives 30 May. 20 November closes the exchange from 2007, but Settlement is still open on it in
// 2023 and closed in 2024. Only the exchange closes on the last business day of the year, which is
// Friday the 29th in 2023.
TEST(MarketCalendars, Brazil) {
    const DayCase cases[] = {
        {"Brazil(Settlement)", 2024, 2, 12, closed},
        {"Brazil(Settlement)", 2024, 2, 13, closed},
        {"Brazil(Settlement)", 2024, 2, 14, open},
        {"Brazil(Settlement)", 2024, 5, 30, closed},
        {"Brazil(Settlement)", 2024, 3, 29, closed},
        {"Brazil(Settlement)", 2023, 11, 20, open},
        {"Brazil(Exchange)", 2023, 11, 20, closed},
        {"Brazil(Settlement)", 2024, 11, 20, closed},
        {"Brazil(Exchange)", 2024, 11, 20, closed},
        {"Brazil(Exchange)", 2006, 11, 20, open},
        {"Brazil(Exchange)", 2007, 11, 20, closed},
        {"Brazil(Exchange)", 2023, 12, 29, closed},
        {"Brazil(Settlement)", 2023, 12, 29, open},
        {"Brazil(Exchange)", 2022, 12, 30, closed},
        {"Brazil(Exchange)", 2024, 1, 25, closed},
        {"Brazil(Settlement)", 2024, 1, 25, open},
        {"Brazil(Exchange)", 2024, 7, 9, closed},
        {"Brazil(Exchange)", 2024, 12, 24, closed},
        {"Brazil(Exchange)", 2024, 12, 31, closed},
        {"Brazil(Settlement)", 2024, 12, 31, open},
        {"Brazil(Settlement)", 2021, 11, 15, closed},
    };
    check(cases);
}

// Several holidays move with the weekday. 29 June 2023 was a Thursday and is kept on Monday the
// 26th; in 2018 it was a Friday and moves on to Monday 2 July. 31 October goes to a Friday: back
// to the 27th from a Tuesday in 2023, forward to 2 November from a Wednesday in 2018. In 2024 it
// was a Thursday and stays put.
TEST(MarketCalendars, Chile) {
    // 17 September is closed only as a bridge day, and the two kinds start in different years: as
    // a Monday it is open in 2001 and closed in 2007, as a Friday open in 2010 and closed in 2021.
    // In 2024 it was a Tuesday and stays open.
    const DayCase cases[] = {
        {"Chile(SSE)", 2024, 2, 29, open},
        {"Chile(SSE)", 2017, 1, 2, closed},
        {"Chile(SSE)", 2012, 1, 2, open},
        {"Chile(SSE)", 2024, 3, 29, closed},
        {"Chile(SSE)", 2020, 6, 22, open},
        {"Chile(SSE)", 2021, 6, 21, closed},
        {"Chile(SSE)", 2023, 6, 26, closed},
        {"Chile(SSE)", 2024, 7, 2, open},
        {"Chile(SSE)", 2018, 7, 2, closed},
        {"Chile(SSE)", 2024, 7, 16, closed},
        {"Chile(SSE)", 2001, 9, 17, open},
        {"Chile(SSE)", 2007, 9, 17, closed},
        {"Chile(SSE)", 2018, 9, 17, closed},
        {"Chile(SSE)", 2010, 9, 17, open},
        {"Chile(SSE)", 2021, 9, 17, closed},
        {"Chile(SSE)", 2024, 9, 17, open},
        {"Chile(SSE)", 2002, 9, 20, open},
        {"Chile(SSE)", 2013, 9, 20, closed},
        {"Chile(SSE)", 2024, 9, 20, closed},
        {"Chile(SSE)", 2023, 10, 9, closed},
        {"Chile(SSE)", 2024, 10, 10, open},
        {"Chile(SSE)", 2021, 10, 11, closed},
        {"Chile(SSE)", 2007, 10, 31, open},
        {"Chile(SSE)", 2008, 10, 31, closed},
        {"Chile(SSE)", 2023, 10, 31, open},
        {"Chile(SSE)", 2023, 10, 27, closed},
        {"Chile(SSE)", 2018, 10, 31, open},
        {"Chile(SSE)", 2018, 11, 2, closed},
        {"Chile(SSE)", 2024, 10, 31, closed},
        {"Chile(SSE)", 2024, 12, 31, closed},
    };
    check(cases);
}

// Monday 2 January 2023 follows a Sunday New Year's Day and separates the calendars: the United
// Kingdom closes for the substitute, Switzerland closes because 2 January is a holiday of its own,
// and TARGET, Sweden, Denmark and Norway stay open.
TEST(MarketCalendars, European) {
    // Moved holidays need two rows, the usual day open and the new one closed. The British May
    // holiday went from 4 to 8 May in 2020, and the spring one from 30 May to 2 June in 2022, with
    // 3 June added. Sweden exchanged Whit Monday for 6 June in 2005, so 31 May 2004 is closed but
    // 16 May 2005 open. Denmark's fourth Friday after Easter is closed on 5 May 2023 and open on
    // 26 April 2024.
    const DayCase cases[] = {
        {"TARGET", 1998, 12, 31, closed},
        {"TARGET", 1999, 12, 31, closed},
        {"TARGET", 2001, 12, 31, closed},
        {"TARGET", 2002, 12, 31, open},
        {"TARGET", 1998, 5, 1, open},
        {"TARGET", 1997, 12, 26, open},
        {"TARGET", 1999, 4, 2, open},
        {"TARGET", 2000, 5, 1, closed},
        {"TARGET", 2000, 4, 21, closed},
        {"TARGET", 2000, 4, 24, closed},
        {"TARGET", 2000, 12, 26, closed},
        {"TARGET", 2023, 1, 2, open},
        {"UnitedKingdom(Settlement)", 2020, 5, 8, closed},
        {"UnitedKingdom(Settlement)", 2020, 5, 4, open},
        {"UnitedKingdom(Settlement)", 1995, 5, 8, closed},
        {"UnitedKingdom(Settlement)", 1995, 5, 1, open},
        {"UnitedKingdom(Settlement)", 1994, 5, 2, closed},
        {"UnitedKingdom(Settlement)", 1996, 5, 6, closed},
        {"UnitedKingdom(Settlement)", 2019, 5, 6, closed},
        {"UnitedKingdom(Settlement)", 2021, 5, 3, closed},
        {"UnitedKingdom(Settlement)", 2001, 5, 28, closed},
        {"UnitedKingdom(Settlement)", 2002, 5, 27, open},
        {"UnitedKingdom(Settlement)", 2002, 6, 3, closed},
        {"UnitedKingdom(Settlement)", 2002, 6, 4, closed},
        {"UnitedKingdom(Settlement)", 2003, 5, 26, closed},
        {"UnitedKingdom(Settlement)", 2011, 5, 30, closed},
        {"UnitedKingdom(Settlement)", 2012, 5, 28, open},
        {"UnitedKingdom(Settlement)", 2012, 6, 4, closed},
        {"UnitedKingdom(Settlement)", 2012, 6, 5, closed},
        {"UnitedKingdom(Settlement)", 2013, 5, 27, closed},
        {"UnitedKingdom(Settlement)", 2021, 5, 31, closed},
        {"UnitedKingdom(Settlement)", 2022, 5, 30, open},
        {"UnitedKingdom(Settlement)", 2022, 6, 2, closed},
        {"UnitedKingdom(Settlement)", 2022, 6, 3, closed},
        {"UnitedKingdom(Settlement)", 2023, 5, 29, closed},
        {"UnitedKingdom(Settlement)", 2024, 8, 26, closed},
        {"UnitedKingdom(Settlement)", 2024, 4, 1, closed},
        {"UnitedKingdom(Settlement)", 2021, 12, 27, closed},
        {"UnitedKingdom(Settlement)", 2021, 12, 28, closed},
        {"UnitedKingdom(Settlement)", 2022, 12, 27, closed},
        {"UnitedKingdom(Settlement)", 2020, 12, 28, closed},
        {"UnitedKingdom(Settlement)", 2023, 1, 2, closed},
        {"UnitedKingdom(Settlement)", 2017, 1, 2, closed},
        {"UnitedKingdom(Settlement)", 2022, 1, 3, closed},
        {"UnitedKingdom(Settlement)", 1999, 12, 31, closed},
        {"UnitedKingdom(Settlement)", 2011, 4, 29, closed},
        {"UnitedKingdom(Settlement)", 2022, 9, 19, closed},
        {"UnitedKingdom(Settlement)", 2023, 5, 8, closed},
        {"Switzerland", 2024, 1, 2, closed},
        {"Switzerland", 2023, 1, 2, closed},
        {"Switzerland", 2024, 8, 1, closed},
        {"Switzerland", 2024, 5, 9, closed},
        {"Switzerland", 2024, 5, 20, closed},
        {"Switzerland", 2024, 12, 24, open},
        {"Sweden", 2004, 5, 31, closed},
        {"Sweden", 2004, 6, 7, open},
        {"Sweden", 2005, 5, 16, open},
        {"Sweden", 2005, 6, 6, closed},
        {"Sweden", 2024, 6, 21, closed},
        {"Sweden", 2025, 1, 6, closed},
        {"Sweden", 2024, 12, 31, closed},
        {"Sweden", 2023, 1, 2, open},
        {"Denmark", 2023, 5, 5, closed},
        {"Denmark", 2024, 4, 26, open},
        {"Denmark", 2008, 5, 2, open},
        {"Denmark", 2009, 5, 22, closed},
        {"Denmark", 2024, 5, 10, closed},
        {"Denmark", 2024, 6, 5, closed},
        {"Denmark", 2024, 3, 28, closed},
        {"Denmark", 2023, 1, 2, open},
        {"Norway", 2001, 12, 24, open},
        {"Norway", 2002, 12, 24, closed},
        {"Norway", 2024, 5, 17, closed},
        {"Norway", 2024, 3, 28, closed},
        {"Norway", 2024, 5, 20, closed},
        {"Norway", 2023, 1, 2, open},
    };
    check(cases);
}

// Two rules derive holidays from others. A day between two holidays becomes one: 1 May 2019 was a
// one-off, which closes 30 April and 2 May as well. A Sunday holiday passes to the next day that
// is not already a holiday: 4 May 2008 was a Sunday and the 5th a holiday, so Tuesday the 6th is
// closed. The second rule did not yet hold in 1967, when Monday 16 January is open.
TEST(MarketCalendars, Japan) {
    // For 2020 and 2021 some holidays were shifted, so the usual days must be open: 20 July 2020
    // is open while the 23rd and 24th are closed. The New Year closing of 2 January does not
    // depend on the national holidays, which is why it is closed in 1948 although 29 April of that
    // year is open.
    const DayCase cases[] = {
        {"Japan", 2019, 4, 30, closed},
        {"Japan", 2019, 5, 2, closed},
        {"Japan", 2009, 9, 22, closed},
        {"Japan", 2008, 5, 6, closed},
        {"Japan", 2024, 9, 23, closed},
        {"Japan", 2021, 8, 9, closed},
        {"Japan", 1973, 4, 30, closed},
        {"Japan", 2018, 12, 24, closed},
        {"Japan", 1967, 1, 16, open},
        {"Japan", 1984, 5, 4, open},
        {"Japan", 1988, 5, 4, closed},
        {"Japan", 2007, 5, 4, closed},
        {"Japan", 2020, 7, 23, closed},
        {"Japan", 2020, 7, 24, closed},
        {"Japan", 2020, 7, 20, open},
        {"Japan", 2021, 7, 22, closed},
        {"Japan", 2021, 7, 19, open},
        {"Japan", 2022, 7, 18, closed},
        {"Japan", 2003, 7, 21, closed},
        {"Japan", 2001, 7, 20, closed},
        {"Japan", 1995, 7, 20, open},
        {"Japan", 2015, 8, 11, open},
        {"Japan", 2016, 8, 11, closed},
        {"Japan", 2020, 8, 10, closed},
        {"Japan", 2020, 8, 11, open},
        {"Japan", 2020, 10, 12, open},
        {"Japan", 2019, 10, 14, closed},
        {"Japan", 2019, 10, 22, closed},
        {"Japan", 2022, 10, 10, closed},
        {"Japan", 1999, 10, 11, closed},
        {"Japan", 1966, 10, 10, closed},
        {"Japan", 1965, 10, 11, open},
        {"Japan", 2002, 9, 16, closed},
        {"Japan", 2003, 9, 15, closed},
        {"Japan", 2019, 12, 23, open},
        {"Japan", 2016, 12, 23, closed},
        {"Japan", 2020, 2, 24, closed},
        {"Japan", 1966, 2, 11, open},
        {"Japan", 1969, 2, 11, closed},
        {"Japan", 1989, 2, 24, closed},
        {"Japan", 1959, 4, 10, closed},
        {"Japan", 1993, 6, 9, closed},
        {"Japan", 1990, 11, 12, closed},
        {"Japan", 2019, 5, 1, closed},
        {"Japan", 1999, 1, 15, closed},
        {"Japan", 2000, 1, 10, closed},
        {"Japan", 2024, 1, 2, closed},
        {"Japan", 2024, 1, 3, closed},
        {"Japan", 2024, 12, 31, closed},
        {"Japan", 1948, 1, 2, closed},
        {"Japan", 1948, 4, 29, open},
        {"Japan", 2024, 3, 20, closed},
        {"Japan", 2024, 3, 21, open},
        {"Japan", 1979, 3, 21, closed},
        {"Japan", 1979, 9, 24, closed},
    };
    check(cases);
}

// China(IB) can be open at a weekend to make up for a long holiday: Sunday 4 February 2024 is a
// business day there but not for China(SSE). The two also differ on weekdays, as on Friday 9
// February 2024.
TEST(MarketCalendars, ChinaAndSouthKorea) {
    // The far years are pinned too: for China, 1 January 2030 is closed but Friday 1 October 2027
    // open, so adding closings for 2027 means revisiting that row. In South Korea 17 July is
    // closed in 2003, open in 2024 and closed again in 2051. KRX alone closes on the last business
    // day of the year, Friday 29 December in 2051, as the 31st is a Sunday.
    const DayCase cases[] = {
        {"China(IB)", 2024, 2, 4, open},
        {"China(SSE)", 2024, 2, 4, closed},
        {"China(SSE)", 2024, 2, 9, closed},
        {"China(IB)", 2024, 2, 9, open},
        {"China(SSE)", 2024, 2, 12, closed},
        {"China(IB)", 2024, 2, 12, closed},
        {"China(IB)", 2024, 2, 10, closed},
        {"China(IB)", 2024, 10, 12, open},
        {"China(SSE)", 2024, 10, 12, closed},
        {"China(IB)", 2004, 1, 17, open},
        {"China(IB)", 2026, 10, 10, open},
        {"China(SSE)", 2004, 1, 19, closed},
        {"China(IB)", 2004, 1, 19, open},
        {"China(SSE)", 2006, 1, 27, closed},
        {"China(IB)", 2004, 1, 1, closed},
        {"China(SSE)", 2026, 10, 7, closed},
        {"China(SSE)", 2030, 1, 1, closed},
        {"China(SSE)", 2030, 1, 2, open},
        {"China(IB)", 2027, 10, 1, open},
        {"SouthKorea(KRX)", 2024, 12, 31, closed},
        {"SouthKorea(Settlement)", 2024, 12, 31, open},
        {"SouthKorea(KRX)", 2024, 12, 30, open},
        {"SouthKorea(KRX)", 2022, 12, 30, closed},
        {"SouthKorea(Settlement)", 2024, 4, 10, closed},
        {"SouthKorea(KRX)", 2024, 4, 10, closed},
        {"SouthKorea(Settlement)", 2024, 2, 9, closed},
        {"SouthKorea(Settlement)", 2004, 1, 1, closed},
        {"SouthKorea(Settlement)", 2050, 12, 26, closed},
        {"SouthKorea(Settlement)", 2003, 1, 1, closed},
        {"SouthKorea(Settlement)", 2003, 7, 17, closed},
        {"SouthKorea(Settlement)", 2024, 7, 17, open},
        {"SouthKorea(Settlement)", 2051, 3, 1, closed},
        {"SouthKorea(Settlement)", 2051, 7, 17, closed},
        {"SouthKorea(KRX)", 2051, 12, 29, closed},
        {"SouthKorea(Settlement)", 2051, 12, 29, open},
    };
    check(cases);
}

// Whether a weekend holiday gets a substitute depends on the holiday and the year. ASX replaces
// Sunday 26 January 2025 with the Monday but not Sunday 25 April 2021. New Zealand ignores
// Saturday 6 February 2010 and replaces Saturday 6 February 2016. South Africa moves Sundays only,
// so Monday 3 January 2022 is open after a Saturday New Year's Day.
TEST(MarketCalendars, OceaniaAndAfrica) {
    // Wellington and Auckland differ in their January anniversary Mondays, 22 and 29 January in
    // 2024, so each date is tested on both. The June or July holiday of New Zealand starts in
    // 2022: 25 June 2021 is still open.
    const DayCase cases[] = {
        {"Australia(Settlement)", 2022, 9, 22, closed},
        {"Australia(ASX)", 2022, 9, 22, closed},
        {"Australia(Settlement)", 2024, 8, 5, closed},
        {"Australia(ASX)", 2024, 8, 5, open},
        {"Australia(Settlement)", 2024, 10, 7, closed},
        {"Australia(ASX)", 2024, 10, 7, open},
        {"Australia(ASX)", 2024, 6, 10, closed},
        {"Australia(ASX)", 2024, 1, 26, closed},
        {"Australia(ASX)", 2025, 1, 27, closed},
        {"Australia(ASX)", 2021, 4, 26, open},
        {"Australia(ASX)", 2021, 12, 27, closed},
        {"Australia(ASX)", 2021, 12, 28, closed},
        {"Australia(ASX)", 2022, 12, 27, closed},
        {"Australia(ASX)", 2022, 1, 3, closed},
        {"NewZealand(Wellington)", 2016, 2, 8, closed},
        {"NewZealand(Wellington)", 2010, 2, 8, open},
        {"NewZealand(Wellington)", 2015, 4, 27, closed},
        {"NewZealand(Wellington)", 2009, 4, 27, open},
        {"NewZealand(Wellington)", 2021, 1, 4, closed},
        {"NewZealand(Wellington)", 2022, 1, 3, closed},
        {"NewZealand(Wellington)", 2022, 1, 4, closed},
        {"NewZealand(Wellington)", 2024, 1, 22, closed},
        {"NewZealand(Auckland)", 2024, 1, 22, open},
        {"NewZealand(Wellington)", 2024, 1, 29, open},
        {"NewZealand(Auckland)", 2024, 1, 29, closed},
        {"NewZealand(Auckland)", 2022, 6, 24, closed},
        {"NewZealand(Auckland)", 2024, 6, 28, closed},
        {"NewZealand(Auckland)", 2052, 6, 21, closed},
        {"NewZealand(Auckland)", 2021, 6, 25, open},
        {"NewZealand(Wellington)", 2022, 9, 26, closed},
        {"NewZealand(Wellington)", 2024, 10, 28, closed},
        {"NewZealand(Wellington)", 2024, 6, 3, closed},
        {"SouthAfrica", 2024, 5, 29, closed},
        {"SouthAfrica", 2023, 12, 15, closed},
        {"SouthAfrica", 2026, 11, 4, closed},
        {"SouthAfrica", 1999, 12, 31, closed},
        {"SouthAfrica", 1999, 6, 2, closed},
        {"SouthAfrica", 2021, 3, 22, closed},
        {"SouthAfrica", 2024, 4, 29, open},
        {"SouthAfrica", 2024, 4, 1, closed},
        {"SouthAfrica", 2022, 12, 26, closed},
        {"SouthAfrica", 2022, 12, 27, closed},
        {"SouthAfrica", 2021, 12, 27, closed},
        {"SouthAfrica", 2021, 1, 1, closed},
        {"SouthAfrica", 2022, 1, 3, open},
    };
    check(cases);
}

// Calls the single rules directly, so a failure here points at one rule rather than at a whole
// calendar. The Chile and Brazil functions take day, month, year, the reverse of Date::from_ymd().
TEST(MarketCalendars, NamedDayRules) {
    EXPECT_TRUE(Chile::is_reformation_day(27, 10, 2023));
    // A moved holiday must leave its own date free. In 2023 the 31st was a Tuesday, so only Friday
    // the 27th counts.
    EXPECT_FALSE(Chile::is_reformation_day(31, 10, 2023));
    EXPECT_FALSE(Chile::is_reformation_day(31, 10, 2007));
    EXPECT_TRUE(Chile::is_army_day(20, 9, 2024));
    EXPECT_FALSE(Chile::is_army_day(20, 9, 2002));
    EXPECT_TRUE(Chile::is_independence_day(17, 9, 2018));
    // 12 October 2018 was a Friday, which moves the holiday to the Monday after.
    EXPECT_TRUE(Chile::is_discovery_of_two_worlds(15, 10, 2018));
    EXPECT_TRUE(Chile::is_saint_peter_and_saint_paul_day(2, 7, 2018));
    EXPECT_FALSE(Chile::is_saint_peter_and_saint_paul_day(29, 6, 2018));
    // 31 December 2023 was a Sunday, which makes Friday the 29th the last business day. In 2022
    // Friday the 30th followed, so the 29th does not count.
    EXPECT_TRUE(Brazil::is_last_business_day_of_year(29, 12, 2023));
    EXPECT_TRUE(Brazil::is_last_business_day_of_year(31, 12, 2024));
    EXPECT_FALSE(Brazil::is_last_business_day_of_year(29, 12, 2022));
    // National holidays regardless of the weekend, and none before the law.
    EXPECT_TRUE(Japan::national_holiday(Date::from_ymd(2024, 9, 22)));
    // The Japan table has this Monday closed as the substitute for Sunday the 22nd, yet it is
    // false here: national_holiday() answers for the holiday itself, not for its substitute.
    EXPECT_FALSE(Japan::national_holiday(Date::from_ymd(2024, 9, 23)));
    EXPECT_FALSE(Japan::national_holiday(Date::from_ymd(1948, 5, 3)));
    EXPECT_TRUE(Japan::national_holiday(Date::from_ymd(1948, 11, 3)));
}

// Easter holds for every year a date can carry, not only up to 9999.
TEST(MarketCalendars, EasterRulesBeyondYear9999) {
    // Easter falls on 16 April in the year 10000, so Good Friday is two days before it and Easter
    // Monday the day after.
    const Date good_friday = Date::from_ymd(10000, 4, 14);
    const Date easter_monday = Date::from_ymd(10000, 4, 17);
    const Date tuesday_after = Date::from_ymd(10000, 4, 18);
    for (std::string_view name : {"TARGET", "UnitedKingdom(Settlement)", "Switzerland", "Sweden", "Denmark", "Norway",
                                  "Canada(TSX)", "Australia(ASX)", "NewZealand(Auckland)", "SouthAfrica"}) {
        SCOPED_TRACE(name);
        const auto calendar = Calendar::try_from(name);
        ASSERT_TRUE(calendar.has_value());
        EXPECT_FALSE(calendar->is_business_day(good_friday));
        // An open Tuesday shows that the closings end with Easter, which a calendar that called
        // every day a holiday would fail.
        EXPECT_TRUE(calendar->is_business_day(tuesday_after));
        // Canada(TSX) closes on Good Friday, but nothing is asserted about its Easter Monday. As
        // name is a string_view, this compares the characters and not pointers.
        if (name != "Canada(TSX)") {
            EXPECT_FALSE(calendar->is_business_day(easter_monday));
        }
    }
    // These are checked on Good Friday only, as the loop above would also expect Easter Monday to
    // be closed.
    for (std::string_view name : {"UnitedStates(Sofr)", "Brazil(Exchange)", "Chile(SSE)"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Calendar::try_from(name)->is_business_day(good_friday));
    }
}

}  // namespace
}  // namespace ravelind
