/*
 * Decides New Zealand business days from one compile-time rule table, either for a single date or
 * for a whole year. The single-date path rejects weekends and then dates a rule names, while the
 * year path hands the same table to open_weekdays, so a change to the table reaches both. Each
 * passes the market's numeric value, which picks the anniversary day that applies. Holiday edits
 * are not consulted here.
 */
#include "time/calendars/new_zealand.hpp"

#include <array>

#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

// Indexed by the enumerator's value, so the order must match NewZealandMarket: Wellington is 0,
// Auckland 1.
constexpr std::array<std::string_view, 2> market_names{"Wellington", "Auckland"};

// Matariki follows the Māori lunar calendar; the dates are set in law.
constexpr std::array<std::int32_t, 31> matariki{
    20220624, 20230714, 20240628, 20250620, 20260710, 20270625, 20280714, 20290706,
    20300621, 20310711, 20320702, 20330624, 20340707, 20350629, 20360718, 20370710,
    20380625, 20390715, 20400706, 20410719, 20420711, 20430703, 20440624, 20450707,
    20460629, 20470719, 20480703, 20490625, 20500715, 20510630, 20520621,
};

// Anniversary Mondays differ by market: in 2024 Wellington's falls on 22 January and Auckland's on
// 29 January.
constexpr std::array rules{
    fixed(1, 1, Observance::TwoDaysLater),
    fixed(1, 2, Observance::TwoDaysLater),
    easter(-2),
    easter(1),
    on_or_after(Weekday::Monday, 6, 1),    // King's Birthday
    on_or_after(Weekday::Monday, 10, 22),  // Labour Day
    fixed(12, 25, Observance::TwoDaysLater),
    fixed(12, 26, Observance::TwoDaysLater),
    // Waitangi and ANZAC Day are moved off a weekend from 2014.
    fixed(2, 6, Observance::NextMonday).from(2014),
    fixed(2, 6).until(2013),
    fixed(4, 25, Observance::NextMonday).from(2014),
    fixed(4, 25).until(2013),
    // Anniversary days.
    on_or_after(Weekday::Monday, 1, 19).only(NewZealandMarket::Wellington),
    on_or_after(Weekday::Monday, 1, 26).only(NewZealandMarket::Auckland),
    listed(matariki),
    once(2022, 9, 26),  // day of mourning
};

}  // namespace

std::string_view market_name(NewZealandMarket market) { return market_names[static_cast<std::size_t>(market)]; }

bool NewZealand::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    return !is_weekend_day(f.weekday) && !names_holiday(rules, f, static_cast<unsigned>(market_));
}

YearDays NewZealand::impl_open_days(std::int32_t year) const {
    return open_weekdays(rules, YearFacts(year), static_cast<unsigned>(market_));
}

std::string NewZealand::impl_name() const { return fmt::format("NewZealand({})", market_name(market_)); }

}  // namespace ravelind
