/*
 * Describes CORRA as a one-row compile-time table: a daily Canadian dollar fixing with lag 0, set
 * in arrears.
 */
#pragma once
// Canadian overnight repo rate average.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// The second swap value is 1 here, where the KOFR, NZONIA and TONAR rows have 2.
inline constexpr std::array<RateIndexConventions, 1> corra_indices{{
    {
        .index = Kind::CORRA,
        .currency = Currency::CAD,
        .calendar = "Canada(Settlement)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {actual365_simple_annual, 1, Frequency::Annual, Frequency::Annual, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
