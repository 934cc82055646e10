/*
 * Builds the two cross-currency swaps, fixed against floating and floating against floating, from
 * one shared recipe. exchange_leg sets what every leg has in common, floating adds the index and
 * spread, and the leg builder generates the cashflows. Day counters chosen by the caller are
 * written into the finished coupons afterwards. Each build() checks its settings first, since the
 * helpers dereference the optionals, and moves both legs into the swap.
 */
#include "instruments/rates/make_cross_currency_swap.hpp"

#include "instruments/cashflows/make_leg.hpp"

namespace ravelind {

namespace {

Side opposite(Side side) { return side == Side::LongReceive ? Side::PayShort : Side::LongReceive; }

// The terms both legs of either swap share: a bullet leg of asset class Fx
// over the swap's dates, with the schedule settings only where the swap sets
// them, so that the leg builder's defaults hold otherwise.
template <class T, class Maker>
MakeLeg<T> exchange_leg(const Maker& swap, std::uint64_t leg_index, double notional, Currency currency, Side side,
                        Frequency frequency) {
    // Reads start_date and maturity_date without testing them, so it may run only after
    // check_settings has passed. Both legs get the same two dates; notional, currency, side and
    // frequency differ by argument.
    MakeLeg<T> leg = MakeLeg<T>{}
                         .with_leg_index(leg_index)
                         .with_payment_structure(PaymentStructure::Bullet)
                         .with_asset_class(AssetClass::Fx)
                         .with_notional(notional)
                         .with_start_date(*swap.start_date)
                         .with_end_date(*swap.maturity_date)
                         .with_payment_frequency(frequency)
                         .with_side(side)
                         .with_currency(currency);
    leg.calendar = swap.calendar;
    leg.business_day_convention = swap.business_day_convention;
    leg.date_generation_rule = swap.date_generation_rule;
    leg.end_of_month = swap.end_of_month;
    return leg;
}

template <class T>
MakeLeg<T> floating(MakeLeg<T> leg, double spread, const MarketIndex& index) {
    return std::move(leg).with_rate_type(RateType::Floating).with_spread(spread).with_forward_index(index);
}

// Works on a built leg, because the coupons do not exist before that. Cashflows of another kind,
// such as the notional exchanges, fail the get_if test and are left alone; without a day counter
// the leg keeps what its builder gave it.
template <class T>
void set_coupon_day_counter(Leg<T>& leg, const std::optional<DayCounter>& day_counter) {
    if (!day_counter) return;
    for (auto& cashflow : leg.cashflows)
        if (auto* coupon = std::get_if<FloatingRateCoupon<T>>(&cashflow.variant())) coupon->day_counter = *day_counter;
}

}  // namespace

template <class T>
Result<FixFloatCrossCurrencySwap<T>> MakeFixFloatCrossCurrencySwap<T>::build() const {
    RV_CHECK(maker::check_settings(*this));
    const Side domestic_side = side.value_or(Side::LongReceive);
    // The domestic leg is index 0 and the foreign leg index 1, in both swap types.
    Leg<T> domestic = RV_TRY(exchange_leg<T>(*this, 0, *domestic_notional, *domestic_currency, domestic_side,
                                             domestic_leg_frequency.value_or(Frequency::Semiannual))
                                 .with_rate_type(RateType::Fixed)
                                 .with_rate(InterestRate<T>{T(*fixed_rate), *rate_definition})
                                 .build());
    // The foreign side is derived, not set separately: a PayShort domestic leg gives a LongReceive
    // foreign leg, so the two cannot end up on the same side.
    Leg<T> foreign = RV_TRY(floating(exchange_leg<T>(*this, 1, *foreign_notional, *foreign_currency,
                                                     opposite(domestic_side),
                                                     foreign_leg_frequency.value_or(Frequency::Quarterly)),
                                     spread.value_or(0.0), *floating_index)
                                .build());
    // Only the foreign leg floats here; the fixed leg takes its day counter from rate_definition.
    set_coupon_day_counter(foreign, floating_day_counter);
    return FixFloatCrossCurrencySwap<T>(*identifier, std::move(domestic), std::move(foreign), *domestic_currency,
                                        *foreign_currency, *floating_index);
}

template <class T>
Result<FloatFloatCrossCurrencySwap<T>> MakeFloatFloatCrossCurrencySwap<T>::build() const {
    RV_CHECK(maker::check_settings(*this));
    const Side domestic_side = side.value_or(Side::LongReceive);
    Leg<T> domestic = RV_TRY(floating(exchange_leg<T>(*this, 0, *domestic_notional, *domestic_currency, domestic_side,
                                                      domestic_leg_frequency.value_or(Frequency::Quarterly)),
                                      domestic_spread.value_or(0.0), *domestic_market_index)
                                 .build());
    Leg<T> foreign = RV_TRY(floating(exchange_leg<T>(*this, 1, *foreign_notional, *foreign_currency,
                                                     opposite(domestic_side),
                                                     foreign_leg_frequency.value_or(Frequency::Quarterly)),
                                     foreign_spread.value_or(0.0), *foreign_market_index)
                                .build());
    // Each leg has its own override, so setting one leaves the other leg's coupons as built.
    set_coupon_day_counter(domestic, domestic_day_counter);
    set_coupon_day_counter(foreign, foreign_day_counter);
    return FloatFloatCrossCurrencySwap<T>(*identifier, std::move(domestic), std::move(foreign), *domestic_currency,
                                          *foreign_currency, *domestic_market_index, *foreign_market_index);
}

// The member definitions live in this source file, so each supported scalar type must be
// instantiated here. A further type needs lines here for the swap and its builder, and a matching
// extern declaration in the header.
template class FixFloatCrossCurrencySwap<double>;
template class FixFloatCrossCurrencySwap<Dual>;
template class FloatFloatCrossCurrencySwap<double>;
template class FloatFloatCrossCurrencySwap<Dual>;
template struct MakeFixFloatCrossCurrencySwap<double>;
template struct MakeFixFloatCrossCurrencySwap<Dual>;
template struct MakeFloatFloatCrossCurrencySwap<double>;
template struct MakeFloatFloatCrossCurrencySwap<Dual>;

}  // namespace ravelind
