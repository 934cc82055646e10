// The dated holiday tables of China and South Korea.

#include "time/calendars/holiday_dates.hpp"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "date_printer.hpp"
#include "time/calendars/calendar.hpp"

namespace ravelind {
namespace {

Date from_key(std::int32_t key) {
    return Date::from_ymd(key / 10000, static_cast<std::uint32_t>(key / 100 % 100), static_cast<std::uint32_t>(key % 100));
}

template <std::size_t N>
void expect_sorted_dates(const std::array<std::int32_t, N>& table) {
    EXPECT_TRUE(std::ranges::adjacent_find(table, std::greater_equal<>{}) == table.end());
    for (const std::int32_t key : table) EXPECT_TRUE(Date::try_from_ymd(key / 10000, key / 100 % 100, key % 100)) << key;
}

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
        weekend_entries += w == Weekday::Saturday || w == Weekday::Sunday;
    }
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
    for (const std::int32_t k : expected)
        if (!detail::is_weekend_day(from_key(k).weekday())) weekdays.push_back(from_key(k));
    auto sse = weekdays;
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
    EXPECT_EQ(counted.size(), 47u);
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
    for (const std::int32_t k : expected) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(Calendar(SouthKorea(SouthKoreaMarket::KRX)).is_business_day(from_key(k)));
    }
}

}  // namespace
}  // namespace ravelind
