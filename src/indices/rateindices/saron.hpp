/*
 * Describes SARON as a one-row compile-time table: a daily Swiss franc fixing with lag 0, set in
 * arrears.
 */
#pragma once
// Swiss average rate overnight.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// Apart from index, currency and calendar, the values are the same as in the DESTR row.
inline constexpr std::array<RateIndexConventions, 1> saron_indices{{
    {
        .index = Kind::SARON,
        .currency = Currency::CHF,
        .calendar = "Switzerland",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {actual360_simple_annual, 2, Frequency::Annual, Frequency::Annual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
