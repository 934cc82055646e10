/*
 * Decides business days from one rule table, either by testing a single date against the rows or
 * by subtracting a year's marked days from its weekdays. Both routes pass the market's enum value,
 * which selects a bit in each row's market mask.
 */
#include "time/calendars/canada.hpp"

#include <array>

#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

// Indexed by the enum's value, so the order must match CanadaMarket.
constexpr std::array<std::string_view, 2> market_names{"Settlement", "TSX"};

constexpr auto settlement = CanadaMarket::Settlement;

// The two-day shifts keep the December pair apart: with the 25th on a Saturday, the rows close
// Monday 27 and Tuesday 28 as well.
constexpr std::array rules{
    fixed(1, 1, Observance::NextMonday),
    easter(-2),
    on_or_after(Weekday::Monday, 5, 18),  // Victoria Day
    fixed(7, 1, Observance::NextMonday),  // Canada Day
    on_or_after(Weekday::Monday, 8, 1),
    on_or_after(Weekday::Monday, 9, 1),   // Labour Day
    on_or_after(Weekday::Monday, 10, 8),  // Thanksgiving
    fixed(12, 25, Observance::TwoDaysLater),
    fixed(12, 26, Observance::TwoDaysLater),
    on_or_after(Weekday::Monday, 2, 15).from(2008),  // Family Day
    fixed(11, 11, Observance::NextMonday).only(settlement),  // Remembrance Day
    fixed(9, 30, Observance::NextMonday).from(2021).only(settlement),  // Truth and Reconciliation
};

}  // namespace

std::string_view market_name(CanadaMarket market) { return market_names[static_cast<std::size_t>(market)]; }

bool Canada::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    return !is_weekend_day(f.weekday) && !names_holiday(rules, f, static_cast<unsigned>(market_));
}

YearDays Canada::impl_open_days(std::int32_t year) const {
    return open_weekdays(rules, YearFacts(year), static_cast<unsigned>(market_));
}

std::string Canada::impl_name() const { return fmt::format("Canada({})", market_name(market_)); }

}  // namespace ravelind
