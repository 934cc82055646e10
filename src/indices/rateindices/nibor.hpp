/*
 * Lists the NIBOR tenors from one to twelve months as compile-time rows that share currency,
 * calendar, Actual360 quote and a fixing lag of 2. Each is a term rate, not set in arrears, unlike
 * the overnight NOWA on the same calendar.
 */
#pragma once
// Norwegian interbank offered rates.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// The swap entry mixes two day counts on purpose of its fields: its rate definition is Thirty360,
// while its separate day counter matches the Actual360 of the index. A new tenor needs its
// frequency in two places, as NIBOR3m has Quarterly in .frequency and in the fourth swap value.
inline constexpr std::array<RateIndexConventions, 4> nibor_indices{{
    {
        .index = Kind::NIBOR1m,
        .currency = Currency::NOK,
        .calendar = "Norway",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 2,
        .frequency = Frequency::Monthly,
        .in_arrears = false,
        .swap = {thirty360_simple_annual, 2, Frequency::Annual, Frequency::Monthly, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::NIBOR3m,
        .currency = Currency::NOK,
        .calendar = "Norway",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 2,
        .frequency = Frequency::Quarterly,
        .in_arrears = false,
        .swap = {thirty360_simple_annual, 2, Frequency::Annual, Frequency::Quarterly, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::NIBOR6m,
        .currency = Currency::NOK,
        .calendar = "Norway",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 2,
        .frequency = Frequency::Semiannual,
        .in_arrears = false,
        .swap = {thirty360_simple_annual, 2, Frequency::Annual, Frequency::Semiannual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::NIBOR12m,
        .currency = Currency::NOK,
        .calendar = "Norway",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 2,
        .frequency = Frequency::Annual,
        .in_arrears = false,
        .swap = {thirty360_simple_annual, 2, Frequency::Annual, Frequency::Annual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
