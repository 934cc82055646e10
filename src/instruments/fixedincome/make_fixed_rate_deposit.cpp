/*
 * Builds a deposit by checking the settings, resolving the quoting units and filling a leg builder
 * for a single period, then wrapping the leg with the deposit's own terms. The first failure is
 * returned and nothing is built.
 */
#include "instruments/fixedincome/make_fixed_rate_deposit.hpp"

#include "instruments/cashflows/make_leg.hpp"
#include "instruments/fixedincome/quoting_units.hpp"

namespace ravelind {

template <class T>
Result<FixedRateDeposit<T>> MakeFixedRateDeposit<T>::build() const {
    // Has to precede the unguarded dereferences of the required settings below.
    RV_CHECK(maker::check_settings(*this));
    const double quoted_per = RV_TRY(quoting_units(maker::MakerTraits<MakeFixedRateDeposit>::name, units));
    // One period: frequency Once, and no calendar or conventions, so the leg
    // builder keeps the dates unadjusted.
    MakeLeg<T> leg = MakeLeg<T>{}
                         .with_leg_index(0)
                         .with_rate_type(RateType::Fixed)
                         .with_payment_structure(PaymentStructure::Bullet)
                         .with_asset_class(AssetClass::FixedIncome)
                         .with_notional(*notional)
                         .with_rate(InterestRate<T>{T(*rate), *rate_definition})
                         .with_start_date(*start_date)
                         .with_end_date(*maturity_date)
                         .with_payment_frequency(Frequency::Once)
                         .with_side(side.value_or(Side::LongReceive))
                         .with_currency(*currency);
    // Copied as an optional, so the leg has no discount index when none was given.
    leg.discount_index = discount_index;
    // The same two dates went into the leg builder, which keeps the deposit's copies in step with
    // the leg.
    return FixedRateDeposit<T>(*identifier, RV_TRY(leg.build()), discount_index, quoted_per, *start_date,
                               *maturity_date, *currency);
}

// These match the extern declarations in the deposit and maker headers; build is defined in this
// source file, so callers elsewhere link against these two forms.
template class FixedRateDeposit<double>;
template class FixedRateDeposit<Dual>;
template struct MakeFixedRateDeposit<double>;
template struct MakeFixedRateDeposit<Dual>;

}  // namespace ravelind
