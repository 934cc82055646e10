#pragma once

#include <string>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

class SouthAfrica : public CalendarBase<SouthAfrica> {
public:
    static constexpr EditRule edit_rule = EditRule::LastEditWins;

    SouthAfrica() = default;

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const { return "SouthAfrica"; }

    friend bool operator==(const SouthAfrica&, const SouthAfrica&) = default;
};

}  // namespace ravelind
