/*
 * Describes TONAR as a one-row compile-time table: a daily yen fixing with lag 1, set in arrears.
 */
#pragma once
// Tokyo overnight average rate.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// The quote has annual frequency, where the TIBOR rows on the same calendar use the semiannual
// definition.
inline constexpr std::array<RateIndexConventions, 1> tonar_indices{{
    {
        .index = Kind::TONAR,
        .currency = Currency::JPY,
        .calendar = "Japan",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {actual365_simple_annual, 2, Frequency::Annual, Frequency::Annual, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
