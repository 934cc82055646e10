/*
 * Tests a day, or builds a year's set of open days, from one list of Swedish holidays. Both
 * methods also close weekends, and holidays carry no substitute day.
 */
#include "time/calendars/sweden.hpp"

#include <array>

#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

// Easter offsets count days from Easter Sunday: 39 is Ascension Day, 50 Whit Monday.
constexpr std::array rules{
    fixed(1, 1),
    fixed(1, 6),
    fixed(5, 1),
    easter(-2),
    easter(1),
    easter(39),
    on_or_after(Weekday::Friday, 6, 19),  // Midsummer Eve
    fixed(12, 24),
    fixed(12, 25),
    fixed(12, 26),
    fixed(12, 31),
    // National Day replaced Whit Monday in 2005.
    easter(50).until(2004),
    fixed(6, 6).from(2005),
};

}  // namespace

bool Sweden::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    return !is_weekend_day(f.weekday) && !names_holiday(rules, f);
}

YearDays Sweden::impl_open_days(std::int32_t year) const { return open_weekdays(rules, YearFacts(year)); }

}  // namespace ravelind
