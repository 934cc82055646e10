// The dated holiday tables of China and South Korea.

#include "time/calendars/holiday_dates.hpp"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "date_printer.hpp"
#include "time/calendars/calendar.hpp"

namespace ravelind {
namespace {

// Keys are dates written as yyyymmdd numbers, so division and remainder pull the parts out:
// 20240210 / 10000 is 2024, 20240210 / 100 % 100 is 2 and 20240210 % 100 is 10.
Date from_key(std::int32_t key) {
    return Date::from_ymd(key / 10000, static_cast<std::uint32_t>(key / 100 % 100), static_cast<std::uint32_t>(key % 100));
}

// Requires strictly rising keys that are real dates. An empty table passes both checks, so the
// callers pin the first and last entry themselves.
template <std::size_t N>
void expect_sorted_dates(const std::array<std::int32_t, N>& table) {
    // With greater_equal the search stops at the first neighbours where left >= right, so a
    // repeated key fails here just as a misplaced one does.
    EXPECT_TRUE(std::ranges::adjacent_find(table, std::greater_equal<>{}) == table.end());
    // Number order alone would accept a key like 20240230, so each key must also form a calendar
    // date. The key is printed on failure, since the assertion text would not show it.
    for (const std::int32_t key : table) EXPECT_TRUE(Date::try_from_ymd(key / 10000, key / 100 % 100, key % 100)) << key;
}

// Pins the number of entries per year, so a row lost or added by an edit shows up under its year.
// The counts sum to 483, of which 76 fall on a weekend and 407 on weekdays.
TEST(ChinaHolidays, PerYearCounts) {
    const std::map<std::int32_t, int> expected{
        {2004, 21}, {2005, 20}, {2006, 20}, {2007, 20}, {2008, 18}, {2009, 20}, {2010, 24}, {2011, 20},
        {2012, 22}, {2013, 25}, {2014, 19}, {2015, 22}, {2016, 20}, {2017, 20}, {2018, 20}, {2019, 17},
        {2020, 25}, {2021, 24}, {2022, 23}, {2023, 21}, {2024, 21}, {2025, 19}, {2026, 22},
    };
    std::map<std::int32_t, int> counted;
    int weekend_entries = 0;
    for (const std::int32_t key : detail::china_holidays) {
        ++counted[key / 10000];
        const Weekday w = from_key(key).weekday();
        // The comparison result is added as 0 or 1. Weekend entries are counted because the table
        // also holds holidays that fall on a Saturday or Sunday, such as 20240210.
        weekend_entries += w == Weekday::Saturday || w == Weekday::Sunday;
    }
    // Comparing whole maps also catches a year that is absent from the table or one that was not
    // expected.
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(weekend_entries, 76);
    EXPECT_EQ(detail::china_holidays.front(), 20040101);
    EXPECT_EQ(detail::china_holidays.back(), 20261007);
    expect_sorted_dates(detail::china_holidays);
}

TEST(ChinaHolidays, The2024Schedule) {
    std::vector<std::int32_t> year;
    std::ranges::copy_if(detail::china_holidays, std::back_inserter(year), [](std::int32_t k) { return k / 10000 == 2024; });
    const std::vector<std::int32_t> expected{20240101, 20240210, 20240211, 20240212, 20240213, 20240214, 20240215,
                                             20240216, 20240404, 20240405, 20240501, 20240502, 20240503, 20240610,
                                             20240916, 20240917, 20241001, 20241002, 20241003, 20241004, 20241007};
    EXPECT_EQ(year, expected);
    // Seen through the calendars: the stock exchange also closes on 9 February.
    std::vector<Date> weekdays;
    // The holiday lists below are asked to leave weekends out, so 10 and 11 February are dropped
    // here and 19 of the 21 entries remain.
    for (const std::int32_t k : expected)
        if (!detail::is_weekend_day(from_key(k).weekday())) weekdays.push_back(from_key(k));
    auto sse = weekdays;
    // The lists compare in date order, so the extra day must go between 1 January at index 0 and
    // 12 February at index 1.
    sse.insert(sse.begin() + 1, Date::from_ymd(2024, 2, 9));
    const Date first = Date::from_ymd(2024, 1, 1), last = Date::from_ymd(2024, 12, 31);
    EXPECT_EQ(Calendar(China(ChinaMarket::IB)).holiday_list(first, last, false), weekdays);
    EXPECT_EQ(Calendar(China(ChinaMarket::SSE)).holiday_list(first, last, false), sse);
}

TEST(SouthKoreaHolidays, TableShapeAnd2024) {
    EXPECT_EQ(detail::south_korea_holidays.front(), 20040101);
    EXPECT_EQ(detail::south_korea_holidays.back(), 20501226);
    expect_sorted_dates(detail::south_korea_holidays);
    std::map<std::int32_t, int> counted;
    for (const std::int32_t key : detail::south_korea_holidays) ++counted[key / 10000];
    // 2004 to 2050 is 47 years, so with the first and last key pinned and the order checked, this
    // count shows that no year in between is missing.
    EXPECT_EQ(counted.size(), 47u);
    int total = 0;
    for (const auto& [year, entries] : counted) total += entries;
    EXPECT_EQ(total, 924);
    // On ties this yields the first smallest and the last largest element, so 2009 is the earliest
    // year with 14 entries and 2032 the latest with 26. Both results are iterators into the map,
    // which must stay unchanged while they are read.
    const auto [fewest, most] =
        std::ranges::minmax_element(counted, [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(*fewest, (std::pair<const std::int32_t, int>{2009, 14}));
    EXPECT_EQ(*most, (std::pair<const std::int32_t, int>{2032, 26}));

    std::vector<std::int32_t> year;
    std::ranges::copy_if(detail::south_korea_holidays, std::back_inserter(year),
                         [](std::int32_t k) { return k / 10000 == 2024; });
    const std::vector<std::int32_t> expected{20240101, 20240209, 20240210, 20240211, 20240212, 20240301, 20240410,
                                             20240501, 20240505, 20240506, 20240515, 20240606, 20240815, 20240916,
                                             20240917, 20240918, 20241001, 20241003, 20241009, 20241225};
    EXPECT_EQ(year, expected);
    // The table is also read back through the exchange calendar, which must be closed on each
    // listed day, whether the entry is a weekday or a weekend day like 20240210.
    for (const std::int32_t k : expected) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(Calendar(SouthKorea(SouthKoreaMarket::KRX)).is_business_day(from_key(k)));
    }
}

// Arbor Day until 2005, one substitute day per day on which holidays meet
// (two when a lunar period meets a Sunday as well), and elections moved off
// days next to a holiday.
TEST(SouthKoreaHolidays, SubstituteAndElectionRules) {
    const std::map<std::int32_t, int> expected_counts{{2004, 18}, {2005, 17}, {2028, 18}, {2030, 21},
                                                      {2044, 23}, {2046, 21}, {2047, 19}};
    std::map<std::int32_t, int> counted;
    // Years outside the expected map are skipped, since one extra key would make the map
    // comparison fail.
    for (const std::int32_t key : detail::south_korea_holidays)
        if (expected_counts.contains(key / 10000)) ++counted[key / 10000];
    EXPECT_EQ(counted, expected_counts);

    struct Case {
        std::int32_t key;
        bool closed;
    };
    // A closed substitute day is paired with the next weekday, which must be open, to show that
    // the substitution stops there. In 2044 the open day is 9 May because 7 and 8 May are a
    // weekend. The 2030 election moves a full week, from 5 to 12 June.
    const Case cases[] = {
        {20040405, true},  {20050405, true},  {20060405, false},  // Arbor Day
        {20250506, true},  {20250507, false},                     // Children's Day on Buddha's Birthday
        {20281005, true},  {20281006, false},                     // Chuseok on National Foundation Day
        {20440506, true},  {20440509, false},                     // Children's Day on Buddha's Birthday
        {20471007, true},  {20471008, false},                     // Chuseok on National Foundation Day
        {20361006, true},  {20361007, true},  {20361008, false},  // Chuseok on 3 October and a Sunday
        {20391004, true},  {20391005, true},  {20391006, false},  // Chuseok on a Sunday and 3 October
        {20300605, false}, {20300612, true},                      // local elections before Memorial Day
        {20460606, true},  {20460613, true},                      // local elections on Memorial Day
        {20180606, true},  {20180613, true},                      // the 2018 local elections, moved likewise
    };
    for (const Case& c : cases) {
        // Both markets must agree on each case, so these closures may not depend on which one is
        // asked.
        for (const SouthKoreaMarket market : {SouthKoreaMarket::Settlement, SouthKoreaMarket::KRX}) {
            SCOPED_TRACE(::testing::Message() << c.key << " " << market_name(market));
            EXPECT_EQ(Calendar(SouthKorea(market)).is_business_day(from_key(c.key)), !c.closed);
        }
    }
}

}  // namespace
}  // namespace ravelind
