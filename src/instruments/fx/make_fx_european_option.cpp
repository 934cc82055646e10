/*
 * Assembles an FX option from its settings, which must pass the check before build dereferences
 * the required ones.
 */
#include "instruments/fx/make_fx_european_option.hpp"

namespace ravelind {

Result<FxEuropeanOption> MakeFxEuropeanOption::build() const {
    RV_CHECK(maker::check_settings(*this));
    return FxEuropeanOption(*strike, *identifier, MarketIndex::fx_pair(*pair), *expiry_date, *option_type,
                            day_counter.value_or(DayCounter::Actual360), *base_currency, *quote_currency);
}

}  // namespace ravelind
