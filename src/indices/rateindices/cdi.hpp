#pragma once
// Brazilian interbank deposit rate (CDI), compounded on business days over 252.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// The only compounded index; its swaps exchange a single payment at maturity.
inline constexpr std::array<RateIndexConventions, 1> cdi_indices{{
    {
        .index = Kind::CDI,
        .currency = Currency::BRL,
        .calendar = "Brazil(Settlement)",
        .rate_definition = business252_compounded_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {business252_compounded_annual, 0, Frequency::Once, Frequency::Once, DayCounter::Business252,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
