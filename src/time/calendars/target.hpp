#pragma once

#include <string>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

// The euro settlement calendar.
class TARGET : public CalendarBase<TARGET> {
public:
    static constexpr EditRule edit_rule = EditRule::PutInOnly;

    TARGET() = default;

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const { return "TARGET"; }

    friend bool operator==(const TARGET&, const TARGET&) = default;
};

}  // namespace ravelind
