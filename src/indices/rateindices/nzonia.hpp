/*
 * Describes NZONIA as a one-row compile-time table: a daily New Zealand dollar fixing with lag 0,
 * set in arrears.
 */
#pragma once
// New Zealand overnight index average.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// The outer braces open std::array and the next pair its inner array, even for one row.
inline constexpr std::array<RateIndexConventions, 1> nzonia_indices{{
    {
        .index = Kind::NZONIA,
        .currency = Currency::NZD,
        .calendar = "NewZealand(Wellington)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {actual365_simple_annual, 2, Frequency::Annual, Frequency::Annual, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
