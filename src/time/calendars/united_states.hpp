#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

enum class UnitedStatesMarket : std::uint8_t { Settlement, LiborImpact, Nyse, GovernmentBond, Nerc, FederalReserve, Sofr };

std::string_view market_name(UnitedStatesMarket market);

// The federal holidays (Settlement, LiborImpact, FederalReserve), the bond
// market's (GovernmentBond, Sofr), the exchange's (Nyse) and the six of the
// electricity market (Nerc), each with its own observance of weekend days.
class UnitedStates : public CalendarBase<UnitedStates> {
public:
    static constexpr EditRule edit_rule = EditRule::PutInOnly;
    static constexpr ListRule list_rule = ListRule::BusinessDaysByRule;

    explicit UnitedStates(UnitedStatesMarket market = UnitedStatesMarket::Sofr) : market_(market) {}
    UnitedStatesMarket market() const { return market_; }

    bool impl_is_business_day(const Date& d) const;
    // The business days of a year by the same rule.
    YearDays impl_open_days(std::int32_t year) const;
    std::string impl_name() const;

    friend bool operator==(const UnitedStates&, const UnitedStates&) = default;

private:
    UnitedStatesMarket market_;
};

}  // namespace ravelind
