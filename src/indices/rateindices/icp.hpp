#pragma once
// Chilean overnight camera index (ICP).

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// ICP fixings are published on the null calendar: every day counts.
inline constexpr std::array<RateIndexConventions, 1> icp_indices{{
    {
        .index = Kind::ICP,
        .currency = Currency::CLP,
        .calendar = "NullCalendar",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {actual360_simple_annual, 2, Frequency::Annual, Frequency::Annual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
