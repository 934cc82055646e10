/*
 * Builds a fixed-for-floating swap from the builder's settings and the floating index's
 * conventions. After the settings check, build() measures the swap in days, looks up the
 * conventions for that length and lets explicit settings override them. One lambda puts the shared
 * terms on both legs, which then get their own rate, frequency and side. An error from any of
 * these steps ends the build and is returned.
 */
#include "instruments/rates/make_swap.hpp"

#include <utility>

#include "indices/rate_index_details.hpp"
#include "instruments/cashflows/make_leg.hpp"

namespace ravelind {

template <class T>
Result<Swap<T>> MakeSwap<T>::build() const {
    RV_CHECK(maker::check_settings(*this));
    const auto details = RV_TRY(market_index->rate_index_details());
    // The 64-bit day count must fit the 32-bit length of a Period before it is narrowed. From 1
    // January 2025 to 1 January 2026 it is 365, so the conventions are asked for 365 days.
    const std::int64_t days = *maturity_date - *start_date;
    if (!std::in_range<std::int32_t>(days))
        return Unexpected(RVError::invalid_value("Swap tenor exceeds supported range"));
    // The conventions of a swap this many calendar days long (never a tenor
    // in months or years, which the dates would not reproduce).
    const SwapConventions conventions = details.swap_conventions(Period(static_cast<std::int32_t>(days), TimeUnit::Days));
    const BusinessDayConvention convention = business_day_convention.value_or(conventions.business_day_convention);
    const Side fixed_side = side.value_or(Side::LongReceive);

    // Without a setting of its own the termination date takes the resolved convention, so
    // overriding the business-day convention changes both.
    auto leg_terms = [&](MakeLeg<T> leg) {
        leg = std::move(leg)
                  .with_payment_structure(PaymentStructure::Bullet)
                  .with_asset_class(AssetClass::InterestRate)
                  .with_notional(*notional)
                  .with_start_date(*start_date)
                  .with_end_date(*maturity_date)
                  .with_calendar(calendar ? *calendar : details.calendar())
                  .with_business_day_convention(convention)
                  .with_termination_date_convention(termination_date_convention.value_or(convention))
                  .with_currency(*currency);
        // Copied as optionals, so an unset value stays unset for the leg builder.
        leg.date_generation_rule = date_generation_rule;
        leg.end_of_month = end_of_month;
        return leg;
    };

    const RateDefinition fixed_definition = rate_definition.value_or(conventions.fixed_rate_definition);
    Leg<T> fixed_leg = RV_TRY(leg_terms(MakeLeg<T>{})
                                  .with_leg_index(0)
                                  .with_rate_type(RateType::Fixed)
                                  .with_rate(InterestRate<T>{T(*fixed_rate), fixed_definition})
                                  .with_payment_frequency(fixed_leg_frequency.value_or(conventions.fixed_leg_frequency))
                                  .with_side(fixed_side)
                                  .build());
    Leg<T> floating_leg =
        RV_TRY(leg_terms(MakeLeg<T>{})
                   .with_leg_index(1)
                   .with_rate_type(RateType::Floating)
                   .with_spread(spread.value_or(0.0))
                   .with_forward_index(*market_index)
                   .with_payment_frequency(floating_leg_frequency.value_or(conventions.floating_leg_frequency))
                   .with_side(fixed_side == Side::LongReceive ? Side::PayShort : Side::LongReceive)
                   .build());
    // The day counter is written into the finished coupons; cashflows of another type are skipped.
    const DayCounter floating_counter = floating_day_counter.value_or(conventions.floating_day_counter);
    for (auto& cashflow : floating_leg.cashflows)
        if (auto* coupon = std::get_if<FloatingRateCoupon<T>>(&cashflow.variant())) coupon->day_counter = floating_counter;
    return Swap<T>(*identifier, std::move(fixed_leg), std::move(floating_leg), *market_index, *currency);
}

// The template bodies are in this source file, so each number type in use needs its instantiation
// here.
template class Swap<double>;
template class Swap<Dual>;
template struct MakeSwap<double>;
template struct MakeSwap<Dual>;

}  // namespace ravelind
