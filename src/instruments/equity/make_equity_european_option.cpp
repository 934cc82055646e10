/*
 * Turns the collected settings into an option; the check must come first, because dereferencing an
 * unset optional is undefined behaviour.
 */
#include "instruments/equity/make_equity_european_option.hpp"

namespace ravelind {

Result<EquityEuropeanOption> MakeEquityEuropeanOption::build() const {
    RV_CHECK(maker::check_settings(*this));
    return EquityEuropeanOption(*strike, *identifier, *market_index, *expiry_date, *option_type,
                                day_counter.value_or(DayCounter::Actual360), *currency);
}

}  // namespace ravelind
