/*
 * Describes KOFR as a one-row compile-time table: a daily Korean won fixing with lag 0, set in
 * arrears.
 */
#pragma once
// Korea overnight financing repo rate.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// The quote and the swap entry share one Actual365 definition, with annual frequencies throughout
// the swap.
inline constexpr std::array<RateIndexConventions, 1> kofr_indices{{
    {
        .index = Kind::KOFR,
        .currency = Currency::KRW,
        .calendar = "SouthKorea(Settlement)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {actual365_simple_annual, 2, Frequency::Annual, Frequency::Annual, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
