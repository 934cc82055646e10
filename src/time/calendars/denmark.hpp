#pragma once

#include <string>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

class Denmark : public CalendarBase<Denmark> {
public:
    static constexpr EditRule edit_rule = EditRule::LastEditWins;

    Denmark() = default;

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const { return "Denmark"; }

    friend bool operator==(const Denmark&, const Denmark&) = default;
};

}  // namespace ravelind
