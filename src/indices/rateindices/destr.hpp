/*
 * Describes DESTR as a one-row compile-time table: a daily Danish krone fixing with lag 0, set in
 * arrears.
 */
#pragma once
// Danish short-term rate.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// Quote and swap entry agree on Actual360, so a day-count change touches three values.
inline constexpr std::array<RateIndexConventions, 1> destr_indices{{
    {
        .index = Kind::DESTR,
        .currency = Currency::DKK,
        .calendar = "Denmark",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {actual360_simple_annual, 2, Frequency::Annual, Frequency::Annual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
