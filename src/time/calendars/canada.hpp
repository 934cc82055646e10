/*
 * Pairs a market choice with the edits held in the base class. The impl_ methods apply the
 * market's rules alone, and the base lays the edits over them.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

enum class CanadaMarket : std::uint8_t { Settlement, TSX };

std::string_view market_name(CanadaMarket market);

class Canada : public CalendarBase<Canada> {
public:
    static constexpr EditRule edit_rule = EditRule::LastEditWins;

    explicit Canada(CanadaMarket market) : market_(market) {}
    CanadaMarket market() const { return market_; }

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const;

    // Compares the base's edits too, so equal markets with different edits are unequal.
    friend bool operator==(const Canada&, const Canada&) = default;

private:
    CanadaMarket market_;
};

}  // namespace ravelind
