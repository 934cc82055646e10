/*
 * Treats Monday to Friday as open, with no holiday list to consult.
 */
#pragma once

#include <string>

#include "time/calendars/calendar_base.hpp"
#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

// Closed on Saturdays and Sundays only.
class WeekendsOnly : public CalendarBase<WeekendsOnly> {
public:
    static constexpr EditRule edit_rule = EditRule::PutInOnly;

    WeekendsOnly() = default;

    bool impl_is_business_day(const Date& d) const { return !detail::is_weekend_day(d.weekday()); }
    // Must agree with the single-day test above; the weekday pattern is already cut to the year's
    // length, so no day past 31 December is set.
    YearDays impl_open_days(std::int32_t year) const { return YearFacts(year).weekdays(); }
    std::string impl_name() const { return "WeekendsOnly"; }

    friend bool operator==(const WeekendsOnly&, const WeekendsOnly&) = default;
};

}  // namespace ravelind
