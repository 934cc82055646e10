/*
 * Lists the EURIBOR tenors from one week to twelve months as compile-time rows. All share the
 * currency, calendar, Actual360 quote and a fixing lag of 2, and none is in arrears. Only the
 * index, its frequency and the matching frequency inside the swap entry change from row to row.
 */
#pragma once
// Euro interbank offered rates.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// The fourth swap value repeats .frequency, so the two change together: EURIBOR6m has Semiannual
// in both, while the third value stays Annual. The swap values are positional and two neighbours
// are both Frequency, so exchanging them would still compile. The array size must follow the row
// count: an extra row is a compile error, but a missing one can leave a last element built from
// empty initialisers.
inline constexpr std::array<RateIndexConventions, 5> euribor_indices{{
    {
        .index = Kind::EURIBOR1w,
        .currency = Currency::EUR,
        .calendar = "TARGET",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 2,
        .frequency = Frequency::Weekly,
        .in_arrears = false,
        .swap = {thirty360_simple_annual, 2, Frequency::Annual, Frequency::Weekly, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::EURIBOR1m,
        .currency = Currency::EUR,
        .calendar = "TARGET",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 2,
        .frequency = Frequency::Monthly,
        .in_arrears = false,
        .swap = {thirty360_simple_annual, 2, Frequency::Annual, Frequency::Monthly, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::EURIBOR3m,
        .currency = Currency::EUR,
        .calendar = "TARGET",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 2,
        .frequency = Frequency::Quarterly,
        .in_arrears = false,
        .swap = {thirty360_simple_annual, 2, Frequency::Annual, Frequency::Quarterly, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::EURIBOR6m,
        .currency = Currency::EUR,
        .calendar = "TARGET",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 2,
        .frequency = Frequency::Semiannual,
        .in_arrears = false,
        .swap = {thirty360_simple_annual, 2, Frequency::Annual, Frequency::Semiannual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::EURIBOR12m,
        .currency = Currency::EUR,
        .calendar = "TARGET",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 2,
        .frequency = Frequency::Annual,
        .in_arrears = false,
        .swap = {thirty360_simple_annual, 2, Frequency::Annual, Frequency::Annual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
