/*
 * Exercises the makers of fixed-float and float-float cross-currency swaps, from the settings they
 * demand to the cash flows they produce. Two fixtures return fully set makers with the same dates,
 * notionals and currencies; a test changes one or two settings, builds, and picks cash flows of
 * one type out of the legs to compare them. The domestic leg comes first and the foreign leg
 * second throughout. The last test builds with Dual numbers and runs a backward sweep to confirm
 * that the fixed coupons share one rate input.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "../support/tape_recording.hpp"
#include "ad/tape.hpp"
#include "instruments/rates/make_cross_currency_swap.hpp"
#include "time/calendars/calendar.hpp"

namespace ravelind {
namespace {

using Kind = MarketIndex::Kind;

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// The same object is set on the maker and later compared with the definition held by the fixed
// coupons. Under 30/360 a half-year from the 15th to the 15th is exactly 0.5, which the annuity
// test relies on.
const RateDefinition annual_30_360{DayCounter::Thirty360, Compounding::Simple, Frequency::Annual};

// 2025-03-15 is a Saturday; two years of quarterly periods on the 15th.
template <class T>
MakeFixFloatCrossCurrencySwap<T> fix_float() {
    // Side, spread, calendar, convention, frequencies and day counter are left out on purpose, so
    // that tests can see their defaults.
    return MakeFixFloatCrossCurrencySwap<T>{}
        .with_identifier("FXS")
        .with_start_date(d(2025, 3, 15))
        .with_maturity_date(d(2027, 3, 15))
        .with_domestic_notional(0.9e6)
        .with_foreign_notional(1e6)
        .with_fixed_rate(0.03)
        .with_rate_definition(annual_30_360)
        .with_domestic_currency(Currency::EUR)
        .with_foreign_currency(Currency::USD)
        .with_floating_index(Kind::SOFR);
}

// The float-float counterpart, with ESTR on the domestic leg and SOFR on the foreign one. The
// differing indices, notionals and currencies let a test notice legs that have been swapped.
template <class T>
MakeFloatFloatCrossCurrencySwap<T> float_float() {
    return MakeFloatFloatCrossCurrencySwap<T>{}
        .with_identifier("FFS")
        .with_start_date(d(2025, 3, 15))
        .with_maturity_date(d(2027, 3, 15))
        .with_domestic_notional(0.9e6)
        .with_foreign_notional(1e6)
        .with_domestic_currency(Currency::EUR)
        .with_foreign_currency(Currency::USD)
        .with_domestic_market_index(Kind::ESTR)
        .with_foreign_market_index(Kind::SOFR);
}

// Selects the cash flows whose variant holds a C, in leg order. The pointers refer into the leg,
// so the swap that owns it must stay alive while they are used.
template <class C, class T>
std::vector<const C*> flows_of(const Leg<T>& leg) {
    std::vector<const C*> out;
    for (const auto& cf : leg.cashflows)
        if (const auto* c = std::get_if<C>(&cf.variant())) out.push_back(c);
    return out;
}

// Counts by the cash flow's own is_coupon() answer instead of its type. Tests compare this with
// the size of flows_of() to show that every coupon on a leg is of the expected kind.
template <class T>
std::size_t coupon_count(const Leg<T>& leg) {
    std::size_t n = 0;
    for (const auto& cf : leg.cashflows) n += cf.is_coupon() ? 1 : 0;
    return n;
}

// Turns the outcome of build() into a string, with "built" for success, so that an unexpected
// success appears as a plain text mismatch.
template <class Maker>
std::string missing(const Maker& maker) {
    const auto built = maker.build();
    if (built) return "built";
    return built.error().to_string();
}

// ---------------------------------------------------------------- checks

// Clearing the settings one by one, last first, shows each display name in
// its place of the order: every earlier one is still set.
TEST(CrossCurrencySwapMakers, CheckTheirSettingsInOrder) {
    auto fixed = fix_float<double>();
    // The entries run opposite to the order in which the maker checks, and moving one would break
    // the test. Read from the bottom, they give that order: start date first, identifier last.
    const std::vector<std::pair<std::function<void(MakeFixFloatCrossCurrencySwap<double>&)>, std::string>> ff{
        {[](auto& m) { m.identifier.reset(); }, "Identifier"},
        {[](auto& m) { m.floating_index.reset(); }, "Foreign market index"},
        {[](auto& m) { m.foreign_currency.reset(); }, "Foreign currency"},
        {[](auto& m) { m.domestic_currency.reset(); }, "Domestic currency"},
        {[](auto& m) { m.rate_definition.reset(); }, "Rate definition"},
        {[](auto& m) { m.fixed_rate.reset(); }, "Fixed rate"},
        {[](auto& m) { m.foreign_notional.reset(); }, "Foreign notional"},
        {[](auto& m) { m.domestic_notional.reset(); }, "Domestic notional"},
        {[](auto& m) { m.maturity_date.reset(); }, "Maturity date"},
        {[](auto& m) { m.start_date.reset(); }, "Start date"},
    };
    for (const auto& [clear, name] : ff) {
        // The same maker is cleared further on each pass and nothing is restored. On the third
        // pass the identifier, the floating index and the foreign currency are all missing, yet
        // the error must name the foreign currency, since it is checked before the other two.
        clear(fixed);
        EXPECT_EQ(missing(fixed), "Value not set error: " + name);
    }
    auto floating = float_float<double>();
    // Here both legs need a market index and there is no fixed rate or rate definition. The
    // domestic index is checked before the foreign one, and both after the currencies.
    const std::vector<std::pair<std::function<void(MakeFloatFloatCrossCurrencySwap<double>&)>, std::string>> fl{
        {[](auto& m) { m.identifier.reset(); }, "Identifier"},
        {[](auto& m) { m.foreign_market_index.reset(); }, "Foreign market index"},
        {[](auto& m) { m.domestic_market_index.reset(); }, "Domestic market index"},
        {[](auto& m) { m.foreign_currency.reset(); }, "Foreign currency"},
        {[](auto& m) { m.domestic_currency.reset(); }, "Domestic currency"},
        {[](auto& m) { m.foreign_notional.reset(); }, "Foreign notional"},
        {[](auto& m) { m.domestic_notional.reset(); }, "Domestic notional"},
        {[](auto& m) { m.maturity_date.reset(); }, "Maturity date"},
        {[](auto& m) { m.start_date.reset(); }, "Start date"},
    };
    for (const auto& [clear, name] : fl) {
        clear(floating);
        EXPECT_EQ(missing(floating), "Value not set error: " + name);
    }
}

TEST(CrossCurrencySwapMakers, RefuseTenorsEmptyDatesAndNonFiniteNotionals) {
    // The fixture had already given an absolute maturity, but a pending tenor is still enough for
    // build() to refuse, because it has no reference date to resolve it with.
    EXPECT_EQ(missing(fix_float<double>().with_maturity_tenor(Period(2, TimeUnit::Years))),
              "Unresolved product: MakeFixFloatCrossCurrencySwap has unresolved date tenors. Supply the "
              "corresponding absolute dates or call maker.build_using(&context)");
    EXPECT_EQ(missing(float_float<double>().with_start_tenor(Period(2, TimeUnit::Days))),
              "Unresolved product: MakeFloatFloatCrossCurrencySwap has unresolved date tenors. Supply the "
              "corresponding absolute dates or call maker.build_using(&context)");
    // An empty date counts as set, so it passes the check for missing settings and is refused by a
    // separate one with its own message.
    EXPECT_EQ(missing(fix_float<double>().with_start_date(Date::empty())),
              "Invalid value error: MakeFixFloatCrossCurrencySwap dates must not be empty");
    EXPECT_EQ(missing(float_float<double>().with_maturity_date(Date::empty())),
              "Invalid value error: MakeFloatFloatCrossCurrencySwap dates must not be empty");
    // NaN and infinity are tried on different makers and different notionals, and both end in the
    // same message, which does not say which notional was wrong.
    EXPECT_EQ(missing(fix_float<double>().with_foreign_notional(std::nan(""))),
              "Invalid value error: Notional must be finite");
    EXPECT_EQ(missing(float_float<double>().with_domestic_notional(INFINITY)),
              "Invalid value error: Notional must be finite");
    // Resolved against a reference date, the tenors become dates.
    auto pending = fix_float<double>().with_maturity_tenor(Period(2, TimeUnit::Years));
    // The fixture's own maturity is also 15 March 2027. Clearing it leaves the tenor as the only
    // possible source of the end date, so the comparison below proves that it was resolved: 15
    // March 2025 plus two years.
    pending.maturity_date.reset();
    const auto resolved = pending.build_using(d(2025, 3, 15));
    ASSERT_TRUE(resolved) << resolved.error().to_string();
    EXPECT_EQ(resolved->domestic_leg().end_date, d(2027, 3, 15));
}

// ---------------------------------------------------------------- legs

TEST(CrossCurrencySwapMakers, PayTheFixedLegSemiannuallyAndFloatingLegsQuarterly) {
    const auto fixed = fix_float<double>().build().value();
    // Two years give 4 semiannual periods on the fixed leg and 8 quarterly ones on a floating leg.
    // Equal results from the two counting helpers rule out coupons of another type.
    EXPECT_EQ(coupon_count(fixed.domestic_leg()), 4u);
    EXPECT_EQ(flows_of<FixedRateCoupon<double>>(fixed.domestic_leg()).size(), 4u);
    EXPECT_EQ(coupon_count(fixed.foreign_leg()), 8u);
    EXPECT_EQ(flows_of<FloatingRateCoupon<double>>(fixed.foreign_leg()).size(), 8u);
    const auto floating = float_float<double>().build().value();
    EXPECT_EQ(flows_of<FloatingRateCoupon<double>>(floating.domestic_leg()).size(), 8u);
    EXPECT_EQ(flows_of<FloatingRateCoupon<double>>(floating.foreign_leg()).size(), 8u);
    // Both defaults are overridden with distinct values, so exchanged settings would be noticed: 2
    // annual coupons on the domestic leg, 4 semiannual ones on the foreign leg.
    const auto set = fix_float<double>()
                         .with_domestic_leg_frequency(Frequency::Annual)
                         .with_foreign_leg_frequency(Frequency::Semiannual)
                         .build()
                         .value();
    EXPECT_EQ(coupon_count(set.domestic_leg()), 2u);
    EXPECT_EQ(coupon_count(set.foreign_leg()), 4u);
}

// Each leg exchanges its own notional in its own currency, at start and at
// maturity; the domestic leg takes the side, the foreign leg the opposite.
TEST(CrossCurrencySwapMakers, EachLegExchangesItsNotionalInItsCurrencyOnItsSide) {
    struct Expected {
        Side side;
        Side domestic, foreign;
    };
    // Both sides are tried, since a maker that ignored the setting would still pass for the
    // default one.
    for (const auto& [side, domestic_side, foreign_side] :
         {Expected{Side::LongReceive, Side::LongReceive, Side::PayShort},
          Expected{Side::PayShort, Side::PayShort, Side::LongReceive}}) {
        const auto fixed = fix_float<double>().with_side(side).build().value();
        const auto floating = float_float<double>().with_side(side).build().value();
        // One loop covers both kinds of swap, which works because their legs() return the same
        // container type. The pointers refer into the two swaps declared above, which outlive the
        // loop.
        for (const auto* legs : {&fixed.legs(), &floating.legs()}) {
            const Leg<double>& domestic = (*legs)[0];
            const Leg<double>& foreign = (*legs)[1];
            EXPECT_EQ(domestic.side, domestic_side);
            EXPECT_EQ(foreign.side, foreign_side);
            EXPECT_EQ(domestic.currency(), Currency::EUR);
            EXPECT_EQ(foreign.currency(), Currency::USD);
            EXPECT_EQ(domestic.leg_index, 0u);
            EXPECT_EQ(foreign.leg_index, 1u);
            for (const auto& [leg, notional] : {std::pair{&domestic, 0.9e6}, std::pair{&foreign, 1e6}}) {
                EXPECT_EQ(leg->asset_class(), AssetClass::Fx);
                // The legs name no discount index, even though floating legs do have a market
                // index that could be mistaken for one.
                EXPECT_FALSE(leg->discount_index().has_value());
                const auto disbursements = flows_of<Disbursement>(*leg);
                const auto redemptions = flows_of<Redemption>(*leg);
                ASSERT_EQ(disbursements.size(), 1u);
                ASSERT_EQ(redemptions.size(), 1u);
                // The amount is the positive notional whichever side the swap is on. Direction is
                // carried by the leg's side alone, so code that adds up the flows has to apply the
                // side itself.
                EXPECT_EQ(disbursements[0]->amount, notional);
                EXPECT_EQ(redemptions[0]->amount, notional);
                // The null calendar, unadjusted: the Saturday start stays.
                EXPECT_EQ(disbursements[0]->payment_date, d(2025, 3, 15));
                EXPECT_EQ(redemptions[0]->payment_date, d(2027, 3, 15));
            }
        }
    }
    // Without a side the domestic leg is received.
    EXPECT_EQ(fix_float<double>().build().value().domestic_leg().side, Side::LongReceive);
    EXPECT_EQ(float_float<double>().build().value().foreign_leg().side, Side::PayShort);
}

TEST(CrossCurrencySwapMakers, LegsTakeTheCalendarAndConventionOnlyWhenSet) {
    const auto unadjusted = float_float<double>().build().value();
    // Same swap with the calendar and convention added, so any difference in payment dates comes
    // from those two settings.
    const auto adjusted = float_float<double>()
                              .with_calendar(TARGET())
                              .with_business_day_convention(BusinessDayConvention::Following)
                              .build()
                              .value();
    for (std::size_t leg = 0; leg < 2; ++leg) {
        EXPECT_EQ(flows_of<Disbursement>(unadjusted.legs()[leg])[0]->payment_date, d(2025, 3, 15));
        EXPECT_EQ(flows_of<FloatingRateCoupon<double>>(unadjusted.legs()[leg])[0]->payment_date, d(2025, 6, 15));
        // Following moves Saturday 15 March 2025 to Monday the 17th, and the first coupon from
        // Sunday 15 June to Monday the 16th. Both legs must move alike.
        EXPECT_EQ(flows_of<Disbursement>(adjusted.legs()[leg])[0]->payment_date, d(2025, 3, 17));
        EXPECT_EQ(flows_of<FloatingRateCoupon<double>>(adjusted.legs()[leg])[0]->payment_date, d(2025, 6, 16));
    }
    const auto fixed = fix_float<double>()
                           .with_calendar(TARGET())
                           .with_business_day_convention(BusinessDayConvention::Following)
                           .build()
                           .value();
    // The second coupon is used because the first falls on 15 September 2025, a Monday, which no
    // adjustment would change. 15 March 2026 is a Sunday and moves to the 16th.
    EXPECT_EQ(flows_of<FixedRateCoupon<double>>(fixed.domestic_leg())[1]->payment_date, d(2026, 3, 16));
    EXPECT_EQ(flows_of<FloatingRateCoupon<double>>(fixed.foreign_leg())[0]->payment_date, d(2025, 6, 16));
}

TEST(CrossCurrencySwapMakers, FloatingDayCountersApplyToEveryCouponOfTheirLeg) {
    // Collects the day counters in coupon order. Comparing the whole vector with one of eight
    // entries checks the number of coupons as well as each value.
    const auto day_counters = [](const Leg<double>& leg) {
        std::vector<DayCounter> out;
        for (const auto* c : flows_of<FloatingRateCoupon<double>>(leg)) out.push_back(c->day_counter);
        return out;
    };
    const std::vector<DayCounter> a365(8, DayCounter::Actual365), a360(8, DayCounter::Actual360),
        t360(8, DayCounter::Thirty360);
    const auto fixed = fix_float<double>().with_floating_day_counter(DayCounter::Actual365).build().value();
    EXPECT_EQ(day_counters(fixed.foreign_leg()), a365);
    // The fixed coupons accrue on the rate's own day counter.
    for (const auto* c : flows_of<FixedRateCoupon<double>>(fixed.domestic_leg()))
        EXPECT_EQ(c->rate.rate_definition, annual_30_360);
    // With no day counter set, the floating coupons accrue on Actual360.
    EXPECT_EQ(day_counters(fix_float<double>().build().value().foreign_leg()), a360);
    const auto floating = float_float<double>()
                              .with_domestic_day_counter(DayCounter::Actual365)
                              .with_foreign_day_counter(DayCounter::Thirty360)
                              .build()
                              .value();
    EXPECT_EQ(day_counters(floating.domestic_leg()), a365);
    EXPECT_EQ(day_counters(floating.foreign_leg()), t360);
    // Setting only the foreign counter must leave the domestic leg on its default, so neither
    // setting spills over to the other leg.
    const auto one = float_float<double>().with_foreign_day_counter(DayCounter::Thirty360).build().value();
    EXPECT_EQ(day_counters(one.domestic_leg()), a360);
    EXPECT_EQ(day_counters(one.foreign_leg()), t360);
}

TEST(CrossCurrencySwapMakers, SpreadsGoToTheirLegsAndIndicesToTheCoupons) {
    // The fixed-float maker has a single spread, and it belongs to the floating foreign leg.
    const auto fixed = fix_float<double>().with_spread(0.0015).build().value();
    for (const auto* c : flows_of<FloatingRateCoupon<double>>(fixed.foreign_leg())) {
        EXPECT_EQ(c->spread, 0.0015);
        EXPECT_EQ(c->index, MarketIndex(Kind::SOFR));
    }
    EXPECT_EQ(fixed.floating_index(), MarketIndex(Kind::SOFR));
    EXPECT_EQ(fixed.foreign_leg().market_index, MarketIndex(Kind::SOFR));
    // The fixed leg has no market index at all, so callers must test for a value before reading
    // it.
    EXPECT_FALSE(fixed.domestic_leg().market_index.has_value());
    // Only the domestic spread is given. The foreign coupons must then hold 0.0, which shows both
    // the default and that the spread stays on its own leg.
    const auto floating = float_float<double>().with_domestic_spread(0.002).build().value();
    for (const auto* c : flows_of<FloatingRateCoupon<double>>(floating.domestic_leg())) {
        EXPECT_EQ(c->spread, 0.002);
        EXPECT_EQ(c->index, MarketIndex(Kind::ESTR));
    }
    for (const auto* c : flows_of<FloatingRateCoupon<double>>(floating.foreign_leg())) {
        EXPECT_EQ(c->spread, 0.0);
        EXPECT_EQ(c->index, MarketIndex(Kind::SOFR));
    }
    EXPECT_EQ(floating.domestic_market_index(), MarketIndex(Kind::ESTR));
    EXPECT_EQ(floating.foreign_market_index(), MarketIndex(Kind::SOFR));
    EXPECT_EQ(floating.domestic_currency(), Currency::EUR);
    EXPECT_EQ(floating.foreign_currency(), Currency::USD);
}

// One currency twice is a single-currency swap with exchanges on both legs.
TEST(CrossCurrencySwapMakers, AcceptEqualCurrencies) {
    // The foreign currency is already USD in the fixture. The notionals remain separate, 0.9e6 and
    // 1e6, because the makers do not require them to match when the currencies do.
    const auto same = float_float<double>().with_domestic_currency(Currency::USD).build();
    ASSERT_TRUE(same) << same.error().to_string();
    EXPECT_EQ(same->domestic_leg().currency(), Currency::USD);
    EXPECT_EQ(same->foreign_leg().currency(), Currency::USD);
    EXPECT_EQ(flows_of<Disbursement>(same->domestic_leg())[0]->amount, 0.9e6);
    EXPECT_EQ(flows_of<Disbursement>(same->foreign_leg())[0]->amount, 1e6);
    EXPECT_TRUE(fix_float<double>().with_domestic_currency(Currency::USD).build());
}

// The fixed rate is one new input: its adjoint in the fixed coupons' amounts
// is the leg's annuity, Σ τ N on 30/360.
class CrossCurrencySwapMakersOnTheTape : public tape_testing::RecordingTest {};

TEST_F(CrossCurrencySwapMakersOnTheTape, FixedRateIsOneInputWhoseSensitivityIsTheFixedLegsAnnuity) {
    // The spread goes to the floating foreign leg, so it has no part in the sum of fixed coupons
    // below.
    const auto swap = fix_float<Dual>().with_spread(0.001).build().value();
    const auto fixed = flows_of<FixedRateCoupon<Dual>>(swap.domestic_leg());
    ASSERT_EQ(fixed.size(), 4u);
    Dual total(0.0);
    for (const auto* c : fixed) total = Dual(total + c->amount().value());
    // The backward sweep has to succeed before any adjoint is read, hence the assertion.
    ASSERT_TRUE(total.backward_to_mark().has_value());
    // Four coupons of half a year each on 0.9e6 give 1,800,000, and at a rate of 0.03 the coupons
    // add up to 54,000.
    const double annuity = 4 * 0.5 * 0.9e6;
    // The adjoint is read from the leg's rate, not from a coupon's. If each coupon had its own
    // input, no single one would collect more than 0.5 × 0.9e6 = 450,000.
    EXPECT_NEAR(tape_testing::plain_adjoint(swap.domestic_leg().rate->rate), annuity, 1e-6);
    EXPECT_NEAR(total.value(), 0.03 * annuity, 1e-6);
}

}  // namespace
}  // namespace ravelind
