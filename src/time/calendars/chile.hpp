#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

enum class ChileMarket : std::uint8_t { SSE };

std::string_view market_name(ChileMarket market);

// The Santiago Stock Exchange calendar.
class Chile : public CalendarBase<Chile> {
public:
    static constexpr EditRule edit_rule = EditRule::PutInOnly;
    static constexpr ListRule list_rule = ListRule::BusinessDaysByRule;

    Chile() = default;
    ChileMarket market() const { return ChileMarket::SSE; }

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const;

    // The named days whose observed date depends on the weekday, each tested
    // on the date (year, month, day).
    static bool is_independence_day(std::uint32_t day, std::uint32_t month, std::int32_t year);
    static bool is_army_day(std::uint32_t day, std::uint32_t month, std::int32_t year);
    static bool is_discovery_of_two_worlds(std::uint32_t day, std::uint32_t month, std::int32_t year);
    static bool is_reformation_day(std::uint32_t day, std::uint32_t month, std::int32_t year);
    static bool is_saint_peter_and_saint_paul_day(std::uint32_t day, std::uint32_t month, std::int32_t year);

    friend bool operator==(const Chile&, const Chile&) = default;
};

}  // namespace ravelind
