/*
 * Keeps the closing days as six rule tables, so that holidays with a weekday-dependent date can
 * also be queried singly through the static is_ methods. A date is open when it is a weekday that
 * no table names; a year is built by marking every table into one closed set and taking that from
 * the weekdays. Both routes walk the same array of tables, so a new table must be entered there to
 * close anything.
 */
#include "time/calendars/chile.hpp"

#include <array>
#include <span>

#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

constexpr auto monday = weekday_bit(Weekday::Monday);

constexpr std::array fixed_days{
    every(1, 1),
    when(1, 2, Weekday::Monday).from(2016),
    easter(-2),
    every(5, 1),
    every(5, 21),
    every(6, 21).from(2021),  // National Day of Indigenous Peoples
    every(7, 16),
    every(8, 15),
    every(11, 1),
    every(12, 8),
    every(12, 25),
    every(12, 31),
};

// 29 June observed on a Monday: from Tuesday to Thursday it goes back to that week's Monday, and
// from Friday on to 2 July, as in 2018.
constexpr std::array saint_peter_and_saint_paul{
    window(6, 26, 29, monday),
    when(7, 2, Weekday::Monday),
};

// 17 September closes only as a bridge, before a Tuesday 18th or a Saturday 18th.
constexpr std::array independence_day{
    every(9, 18),
    when(9, 17, Weekday::Monday).from(2007),
    when(9, 17, Weekday::Friday).from(2016),
};

constexpr std::array army_day{
    every(9, 19),
    when(9, 20, Weekday::Friday).from(2007),
};

// The same shift for 12 October: a Friday moves to Monday the 15th.
constexpr std::array discovery_of_two_worlds{
    window(10, 9, 12, monday),
    when(10, 15, Weekday::Monday),
};

// 31 October unless a Tuesday (moved to the Friday before) or a Wednesday
// (moved to the Friday after).
constexpr std::array reformation_day{
    window(10, 31, 31, static_cast<std::uint8_t>(any_weekday & ~weekday_bit(Weekday::Tuesday) &
                                                 ~weekday_bit(Weekday::Wednesday)))
        .from(2008),
    when(10, 27, Weekday::Friday).from(2008),
    when(11, 2, Weekday::Friday).from(2008),
};

constexpr std::array<std::span<const HolidayRule>, 6> tables{
    fixed_days, saint_peter_and_saint_paul, independence_day, army_day, discovery_of_two_worlds, reformation_day,
};

// Takes day, month, year, the reverse of from_ymd. Weekends are not excluded: 18 September is
// named even on a Sunday.
bool on_named_day(std::span<const HolidayRule> rules, std::uint32_t day, std::uint32_t month, std::int32_t year) {
    return names_holiday(rules, DateFacts(Date::from_ymd(year, month, day)));
}

}  // namespace

std::string_view market_name(ChileMarket) { return "SSE"; }

bool Chile::is_independence_day(std::uint32_t d, std::uint32_t m, std::int32_t y) {
    return on_named_day(independence_day, d, m, y);
}
bool Chile::is_army_day(std::uint32_t d, std::uint32_t m, std::int32_t y) { return on_named_day(army_day, d, m, y); }
bool Chile::is_discovery_of_two_worlds(std::uint32_t d, std::uint32_t m, std::int32_t y) {
    return on_named_day(discovery_of_two_worlds, d, m, y);
}
bool Chile::is_reformation_day(std::uint32_t d, std::uint32_t m, std::int32_t y) {
    return on_named_day(reformation_day, d, m, y);
}
bool Chile::is_saint_peter_and_saint_paul_day(std::uint32_t d, std::uint32_t m, std::int32_t y) {
    return on_named_day(saint_peter_and_saint_paul, d, m, y);
}

bool Chile::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    if (is_weekend_day(f.weekday)) return false;
    for (const auto& table : tables)
        if (names_holiday(table, f)) return false;
    return true;
}

YearDays Chile::impl_open_days(std::int32_t year) const {
    const YearFacts y(year);
    YearDays closed;
    // No row here is limited to a market, so market 0 passes every mask.
    for (const auto& table : tables) mark_holidays(table, y, 0, closed);
    YearDays open = y.weekdays();
    open -= closed;
    return open;
}

std::string Chile::impl_name() const { return fmt::format("Chile({})", market_name(ChileMarket::SSE)); }

}  // namespace ravelind
