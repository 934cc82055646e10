/*
 * Builds a bond in two stages: the settings are checked and the quoting units resolved, then a leg
 * builder is filled and its result wrapped in the bond. A failure at any stage is returned to the
 * caller and no bond is made.
 */
#include "instruments/fixedincome/make_fixed_rate_bond.hpp"

#include "instruments/cashflows/make_leg.hpp"
#include "instruments/fixedincome/quoting_units.hpp"

namespace ravelind {

template <class T>
Result<FixedRateBond<T>> MakeFixedRateBond<T>::build() const {
    // Must come first, since the required optionals are dereferenced below without a test of their
    // own.
    RV_CHECK(maker::check_settings(*this));
    const double quoted_per = RV_TRY(quoting_units(maker::MakerTraits<MakeFixedRateBond>::name, units));
    MakeLeg<T> leg = MakeLeg<T>{}
                         .with_leg_index(0)
                         .with_rate_type(RateType::Fixed)
                         .with_payment_structure(payment_structure.value_or(PaymentStructure::Bullet))
                         .with_asset_class(AssetClass::FixedIncome)
                         .with_notional(*notional)
                         .with_rate(InterestRate<T>{T(*rate), *rate_definition})
                         .with_start_date(*start_date)
                         .with_end_date(*maturity_date)
                         .with_payment_frequency(payment_frequency.value_or(Frequency::Semiannual))
                         .with_side(Side::LongReceive)
                         .with_currency(*currency);
    // Assigned as whole optionals, so a setting left unset here stays unset in the leg builder.
    leg.first_coupon_date = first_coupon_date;
    leg.calendar = calendar;
    leg.business_day_convention = business_day_convention;
    leg.date_generation_rule = date_generation_rule;
    leg.end_of_month = end_of_month;
    leg.discount_index = discount_index;
    // The discount index went to the leg as well, so leg and bond agree on it.
    return FixedRateBond<T>(*identifier, RV_TRY(leg.build()), discount_index, quoted_per, *currency);
}

template class FixedRateBond<double>;
template class FixedRateBond<Dual>;
template struct MakeFixedRateBond<double>;
template struct MakeFixedRateBond<Dual>;

}  // namespace ravelind
