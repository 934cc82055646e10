#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

enum class ChinaMarket : std::uint8_t { SSE, IB };

std::string_view market_name(ChinaMarket market);

// The Shanghai Stock Exchange and interbank calendars. The interbank market
// works on the weekend days that the holiday schedules swap for weekdays.
class China : public CalendarBase<China> {
public:
    static constexpr EditRule edit_rule = EditRule::LastEditWins;

    explicit China(ChinaMarket market) : market_(market) {}
    ChinaMarket market() const { return market_; }

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const;

    friend bool operator==(const China&, const China&) = default;

private:
    ChinaMarket market_;
};

}  // namespace ravelind
