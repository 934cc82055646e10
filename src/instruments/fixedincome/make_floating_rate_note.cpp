/*
 * Turns the collected settings of a floating-rate note into one floating leg and wraps that leg in
 * the note. Required settings are dereferenced only after the settings check, while unset optional
 * ones get a default here or pass to the leg still unset.
 */
#include "instruments/fixedincome/make_floating_rate_note.hpp"

#include "instruments/cashflows/make_leg.hpp"
#include "instruments/fixedincome/quoting_units.hpp"

namespace ravelind {

template <class T>
Result<FloatingRateNote<T>> MakeFloatingRateNote<T>::build() const {
    RV_CHECK(maker::check_settings(*this));
    const double quoted_per = RV_TRY(quoting_units(maker::MakerTraits<MakeFloatingRateNote>::name, units));
    MakeLeg<T> leg = MakeLeg<T>{}
                         .with_leg_index(0)
                         .with_rate_type(RateType::Floating)
                         .with_payment_structure(payment_structure.value_or(PaymentStructure::Bullet))
                         .with_asset_class(AssetClass::FixedIncome)
                         .with_notional(*notional)
                         .with_spread(spread.value_or(0.0))
                         .with_forward_index(*forward_index)
                         .with_start_date(*start_date)
                         .with_end_date(*maturity_date)
                         .with_payment_frequency(payment_frequency.value_or(Frequency::Quarterly))
                         .with_side(side.value_or(Side::LongReceive))
                         .with_currency(*currency);
    // Assigned as whole optionals rather than through the setters, so an unset one stays unset in
    // the leg builder.
    leg.first_coupon_date = first_coupon_date;
    leg.calendar = calendar;
    leg.business_day_convention = business_day_convention;
    leg.date_generation_rule = date_generation_rule;
    leg.end_of_month = end_of_month;
    leg.discount_index = discount_index;
    return FloatingRateNote<T>(*identifier, RV_TRY(leg.build()), discount_index, *forward_index, quoted_per,
                               *currency);
}

// The body of build() is visible only here, so a further number type needs its own pair of
// instantiations, matched by the extern declaration in the header.
template class FloatingRateNote<double>;
template class FloatingRateNote<Dual>;
template struct MakeFloatingRateNote<double>;
template struct MakeFloatingRateNote<Dual>;

}  // namespace ravelind
