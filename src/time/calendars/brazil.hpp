#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

enum class BrazilMarket : std::uint8_t { Settlement, Exchange };

std::string_view market_name(BrazilMarket market);

class Brazil : public CalendarBase<Brazil> {
public:
    static constexpr EditRule edit_rule = EditRule::PutInOnly;
    static constexpr ListRule list_rule = ListRule::ByRule;

    explicit Brazil(BrazilMarket market = BrazilMarket::Settlement) : market_(market) {}
    BrazilMarket market() const { return market_; }

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const;

    // The exchange's year-end closing: 31 December, or the Friday 29 or 30
    // December before a 31 December on a weekend.
    static bool is_last_business_day_of_year(std::uint32_t day, std::uint32_t month, std::int32_t year);

    friend bool operator==(const Brazil&, const Brazil&) = default;

private:
    BrazilMarket market_;
};

}  // namespace ravelind
