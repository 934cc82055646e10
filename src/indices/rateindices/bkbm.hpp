/*
 * Supplies the five BKBM conventions rows, which rate_index_details.cpp copies into its table by
 * index. The rows differ only in their index and in the tenor frequency, which appears both as the
 * index frequency and as the swap's floating leg frequency. The fixed leg is semiannual at every
 * swap tenor, since no row sets a fixed leg rule and the default is Constant.
 */
#pragma once
// New Zealand bank bill benchmark rates.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// The array size must match the number of rows. A spare slot would be zero-initialised to the
// first kind, FedFunds, and fail the table's duplicate check. When a row's frequency changes, its
// swap's fourth value goes with it: BKBM3m has Quarterly in both places.
inline constexpr std::array<RateIndexConventions, 5> bkbm_indices{{
    {
        .index = Kind::BKBM1m,
        .currency = Currency::NZD,
        .calendar = "NewZealand(Wellington)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Monthly,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 0, Frequency::Semiannual, Frequency::Monthly, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::BKBM2m,
        .currency = Currency::NZD,
        .calendar = "NewZealand(Wellington)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Bimonthly,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 0, Frequency::Semiannual, Frequency::Bimonthly, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::BKBM3m,
        .currency = Currency::NZD,
        .calendar = "NewZealand(Wellington)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Quarterly,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 0, Frequency::Semiannual, Frequency::Quarterly, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::BKBM4m,
        .currency = Currency::NZD,
        .calendar = "NewZealand(Wellington)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::EveryFourthMonth,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 0, Frequency::Semiannual, Frequency::EveryFourthMonth, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::BKBM6m,
        .currency = Currency::NZD,
        .calendar = "NewZealand(Wellington)",
        .rate_definition = actual365_simple_annual,
        .fixing_lag = 0,
        .frequency = Frequency::Semiannual,
        .in_arrears = false,
        .swap = {actual365_simple_annual, 0, Frequency::Semiannual, Frequency::Semiannual, DayCounter::Actual365,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
