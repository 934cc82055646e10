#pragma once
// Australian bank bill swap rates.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// Swaps on BBSW pay the fixed leg quarterly below four years and
// semiannually from four years on.
inline constexpr std::array<RateIndexConventions, 5> bbsw_indices{{
    {
        .index = Kind::BBSW1m,
        .currency = Currency::AUD,
        .calendar = "Australia(Settlement)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Monthly,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 1, Frequency::Semiannual, Frequency::Monthly, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
        .fixed_leg_rule = FixedLegRule::QuarterlyBelowFourYears,
    },
    {
        .index = Kind::BBSW2m,
        .currency = Currency::AUD,
        .calendar = "Australia(Settlement)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Bimonthly,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 1, Frequency::Semiannual, Frequency::Bimonthly, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
        .fixed_leg_rule = FixedLegRule::QuarterlyBelowFourYears,
    },
    {
        .index = Kind::BBSW3m,
        .currency = Currency::AUD,
        .calendar = "Australia(Settlement)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Quarterly,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 1, Frequency::Semiannual, Frequency::Quarterly, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
        .fixed_leg_rule = FixedLegRule::QuarterlyBelowFourYears,
    },
    {
        .index = Kind::BBSW4m,
        .currency = Currency::AUD,
        .calendar = "Australia(Settlement)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::EveryFourthMonth,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 1, Frequency::Semiannual, Frequency::EveryFourthMonth, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
        .fixed_leg_rule = FixedLegRule::QuarterlyBelowFourYears,
    },
    {
        .index = Kind::BBSW6m,
        .currency = Currency::AUD,
        .calendar = "Australia(Settlement)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Semiannual,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 1, Frequency::Semiannual, Frequency::Semiannual, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
        .fixed_leg_rule = FixedLegRule::QuarterlyBelowFourYears,
    },
}};

}  // namespace ravelind::rateindices
