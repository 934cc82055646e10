/*
 * Assembles the forward once the settings pass their check, which guards the unconditional
 * dereferences of the required fields.
 */
#include "instruments/equity/make_equity_forward.hpp"

namespace ravelind {

Result<EquityForward> MakeEquityForward::build() const {
    RV_CHECK(maker::check_settings(*this));
    return EquityForward(*identifier, *market_index, *strike, *delivery_date,
                         day_counter.value_or(DayCounter::Actual360), *currency);
}

}  // namespace ravelind
