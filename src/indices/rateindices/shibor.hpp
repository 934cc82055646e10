#pragma once
// Shanghai interbank offered rates.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// The overnight SHIBOR is not compounded in arrears and its swaps settle on the trade date.
inline constexpr std::array<RateIndexConventions, 7> shibor_indices{{
    {
        .index = Kind::SHIBOR1d,
        .currency = Currency::CNY,
        .calendar = "China(IB)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Daily,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 0, Frequency::Quarterly, Frequency::Daily, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::SHIBOR1w,
        .currency = Currency::CNY,
        .calendar = "China(IB)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Weekly,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 1, Frequency::Quarterly, Frequency::Weekly, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::SHIBOR2w,
        .currency = Currency::CNY,
        .calendar = "China(IB)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Biweekly,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 1, Frequency::Quarterly, Frequency::Biweekly, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::SHIBOR1m,
        .currency = Currency::CNY,
        .calendar = "China(IB)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Monthly,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 1, Frequency::Quarterly, Frequency::Monthly, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::SHIBOR3m,
        .currency = Currency::CNY,
        .calendar = "China(IB)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Quarterly,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 1, Frequency::Quarterly, Frequency::Quarterly, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::SHIBOR6m,
        .currency = Currency::CNY,
        .calendar = "China(IB)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Semiannual,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 1, Frequency::Quarterly, Frequency::Semiannual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::SHIBOR12m,
        .currency = Currency::CNY,
        .calendar = "China(IB)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Annual,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 1, Frequency::Quarterly, Frequency::Annual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
