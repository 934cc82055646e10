/*
 * Builds the underlying swap first and wraps it in a European option. The swap builder runs its
 * own settings check after the one made here, so an error can come from either builder.
 */
#include "instruments/rates/make_swaption.hpp"

#include <fmt/format.h>

#include "instruments/rates/make_swap.hpp"

namespace ravelind {

template <class T>
Result<EuropeanSwaption<T>> MakeSwaption<T>::build() const {
    RV_CHECK(maker::check_settings(*this));
    // Side and termination convention are never passed: the swap builder's
    // defaults hold (fixed leg received, termination as the regular dates).
    MakeSwap<T> swap = MakeSwap<T>()
                           .with_identifier(fmt::format("{}_underlying", *identifier))
                           .with_fixed_rate(*strike)
                           .with_notional(*notional)
                           .with_market_index(*market_index)
                           .with_currency(*currency)
                           .with_start_date(start_date.value_or(*expiry_date))
                           .with_maturity_date(*maturity_date);
    // Assigned directly because these optionals may be empty, while the with_ calls above take
    // plain values.
    swap.rate_definition = rate_definition;
    swap.fixed_leg_frequency = fixed_leg_frequency;
    swap.floating_leg_frequency = floating_leg_frequency;
    swap.floating_day_counter = floating_day_counter;
    swap.calendar = calendar;
    swap.business_day_convention = business_day_convention;
    swap.date_generation_rule = date_generation_rule;
    swap.end_of_month = end_of_month;
    Swap<T> underlying = RV_TRY(swap.build());
    // The underlying receives fixed whatever the option type; payer or receiver is carried by the
    // swaption type alone.
    return EuropeanSwaption<T>(*identifier, std::move(underlying), *strike, *expiry_date,
                               swaption_type.value_or(SwaptionType::Payer), *currency);
}

template class EuropeanSwaption<double>;
template class EuropeanSwaption<Dual>;
template struct MakeSwaption<double>;
template struct MakeSwaption<Dual>;

}  // namespace ravelind
