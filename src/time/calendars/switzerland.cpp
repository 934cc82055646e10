/*
 * Answers for single days and whole years from one list of Swiss holidays, on top of closed
 * weekends. Easter offsets count from Easter Sunday, so 39 is Ascension Day and 50 Whit Monday.
 */
#include "time/calendars/switzerland.hpp"

#include <array>

#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

constexpr std::array rules{
    fixed(1, 1),  fixed(1, 2),  easter(-2),    easter(1),     easter(39),
    easter(50),   fixed(5, 1),  fixed(8, 1),   fixed(12, 25), fixed(12, 26),
};

}  // namespace

bool Switzerland::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    return !is_weekend_day(f.weekday) && !names_holiday(rules, f);
}

YearDays Switzerland::impl_open_days(std::int32_t year) const { return open_weekdays(rules, YearFacts(year)); }

}  // namespace ravelind
