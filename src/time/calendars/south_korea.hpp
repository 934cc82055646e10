#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

enum class SouthKoreaMarket : std::uint8_t { Settlement, KRX };

std::string_view market_name(SouthKoreaMarket market);

// The settlement calendar and the Korea Exchange, which also closes on its
// last trading day of the year.
class SouthKorea : public CalendarBase<SouthKorea> {
public:
    static constexpr EditRule edit_rule = EditRule::LastEditWins;

    explicit SouthKorea(SouthKoreaMarket market = SouthKoreaMarket::Settlement) : market_(market) {}
    SouthKoreaMarket market() const { return market_; }

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const;

    friend bool operator==(const SouthKorea&, const SouthKorea&) = default;

private:
    SouthKoreaMarket market_;
};

}  // namespace ravelind
