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

using M = UnitedStatesMarket;
constexpr auto nyse = M::Nyse;
// Every market but NERC, which keeps six holidays only.
constexpr auto all_but_nerc =
    market_bits(M::Settlement, M::LiborImpact, M::Nyse, M::GovernmentBond, M::FederalReserve, M::Sofr);
// The federal holidays that the exchange does not keep.
constexpr auto federal = market_bits(M::Settlement, M::LiborImpact, M::GovernmentBond, M::FederalReserve, M::Sofr);
// The calendars of the federal holidays as such, and the closing markets.
constexpr auto federal_days = market_bits(M::Settlement, M::LiborImpact, M::FederalReserve);
constexpr auto markets = market_bits(M::Nyse, M::GovernmentBond, M::Sofr);
// The federal rule: every Saturday holiday is observed on the Friday before,
// New Year's Day in December too.
constexpr auto federal_observance = market_bits(M::Settlement, M::LiborImpact);
// The markets also close on the Friday before a Saturday Washington's
// Birthday, Memorial Day, Independence Day or Christmas; the Federal Reserve
// and NERC stay open on such Fridays.
constexpr auto saturday_to_friday = market_bits(M::Settlement, M::LiborImpact, M::Nyse, M::GovernmentBond, M::Sofr);

// A holiday on a Sunday is observed on the Monday after.
constexpr std::array rules{
    every(1, 1),  // New Year's Day
    when(1, 2, Weekday::Monday),
    when(12, 31, Weekday::Friday).only_in(federal_observance),
    window(1, 15, 21, monday).from(1983).only_in(federal),  // Martin Luther King Day
    window(1, 15, 21, monday).from(1998).only(nyse),
    window(2, 15, 21, monday).from(1971).only_in(all_but_nerc),  // Washington's Birthday
    every(2, 22).until(1970).only_in(all_but_nerc),
    when(2, 23, Weekday::Monday).until(1970).only_in(all_but_nerc),
    when(2, 21, Weekday::Friday).until(1970).only_in(saturday_to_friday),
    easter(-2).only_in(markets),           // Good Friday
    window(5, 25, 31, monday).from(1971),  // Memorial Day
    every(5, 30).until(1970),
    when(5, 31, Weekday::Monday).until(1970),
    when(5, 29, Weekday::Friday).until(1970).only_in(saturday_to_friday),
    // Juneteenth, a federal holiday from 2021; the markets close from 2022.
    every(6, 19).from(2021).only_in(federal_days),
    when(6, 20, Weekday::Monday).from(2021).only_in(federal_days),
    when(6, 18, Weekday::Friday).from(2021).only_in(federal_observance),
    every(6, 19).from(2022).only_in(markets),
    when(6, 20, Weekday::Monday).from(2022).only_in(markets),
    when(6, 18, Weekday::Friday).from(2022).only_in(markets),
    every(7, 4),  // Independence Day
    when(7, 5, Weekday::Monday),
    when(7, 3, Weekday::Friday).only_in(saturday_to_friday),
    window(9, 1, 7, monday),                                 // Labor Day
    window(10, 8, 14, monday).from(1971).only_in(federal),  // Columbus Day
    // Veterans Day moved to the fourth Monday of October from 1971 to 1977.
    // The bond market stays open on the Friday before a Saturday one.
    window(10, 22, 28, monday).years(1971, 1977).only_in(federal),
    every(11, 11).until(1970).only_in(federal),
    every(11, 11).from(1978).only_in(federal),
    when(11, 12, Weekday::Monday).until(1970).only_in(federal),
    when(11, 12, Weekday::Monday).from(1978).only_in(federal),
    when(11, 10, Weekday::Friday).until(1970).only_in(federal_observance),
    when(11, 10, Weekday::Friday).from(1978).only_in(federal_observance),
    window(11, 22, 28, thursday),  // Thanksgiving
    every(12, 25),                 // Christmas
    when(12, 26, Weekday::Monday),
    when(12, 24, Weekday::Friday).only_in(saturday_to_friday),
    once(2004, 6, 11).only_in(markets),   // President Reagan's funeral
    once(2012, 10, 30).only_in(markets),  // Hurricane Sandy
    once(2018, 12, 5).only_in(markets),   // President Bush's funeral
    // The exchange's other closings from 2001 on.
    window(9, 11, 14, any_weekday).years(2001, 2001).only(nyse),  // 11 September
    once(2007, 1, 2).only(nyse),                                  // President Ford's funeral
    once(2012, 10, 29).only(nyse),                                // Hurricane Sandy
    once(2025, 1, 9).only(nyse),                                  // President Carter's funeral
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
