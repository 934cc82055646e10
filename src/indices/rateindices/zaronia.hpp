/*
 * Describes ZARONIA as a one-row compile-time table: a daily rand fixing with lag 0, set in
 * arrears.
 */
#pragma once
// South African Rand overnight index average.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// The second swap value is 0, as for overnight SHIBOR, so swaps settle on the trade date.
inline constexpr std::array<RateIndexConventions, 1> zaronia_indices{{
    {
        .index = Kind::ZARONIA,
        .currency = Currency::ZAR,
        .calendar = "SouthAfrica",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {actual365_simple_annual, 0, Frequency::Annual, Frequency::Annual, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
