/*
 * Decides Brazilian business days from a rule table shared by both markets, plus a second table
 * for the exchange's year-end closing. The settlement market does not consult the second table.
 * Single dates and whole years are read from the same tables, so a change to a rule reaches both.
 */
#include "time/calendars/brazil.hpp"

#include <array>

#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

constexpr std::array<std::string_view, 2> market_names{"Settlement", "Exchange"};

constexpr auto settlement = BrazilMarket::Settlement;
constexpr auto exchange = BrazilMarket::Exchange;

// No Brazilian holiday is moved off a weekend.
constexpr std::array rules{
    every(1, 1),
    every(4, 21),
    every(5, 1),
    every(9, 7),
    every(10, 12),
    every(11, 2),
    every(11, 15),
    every(12, 25),
    easter(-48),  // Carnival Monday
    easter(-47),  // Carnival Tuesday
    easter(-2),
    easter(60),  // Corpus Christi
    every(11, 20).from(2024).only(settlement),
    every(11, 20).from(2007).only(exchange),
    every(1, 25).only(exchange),  // São Paulo anniversary
    every(7, 9).only(exchange),
    every(12, 24).only(exchange),
};

// The Friday entry applies just when the 31st is on a weekend: Friday 30 December 2022 precedes a
// Saturday 31st, and Friday 29 December 2023 a Sunday 31st.
constexpr std::array last_business_day_of_year{
    every(12, 31),
    window(12, 29, 30, weekday_bit(Weekday::Friday)),
};

}  // namespace

std::string_view market_name(BrazilMarket market) { return market_names[static_cast<std::size_t>(market)]; }

bool Brazil::is_last_business_day_of_year(std::uint32_t day, std::uint32_t month, std::int32_t year) {
    // The arguments arrive as day, month, year, while from_ymd takes year, month, day.
    return names_holiday(last_business_day_of_year, DateFacts(Date::from_ymd(year, month, day)));
}

bool Brazil::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    if (is_weekend_day(f.weekday) || names_holiday(rules, f, static_cast<unsigned>(market_))) return false;
    return market_ != exchange || !names_holiday(last_business_day_of_year, f);
}

YearDays Brazil::impl_open_days(std::int32_t year) const {
    const YearFacts y(year);
    YearDays open = open_weekdays(rules, y, static_cast<unsigned>(market_));
    if (market_ == exchange) {
        YearDays last;
        // No entry of this table is limited to a market, so market 0 serves here.
        mark_holidays(last_business_day_of_year, y, 0, last);
        open -= last;
    }
    return open;
}

std::string Brazil::impl_name() const { return fmt::format("Brazil({})", market_name(market_)); }

}  // namespace ravelind
