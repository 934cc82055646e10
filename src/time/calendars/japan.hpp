#pragma once

#include <string>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

class Japan : public CalendarBase<Japan> {
public:
    static constexpr EditRule edit_rule = EditRule::LastEditWins;

    Japan() = default;

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const { return "Japan"; }

    // Whether the date is a national holiday under the holiday law; weekends
    // play no part.
    static bool national_holiday(const Date& d);

    friend bool operator==(const Japan&, const Japan&) = default;
};

}  // namespace ravelind
