#include "time/calendars/united_kingdom.hpp"

#include <array>

#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

constexpr auto monday = weekday_bit(Weekday::Monday);
constexpr auto tuesday = weekday_bit(Weekday::Tuesday);

constexpr std::array rules{
    // New Year's Day, and its substitute on the first Monday after a weekend.
    every(1, 1),
    window(1, 2, 3, monday),
    easter(-2),
    easter(1),
    // Early May bank holiday; moved to 8 May for VE Day anniversaries.
    window(5, 1, 7, monday).until(1994),
    window(5, 1, 7, monday).years(1996, 2019),
    window(5, 1, 7, monday).from(2021),
    once(1995, 5, 8),
    once(2020, 5, 8),
    // Spring bank holiday; moved into June for the jubilees.
    window(5, 25, 31, monday).until(2001),
    window(5, 25, 31, monday).years(2003, 2011),
    window(5, 25, 31, monday).years(2013, 2021),
    window(5, 25, 31, monday).from(2023),
    once(2002, 6, 3),
    once(2002, 6, 4),
    once(2012, 6, 4),
    once(2012, 6, 5),
    once(2022, 6, 2),
    once(2022, 6, 3),
    // Summer bank holiday.
    window(8, 25, 31, monday),
    // Christmas and Boxing Day, with substitutes on the Monday or Tuesday after.
    every(12, 25),
    every(12, 26),
    window(12, 27, 28, monday | tuesday),
    once(1999, 12, 31),
    once(2011, 4, 29),
    once(2022, 9, 19),
    once(2023, 5, 8),
};

}  // namespace

bool UnitedKingdom::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    return !is_weekend_day(f.weekday) && !names_holiday(rules, f);
}

YearDays UnitedKingdom::impl_open_days(std::int32_t year) const { return open_weekdays(rules, YearFacts(year)); }

}  // namespace ravelind
