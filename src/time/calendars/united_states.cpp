#include "time/calendars/united_states.hpp"

#include <array>

#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

constexpr std::array<std::string_view, 7> market_names{"Settlement", "LiborImpact",    "Nyse", "GovernmentBond",
                                                       "Nerc",       "FederalReserve", "Sofr"};

constexpr auto monday = weekday_bit(Weekday::Monday);
constexpr auto thursday = weekday_bit(Weekday::Thursday);
constexpr auto sofr = UnitedStatesMarket::Sofr;

constexpr std::array rules{
    // Common to every market. A holiday on a Saturday is observed on the
    // Friday before, one on a Sunday on the Monday after.
    window(2, 15, 21, monday).from(1971),  // Washington's Birthday
    every(2, 22).until(1970),
    when(2, 23, Weekday::Monday).until(1970),
    when(2, 21, Weekday::Friday).until(1970),
    window(5, 25, 31, monday).from(1971),  // Memorial Day
    every(5, 30).until(1970),
    when(5, 31, Weekday::Monday).until(1970),
    when(5, 29, Weekday::Friday).until(1970),
    every(7, 4),  // Independence Day
    when(7, 5, Weekday::Monday),
    when(7, 3, Weekday::Friday),
    window(11, 22, 28, thursday),  // Thanksgiving
    every(12, 25),
    when(12, 26, Weekday::Monday),
    when(12, 24, Weekday::Friday),

    // SOFR fixing days add these. New Year on a Saturday is not moved back
    // into December.
    every(1, 1).only(sofr),
    when(1, 2, Weekday::Monday).only(sofr),
    window(1, 15, 21, monday).from(1983).only(sofr),  // Martin Luther King Day
    easter(-2).only(sofr),
    every(6, 19).from(2022).only(sofr),  // Juneteenth
    when(6, 20, Weekday::Monday).from(2022).only(sofr),
    when(6, 18, Weekday::Friday).from(2022).only(sofr),
    window(9, 1, 7, monday).only(sofr),               // Labor Day
    window(10, 8, 14, monday).from(1971).only(sofr),  // Columbus Day
    // Veterans Day moved to the fourth Monday of October from 1971 to 1977.
    window(10, 22, 28, monday).years(1971, 1977).only(sofr),
    every(11, 11).until(1970).only(sofr),
    every(11, 11).from(1978).only(sofr),
    when(11, 12, Weekday::Monday).until(1970).only(sofr),
    when(11, 12, Weekday::Monday).from(1978).only(sofr),
    once(2004, 6, 11).only(sofr),  // President Reagan's funeral
    once(2012, 10, 30).only(sofr),  // Hurricane Sandy
    once(2018, 12, 5).only(sofr),  // President Bush's funeral
};

}  // namespace

std::string_view market_name(UnitedStatesMarket market) { return market_names[static_cast<std::size_t>(market)]; }

bool UnitedStates::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    return !is_weekend_day(f.weekday) && !names_holiday(rules, f, static_cast<unsigned>(market_));
}

YearDays UnitedStates::impl_open_days(std::int32_t year) const {
    return open_weekdays(rules, YearFacts(year), static_cast<unsigned>(market_));
}

std::string UnitedStates::impl_name() const { return fmt::format("UnitedStates({})", market_name(market_)); }

}  // namespace ravelind
