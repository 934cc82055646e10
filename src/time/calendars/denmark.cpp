#include "time/calendars/denmark.hpp"

#include <array>

#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

constexpr std::array rules{
    fixed(1, 1),
    fixed(6, 5),  // Constitution Day
    easter(-3),
    easter(-2),
    easter(1),
    easter(39),
    easter(50),
    fixed(12, 24),
    fixed(12, 25),
    fixed(12, 26),
    fixed(12, 31),
    easter(26).until(2023),  // General Prayer Day, abolished from 2024
    easter(40).from(2009),   // the Friday after Ascension Day
};

}  // namespace

bool Denmark::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    return !is_weekend_day(f.weekday) && !names_holiday(rules, f);
}

YearDays Denmark::impl_open_days(std::int32_t year) const { return open_weekdays(rules, YearFacts(year)); }

}  // namespace ravelind
