/*
 * Gives the euro settlement days from one rule list that both the day test and the year set read.
 * Before 2000 the yearly closings are 1 January and 25 December; the other yearly rules start in
 * 2000.
 */
#include "time/calendars/target.hpp"

#include <array>

#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

// Fixed days are not moved off a weekend.
constexpr std::array rules{
    every(1, 1),
    easter(-2).from(2000),
    easter(1).from(2000),
    every(5, 1).from(2000),
    every(12, 25),
    every(12, 26).from(2000),
    once(1998, 12, 31),
    once(1999, 12, 31),
    once(2001, 12, 31),
};

}  // namespace

bool TARGET::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    return !is_weekend_day(f.weekday) && !names_holiday(rules, f);
}

YearDays TARGET::impl_open_days(std::int32_t year) const { return open_weekdays(rules, YearFacts(year)); }

}  // namespace ravelind
