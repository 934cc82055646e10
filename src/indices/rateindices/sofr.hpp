/*
 * Lists the SOFR family as compile-time rows in two groups. The daily rates come first and are set
 * in arrears; the term rates follow, with in_arrears false and a frequency equal to their tenor.
 * All of them share the calendar, the Actual360 quote and a fixing lag of 1.
 */
#pragma once
// Secured overnight financing rate, its compounded form and the term SOFR rates.

#include <array>

#include "indices/rateindices/common.hpp"

namespace ravelind::rateindices {

// SOFR and SOFRCompounded differ only in .index, so a convention change for one usually has to be
// weighed for the other. In the swap entries the third value separates the groups: Annual for the
// daily rates, Semiannual for the term rates. The fourth follows the tenor in the term rows, so
// TermSOFR1m pairs Semiannual with Monthly, and only TermSOFR6m has the same value twice.
// Designated initialisers must keep the member order of the struct, or the row does not compile.
inline constexpr std::array<RateIndexConventions, 6> sofr_indices{{
    {
        .index = Kind::SOFR,
        .currency = Currency::USD,
        .calendar = "UnitedStates(Sofr)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {actual360_simple_annual, 2, Frequency::Annual, Frequency::Annual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::SOFRCompounded,
        .currency = Currency::USD,
        .calendar = "UnitedStates(Sofr)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Daily,
        .in_arrears = true,
        .swap = {actual360_simple_annual, 2, Frequency::Annual, Frequency::Annual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::TermSOFR1m,
        .currency = Currency::USD,
        .calendar = "UnitedStates(Sofr)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Monthly,
        .in_arrears = false,
        .swap = {actual360_simple_annual, 2, Frequency::Semiannual, Frequency::Monthly, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::TermSOFR3m,
        .currency = Currency::USD,
        .calendar = "UnitedStates(Sofr)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Quarterly,
        .in_arrears = false,
        .swap = {actual360_simple_annual, 2, Frequency::Semiannual, Frequency::Quarterly, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::TermSOFR6m,
        .currency = Currency::USD,
        .calendar = "UnitedStates(Sofr)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Semiannual,
        .in_arrears = false,
        .swap = {actual360_simple_annual, 2, Frequency::Semiannual, Frequency::Semiannual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
    {
        .index = Kind::TermSOFR12m,
        .currency = Currency::USD,
        .calendar = "UnitedStates(Sofr)",
        .rate_definition = actual360_simple_annual,
        .fixing_lag = 1,
        .frequency = Frequency::Annual,
        .in_arrears = false,
        .swap = {actual360_simple_annual, 2, Frequency::Semiannual, Frequency::Annual, DayCounter::Actual360,
                  BusinessDayConvention::ModifiedFollowing},
    },
}};

}  // namespace ravelind::rateindices
