/*
 * Decides Australian business days from one table of holiday rules. The same table answers for a
 * single date and for a whole year, and the market is passed as a number to select the rules
 * limited to one market.
 */
#include "time/calendars/australia.hpp"

#include <array>

#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

// Indexed by the enum's value, so the order must follow AustraliaMarket.
constexpr std::array<std::string_view, 2> market_names{"Settlement", "ASX"};

constexpr auto settlement = AustraliaMarket::Settlement;

constexpr std::array rules{
    fixed(1, 1, Observance::NextMonday),
    fixed(1, 26, Observance::NextMonday),  // Australia Day
    easter(-2),
    easter(1),
    fixed(4, 25),                         // ANZAC Day is not moved off a weekend
    on_or_after(Weekday::Monday, 6, 8),   // King's Birthday
    fixed(12, 25, Observance::TwoDaysLater),
    fixed(12, 26, Observance::TwoDaysLater),
    on_or_after(Weekday::Monday, 8, 1).only(settlement),   // Bank Holiday
    on_or_after(Weekday::Monday, 10, 1).only(settlement),  // Labour Day
    once(2022, 9, 22),                                     // day of mourning
};

}  // namespace

std::string_view market_name(AustraliaMarket market) { return market_names[static_cast<std::size_t>(market)]; }

bool Australia::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    return !is_weekend_day(f.weekday) && !names_holiday(rules, f, static_cast<unsigned>(market_));
}

// Must agree with impl_is_business_day: Calendar uses this form for the years it keeps and the
// date form for others.
YearDays Australia::impl_open_days(std::int32_t year) const {
    return open_weekdays(rules, YearFacts(year), static_cast<unsigned>(market_));
}

std::string Australia::impl_name() const { return fmt::format("Australia({})", market_name(market_)); }

}  // namespace ravelind
