#pragma once

#include <string>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

class Sweden : public CalendarBase<Sweden> {
public:
    static constexpr EditRule edit_rule = EditRule::LastEditWins;

    Sweden() = default;

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const { return "Sweden"; }

    friend bool operator==(const Sweden&, const Sweden&) = default;
};

}  // namespace ravelind
