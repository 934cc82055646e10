/*
 * Describes NOWA as a one-row compile-time table: a daily Norwegian krone fixing with lag 1, set
 * in arrears.
 */
#pragma once
// Norwegian overnight weighted average.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// Unlike the NIBOR rows, the swap's rate definition is Actual360, the same one the index quotes.
inline constexpr std::array<RateIndexConventions, 1> nowa_indices{{
    {
        .index = Kind::NOWA,
        .currency = Currency::NOK,
        .calendar = "Norway",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {actual360_simple_annual, 2, Frequency::Annual, Frequency::Annual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
