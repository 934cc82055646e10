/*
 * Defines the compile-time rate conventions that the family tables use for their index quotes and
 * swap entries, plus the short alias they use to name an index. Each constant is one shared inline
 * definition, so editing it changes the conventions of every index whose row names it.
 */
#pragma once
// Shared vocabulary of the rate-index family tables.

#include "indices/rate_index_details.hpp"

namespace ravelind::rateindices {

using Kind = MarketIndex::Kind;

inline constexpr RateDefinition actual360_simple_annual{DayCounter::Actual360, Compounding::Simple, Frequency::Annual};
inline constexpr RateDefinition actual365_simple_annual{DayCounter::Actual365, Compounding::Simple, Frequency::Annual};
inline constexpr RateDefinition actual365_simple_semiannual{DayCounter::Actual365, Compounding::Simple,
                                                            Frequency::Semiannual};
inline constexpr RateDefinition thirty360_simple_annual{DayCounter::Thirty360, Compounding::Simple, Frequency::Annual};
inline constexpr RateDefinition business252_compounded_annual{DayCounter::Business252, Compounding::Compounded,
                                                              Frequency::Annual};

}  // namespace ravelind::rateindices
