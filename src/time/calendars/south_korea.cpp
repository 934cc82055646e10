/*
 * Tells South Korean business days from a table of listed dates, with fixed national days standing
 * in for years before 2004 and after 2050. The single-day test and the whole-year set read the
 * same rules, then each takes off the exchange's year-end closing by its own walk back from 31
 * December. A change to that closing therefore has to be made in both.
 */
#include "time/calendars/south_korea.hpp"

#include <array>

#include "time/calendars/holiday_dates.hpp"
#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

// Indexed by the enumerator's value, so the names must keep the order of SouthKoreaMarket.
constexpr std::array<std::string_view, 2> market_names{"Settlement", "KRX"};

constexpr std::int32_t first_table_year = 2004;
constexpr std::int32_t last_table_year = 2050;

// Outside the years of the table only the fixed national days are known.
constexpr std::array<std::array<std::uint32_t, 2>, 10> fixed_days{{
    {1, 1}, {3, 1}, {5, 1}, {5, 5}, {6, 6}, {7, 17}, {8, 15}, {10, 3}, {10, 9}, {12, 25},
}};

// Slot 0 holds the table; each fixed day then takes two slots, one ending in 2003 and one starting
// in 2051. For 1 March, i is 1 and the slots are 3 and 4.
constexpr auto make_rules() {
    std::array<HolidayRule, 1 + 2 * fixed_days.size()> out{};
    out[0] = listed(south_korea_holidays);
    for (std::size_t i = 0; i < fixed_days.size(); ++i) {
        out[1 + 2 * i] = every(fixed_days[i][0], fixed_days[i][1]).until(first_table_year - 1);
        out[2 + 2 * i] = every(fixed_days[i][0], fixed_days[i][1]).from(last_table_year + 1);
    }
    return out;
}

const auto rules = make_rules();

bool closed_by_table(const Date& d) {
    return is_weekend_day(d.weekday()) ||
           is_listed(south_korea_holidays, static_cast<std::int64_t>(d.year()) * 10000 + d.month() * 100 + d.day());
}

}  // namespace

std::string_view market_name(SouthKoreaMarket market) { return market_names[static_cast<std::size_t>(market)]; }

bool SouthKorea::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    if (is_weekend_day(f.weekday) || names_holiday(rules, f)) return false;
    if (market_ == SouthKoreaMarket::Settlement || f.month != 12) return true;
    // The exchange closes on the last day of December that the table and
    // the weekend leave open.
    Date closing = Date::from_ymd(f.year, 12, 31);
    while (closed_by_table(closing)) closing -= 1;
    return d != closing;
}

YearDays SouthKorea::impl_open_days(std::int32_t year) const {
    YearDays open = open_weekdays(rules, YearFacts(year));
    if (market_ == SouthKoreaMarket::KRX) {
        Date closing = Date::from_ymd(year, 12, 31);
        while (closed_by_table(closing)) closing -= 1;
        // Keeps the day number within the year being built and matches the single-day test, which
        // looks for the closing in December only.
        if (closing.month() == 12) open.remove(closing.day_of_year());
    }
    return open;
}

std::string SouthKorea::impl_name() const { return fmt::format("SouthKorea({})", market_name(market_)); }

}  // namespace ravelind
