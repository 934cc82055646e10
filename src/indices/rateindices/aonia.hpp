/*
 * Supplies the one conventions row for AONIA, which rate_index_details.cpp places in its table by
 * index.
 */
#pragma once
// Australian overnight index average.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// The swap's values are positional: fixed rate, settlement days, fixed and floating frequency, day
// counter, business day convention.
inline constexpr std::array<RateIndexConventions, 1> aonia_indices{{
    {
        .index = Kind::AONIA,
        .currency = Currency::AUD,
        .calendar = "Australia(Settlement)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {actual365_simple_annual, 2, Frequency::Annual, Frequency::Annual, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
