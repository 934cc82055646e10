#pragma once

#include <string>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

// Every day is a business day and no day is a weekend day.
class NullCalendar : public CalendarBase<NullCalendar> {
public:
    static constexpr EditRule edit_rule = EditRule::PutInOnly;

    NullCalendar() = default;

    bool impl_is_business_day(const Date&) const { return true; }
    YearDays impl_open_days(std::int32_t year) const { return YearDays::first_days(YearFacts(year).length); }
    bool is_weekend(Weekday) const { return false; }
    std::string impl_name() const { return "NullCalendar"; }

    friend bool operator==(const NullCalendar&, const NullCalendar&) = default;
};

}  // namespace ravelind
