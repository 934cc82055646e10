/*
 * Declares the New Zealand calendar, whose only field of its own is the market that selects
 * regional holidays.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

// The values index the name table and reach the holiday rules as numbers, so keep them in step.
enum class NewZealandMarket : std::uint8_t { Wellington, Auckland };

std::string_view market_name(NewZealandMarket market);

class NewZealand : public CalendarBase<NewZealand> {
public:
    static constexpr EditRule edit_rule = EditRule::LastEditWins;

    explicit NewZealand(NewZealandMarket market) : market_(market) {}
    NewZealandMarket market() const { return market_; }

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const;

    // Compares the base class part as well as the market.
    friend bool operator==(const NewZealand&, const NewZealand&) = default;

private:
    NewZealandMarket market_;
};

}  // namespace ravelind
