/*
 * Declares the Australian calendar, whose two markets share one class and differ in the holiday
 * rules that apply to them.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

// The values index the name table and select a market's rules, so their order matters.
enum class AustraliaMarket : std::uint8_t { Settlement, ASX };

std::string_view market_name(AustraliaMarket market);

class Australia : public CalendarBase<Australia> {
public:
    static constexpr EditRule edit_rule = EditRule::LastEditWins;

    explicit Australia(AustraliaMarket market) : market_(market) {}
    AustraliaMarket market() const { return market_; }

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const;

    friend bool operator==(const Australia&, const Australia&) = default;

private:
    AustraliaMarket market_;
};

}  // namespace ravelind
