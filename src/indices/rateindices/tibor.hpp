#pragma once
// Tokyo interbank offered rates.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// TIBOR quotes with a semiannual frequency; its swaps quote the fixed leg annually.
inline constexpr std::array<RateIndexConventions, 2> tibor_indices{{
    {
        .index = Kind::TIBOR3m,
        .currency = Currency::JPY,
        .calendar = "Japan",
        .rate_definition = actual365_simple_semiannual,
        .fixing_lag = 2,
        .frequency = Frequency::Quarterly,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 2, Frequency::Semiannual, Frequency::Quarterly, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::TIBOR6m,
        .currency = Currency::JPY,
        .calendar = "Japan",
        .rate_definition = actual365_simple_semiannual,
        .fixing_lag = 2,
        .frequency = Frequency::Semiannual,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 2, Frequency::Semiannual, Frequency::Semiannual, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
