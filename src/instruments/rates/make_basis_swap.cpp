/*
 * Turns the maker's settings into a basis swap: the shared frame checks run first, then one local
 * helper builds both floating legs through MakeLeg, and the swap takes them over. The first error
 * ends the build and is returned.
 */
#include "instruments/rates/make_basis_swap.hpp"

#include "instruments/cashflows/make_leg.hpp"

namespace ravelind {

template <class T>
Result<BasisSwap<T>> MakeBasisSwap<T>::build() const {
    // Must stay first: the dereferences below, such as *notional and *maturity_date, test nothing,
    // so a setting read that way has to be set by then.
    RV_CHECK(maker::check_settings(*this));
    auto build_leg = [&](std::uint64_t leg_index, Side side, double spread, const MarketIndex& index,
                         Frequency frequency, const std::optional<DayCounter>& day_counter) -> Result<Leg<T>> {
        MakeLeg<T> maker = MakeLeg<T>{}
                               .with_leg_index(leg_index)
                               .with_rate_type(RateType::Floating)
                               .with_payment_structure(PaymentStructure::Bullet)
                               .with_asset_class(AssetClass::InterestRate)
                               .with_notional(*notional)
                               .with_spread(spread)
                               .with_forward_index(index)
                               .with_start_date(*start_date)
                               .with_end_date(*maturity_date)
                               .with_payment_frequency(frequency)
                               .with_side(side)
                               .with_currency(*currency);
        // Copied slot to slot, so no default is chosen here for these four.
        maker.calendar = calendar;
        maker.business_day_convention = business_day_convention;
        maker.date_generation_rule = date_generation_rule;
        maker.end_of_month = end_of_month;
        Leg<T> leg = RV_TRY(maker.build());
        // Applied to the finished leg, in place and on floating coupons only; without a day
        // counter the coupons keep what MakeLeg gave them.
        if (day_counter)
            for (auto& cashflow : leg.cashflows)
                if (auto* coupon = std::get_if<FloatingRateCoupon<T>>(&cashflow.variant()))
                    coupon->day_counter = *day_counter;
        return leg;
    };
    // A short position receives the leg the long one pays, and pays the other.
    const bool short_side = side.value_or(Side::LongReceive) == Side::PayShort;
    // An unset side counts as LongReceive, giving PayShort on leg 0 and LongReceive on leg 1. Only
    // the sides flip for a short position; index, spread and frequency stay with their leg.
    const Side pay_side = short_side ? Side::LongReceive : Side::PayShort;
    const Side receive_side = short_side ? Side::PayShort : Side::LongReceive;
    Leg<T> pay_leg = RV_TRY(build_leg(0, pay_side, pay_spread.value_or(0.0), *pay_market_index,
                                      pay_leg_frequency.value_or(Frequency::Quarterly), pay_day_counter));
    Leg<T> receive_leg = RV_TRY(build_leg(1, receive_side, receive_spread.value_or(0.0), *receive_market_index,
                                          receive_leg_frequency.value_or(Frequency::Quarterly), receive_day_counter));
    return BasisSwap<T>(*identifier, std::move(pay_leg), std::move(receive_leg), *pay_market_index,
                        *receive_market_index, *currency);
}

// The body of build is visible only in this file, so a further number type needs its own lines
// here.
template class BasisSwap<double>;
template class BasisSwap<Dual>;
template struct MakeBasisSwap<double>;
template struct MakeBasisSwap<Dual>;

}  // namespace ravelind
