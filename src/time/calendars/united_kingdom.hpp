#pragma once

#include <string>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

// The United Kingdom settlement calendar.
class UnitedKingdom : public CalendarBase<UnitedKingdom> {
public:
    static constexpr EditRule edit_rule = EditRule::LastEditWins;

    UnitedKingdom() = default;

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const { return "UnitedKingdom(Settlement)"; }

    friend bool operator==(const UnitedKingdom&, const UnitedKingdom&) = default;
};

}  // namespace ravelind
