/*
 * Checks which terms of a built swap come from the index, which from the settings a caller gives
 * and which from defaults, for fixed-against-floating swaps and for basis swaps. A test fills a
 * builder, calls build and reads the legs back through two helpers that pull typed coupons and
 * accrual periods out of the cashflow variants. One table of annual periods is both the expected
 * SOFR schedule and the source of the expected annuity. Tests on Dual numbers open a recording
 * before they build, so that the swap's inputs land on the tape.
 */
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "ad/tape.hpp"
#include "indices/rate_index_details.hpp"
#include "instruments/cashflows/make_leg.hpp"
#include "instruments/rates/make_basis_swap.hpp"
#include "instruments/rates/make_swap.hpp"
#include "time/calendars/calendar.hpp"

namespace ravelind {
namespace {

using Kind = MarketIndex::Kind;

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// The thread's tape records for the guard's lifetime, and is rewound after.
struct Recording {
    // Recording has to be running before a Dual swap is built, or its inputs get no node to
    // collect a derivative. Declare the guard first in a test: locals are destroyed in reverse
    // order, so the tape is rewound only after the swap and the sums built on it are gone.
    Recording() { start_recording_fwd(); }
    ~Recording() {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

// Side, leg frequencies, calendar, day counters and date conventions stay unset, so whatever a
// test finds there was filled in by build. The builder comes back by value and unbuilt, which lets
// each test add or replace one setting without affecting the others.
template <class T>
MakeSwap<T> sofr_swap() {
    return MakeSwap<T>{}
        .with_identifier("SWP")
        .with_start_date(d(2024, 1, 15))
        .with_maturity_date(d(2029, 1, 15))
        .with_notional(1e6)
        .with_fixed_rate(0.04)
        .with_currency(Currency::USD)
        .with_market_index(Kind::SOFR);
}

// Fixed and floating coupons are different types; reducing both to this pair lets one expected
// table serve either leg.
struct Period_ {
    Date start, end;
};

// Picks the cashflows that hold a C, in leg order, and skips the rest without an error, so a wrong
// C shows up as an empty result. The pointers refer into the leg's own cashflows: keep the swap in
// a named variable for as long as they are used. C cannot be deduced from the argument, so callers
// write out both template arguments.
template <class T, class C>
std::vector<const C*> coupons_of(const Leg<T>& leg) {
    std::vector<const C*> out;
    for (const auto& cf : leg.cashflows)
        if (const auto* c = std::get_if<C>(&cf.variant())) out.push_back(c);
    return out;
}

// Collects the accrual dates of fixed and floating coupons alike. Notional exchanges have no
// accrual period and drop out, so a five-year annual leg with seven cashflows yields five entries.
template <class T>
std::vector<Period_> accruals(const Leg<T>& leg) {
    std::vector<Period_> out;
    for (const auto& cf : leg.cashflows)
        std::visit(
            [&](const auto& c) {
                // The test for the member is made per variant alternative at compile time; an
                // ordinary if would not compile for the alternatives that lack the field. Only the
                // start date is probed, so a type that has it must have the end date too.
                if constexpr (requires { c.accrual_start_date; }) out.push_back({c.accrual_start_date, c.accrual_end_date});
            },
            cf.variant());
    return out;
}

// SOFR swap over two Martin Luther King days (2024-01-15 and 2029-01-15) and
// a Saturday rolled past the 2028 one: the index calendar, modified following.
const std::vector<Period_> sofr_annual_periods{
    {d(2024, 1, 16), d(2025, 1, 15)}, {d(2025, 1, 15), d(2026, 1, 15)}, {d(2026, 1, 15), d(2027, 1, 15)},
    {d(2027, 1, 15), d(2028, 1, 18)}, {d(2028, 1, 18), d(2029, 1, 16)},
};

TEST(MakeSwap, TakesOpenConventionsFromTheIndexForTheSwapLength) {
    const auto swap = sofr_swap<double>().build().value();
    const auto sofr = MarketIndex(Kind::SOFR).rate_index_details().value();
    // The conventions of a swap 1827 calendar days long.
    ASSERT_EQ(d(2029, 1, 15) - d(2024, 1, 15), 1827);
    // Five years of 365 days plus the leap days of 2024 and 2028 make 1827. Asking the index for
    // its conventions, instead of writing them out here, keeps the expectation in step when the
    // index's own settings change.
    const SwapConventions conventions = sofr.swap_conventions(Period(1827, TimeUnit::Days));
    EXPECT_EQ(swap.fixed_leg().rate->rate_definition, conventions.fixed_rate_definition);
    EXPECT_EQ(swap.fixed_leg().rate->rate, 0.04);
    for (const auto* leg : {&swap.fixed_leg(), &swap.floating_leg()}) {
        const auto periods = accruals(*leg);
        // Must stop the test on a mismatch, because the loop below uses one index for both
        // vectors.
        ASSERT_EQ(periods.size(), sofr_annual_periods.size());
        for (std::size_t i = 0; i < periods.size(); ++i) {
            EXPECT_EQ(periods[i].start, sofr_annual_periods[i].start) << i;
            EXPECT_EQ(periods[i].end, sofr_annual_periods[i].end) << i;
        }
        EXPECT_EQ(leg->currency(), Currency::USD);
        EXPECT_EQ(leg->asset_class(), AssetClass::InterestRate);
        // The builder leaves the choice of discount curve open: no index is put in its place, not
        // even the floating one.
        EXPECT_EQ(leg->discount_index(), std::nullopt);
    }
    EXPECT_EQ(swap.identifier(), "SWP");
    EXPECT_EQ(swap.market_index(), MarketIndex(Kind::SOFR));
    EXPECT_EQ(swap.currency(), Currency::USD);
    // The fixed leg is numbered 0 and the floating leg 1, whichever of them is paid.
    EXPECT_EQ(swap.fixed_leg().leg_index, 0u);
    EXPECT_EQ(swap.floating_leg().leg_index, 1u);
    EXPECT_EQ(swap.fixed_leg().market_index, std::nullopt);
    EXPECT_EQ(swap.floating_leg().market_index, MarketIndex(Kind::SOFR));
    // A spread that was not given reads as zero on the leg and on each coupon, not as an absent
    // value.
    EXPECT_EQ(swap.floating_leg().spread, 0.0);
    for (const auto* c : coupons_of<double, FloatingRateCoupon<double>>(swap.floating_leg())) {
        EXPECT_EQ(c->index, MarketIndex(Kind::SOFR));
        EXPECT_EQ(c->day_counter, conventions.floating_day_counter);
        EXPECT_EQ(c->spread, 0.0);
    }
}

// The swap's side is the side of its fixed leg, and the floating leg takes the opposite one. With
// no side given, the fixed leg is received.
TEST(MakeSwap, FixedLegIsReceivedUnlessPaid) {
    const auto received = sofr_swap<double>().build().value();
    EXPECT_EQ(received.fixed_leg().side, Side::LongReceive);
    EXPECT_EQ(received.floating_leg().side, Side::PayShort);
    const auto paid = sofr_swap<double>().with_side(Side::PayShort).build().value();
    EXPECT_EQ(paid.fixed_leg().side, Side::PayShort);
    EXPECT_EQ(paid.floating_leg().side, Side::LongReceive);
}

TEST(MakeSwap, BulletLegsExchangeNotionalsBeforeTheirCoupons) {
    const auto swap = sofr_swap<double>().with_spread(0.0025).build().value();
    for (const auto* leg : {&swap.fixed_leg(), &swap.floating_leg()}) {
        // One disbursement, one redemption and five annual coupons make seven. The redemption sits
        // at index 1 although it is paid last, so the cashflows are not in payment order and code
        // that walks them must not assume that they are.
        ASSERT_EQ(leg->cashflows.size(), 7u);
        const auto* disbursement = std::get_if<Disbursement>(&leg->cashflows[0].variant());
        const auto* redemption = std::get_if<Redemption>(&leg->cashflows[1].variant());
        ASSERT_NE(disbursement, nullptr);
        ASSERT_NE(redemption, nullptr);
        // Both exchanges carry the positive notional on both legs, although the legs have opposite
        // sides. Direction is held by the leg's side and not by the sign of an amount.
        EXPECT_EQ(disbursement->amount, 1e6);
        EXPECT_EQ(disbursement->payment_date, d(2024, 1, 16));
        EXPECT_EQ(redemption->amount, 1e6);
        EXPECT_EQ(redemption->payment_date, d(2029, 1, 16));
        for (std::size_t i = 2; i < 7; ++i) EXPECT_TRUE(leg->cashflows[i].is_coupon()) << i;
    }
    for (const auto* c : coupons_of<double, FloatingRateCoupon<double>>(swap.floating_leg()))
        EXPECT_EQ(c->spread, 0.0025);
    // The spread is stored twice, on the leg and on each coupon, and the two have to agree.
    EXPECT_EQ(swap.floating_leg().spread, 0.0025);
}

TEST(MakeSwap, GivenSettingsReplaceTheIndexConventions) {
    const auto swap = sofr_swap<double>()
                          .with_fixed_leg_frequency(Frequency::Semiannual)
                          .with_floating_leg_frequency(Frequency::Quarterly)
                          .with_floating_day_counter(DayCounter::Actual365)
                          .with_rate_definition({DayCounter::Thirty360, Compounding::Simple, Frequency::Semiannual})
                          .with_calendar(NullCalendar{})
                          .build()
                          .value();
    // Five years give 10 semiannual and 20 quarterly coupons, against 5 on each leg under the
    // index conventions. The extra parentheses are needed because the preprocessor would otherwise
    // split the macro's arguments at the comma between the template arguments.
    EXPECT_EQ((coupons_of<double, FixedRateCoupon<double>>(swap.fixed_leg()).size()), 10u);
    const auto floating = coupons_of<double, FloatingRateCoupon<double>>(swap.floating_leg());
    EXPECT_EQ(floating.size(), 20u);
    for (const auto* c : floating) EXPECT_EQ(c->day_counter, DayCounter::Actual365);
    for (const auto* c : coupons_of<double, FixedRateCoupon<double>>(swap.fixed_leg()))
        EXPECT_EQ(c->rate.rate_definition.day_counter, DayCounter::Thirty360);
    // The null calendar leaves the holidays unadjusted.
    EXPECT_EQ(accruals(swap.fixed_leg()).front().start, d(2024, 1, 15));
    // The last date is covered by the given calendar as well: 15 January 2029 is a holiday for the
    // index calendar and would roll to the 16th.
    EXPECT_EQ(accruals(swap.fixed_leg()).back().end, d(2029, 1, 15));
}

TEST(MakeSwap, TerminationDateFollowsTheConventionInForce) {
    // Preceding given: both ends roll back from the holidays.
    const auto preceding =
        sofr_swap<double>().with_business_day_convention(BusinessDayConvention::Preceding).build().value();
    // Both 15 January 2024 and 15 January 2029 are Mondays, so rolling back crosses the weekend to
    // Friday the 12th. The end date moves too, which shows that an unset termination convention
    // falls back on the given business day convention and not on the index's modified following.
    EXPECT_EQ(accruals(preceding.fixed_leg()).front().start, d(2024, 1, 12));
    EXPECT_EQ(accruals(preceding.fixed_leg()).back().end, d(2029, 1, 12));
    EXPECT_EQ(accruals(preceding.floating_leg()).back().end, d(2029, 1, 12));
    // A termination convention of its own applies to the last date only.
    const auto unadjusted_end = sofr_swap<double>()
                                    .with_business_day_convention(BusinessDayConvention::Preceding)
                                    .with_termination_date_convention(BusinessDayConvention::Unadjusted)
                                    .build()
                                    .value();
    EXPECT_EQ(accruals(unadjusted_end.fixed_leg()).front().start, d(2024, 1, 12));
    EXPECT_EQ(accruals(unadjusted_end.fixed_leg()).back().end, d(2029, 1, 15));
}

TEST(MakeSwap, FixedFrequencyFollowsTheRoundedLengthInMonths) {
    // BBSW pays the fixed leg quarterly below four years: a length in days is
    // taken to whole months, so a four-year swap that ends a few days early
    // stays a four-year swap.
    const struct {
        Date maturity;
        // The coupon count stands in for the frequency that was chosen. Over 47 months, quarterly
        // payment gives 15 full periods and a short one, hence 16, while semiannual payment over
        // the same span would give 8.
        std::size_t fixed_coupons;
    } cases[] = {
        {d(2028, 1, 10), 8},   // 1456 days, 48 months: semiannual
        {d(2028, 1, 20), 9},   // 1466 days, 48 months: semiannual, short last period
        {d(2027, 12, 15), 16}, // 1430 days, 47 months: quarterly
        {d(2027, 1, 15), 12},  // three years: quarterly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maturity.to_string());
        // At about 30.44 days to a month, 1456 days are 47.8 months. Cutting off the fraction
        // would give 47 and a quarterly leg of 16 coupons in place of 8, so the length has to be
        // rounded to the nearest month. The null calendar keeps holidays from moving the dates.
        const auto swap = MakeSwap<double>{}
                              .with_identifier("AUD")
                              .with_start_date(d(2024, 1, 15))
                              .with_maturity_date(c.maturity)
                              .with_notional(1e6)
                              .with_fixed_rate(0.04)
                              .with_currency(Currency::AUD)
                              .with_market_index(Kind::BBSW6m)
                              .with_calendar(NullCalendar{})
                              .build()
                              .value();
        EXPECT_EQ((coupons_of<double, FixedRateCoupon<double>>(swap.fixed_leg()).size()), c.fixed_coupons);
    }
}

TEST(MakeSwap, OtherCurrenciesAndIndexFailures) {
    // The legs take the given currency; the coupons fix on the index.
    const auto eur = sofr_swap<double>().with_currency(Currency::EUR).build().value();
    // Nothing ties the given currency to the index: a euro swap on SOFR builds without an error.
    EXPECT_EQ(eur.fixed_leg().currency(), Currency::EUR);
    EXPECT_EQ(eur.floating_leg().currency(), Currency::EUR);
    // An index that is not a rate index cannot supply conventions, so build returns an error value
    // for it and no swap.
    const auto equity = sofr_swap<double>().with_market_index(MarketIndex::equity("ABC")).build();
    ASSERT_FALSE(equity.has_value());
    EXPECT_EQ(equity.error().tag(), ErrorKind::InvalidValue);
    EXPECT_EQ(equity.error().detail(), "Index is not rate index");
    // The leg builder's errors come back unchanged, the fixed leg's first.
    const auto other = sofr_swap<double>().with_fixed_leg_frequency(Frequency::OtherFrequency).build();
    ASSERT_FALSE(other.has_value());
    // The expected error is produced by giving the same frequency, side and dates straight to the
    // leg builder, so its wording is not fixed here. The notional of 1.0 differs from the swap's
    // 1e6, and the errors must still be equal.
    const auto fixed_leg_error = MakeLeg<double>{}
                                     .with_rate_type(RateType::Fixed)
                                     .with_payment_structure(PaymentStructure::Bullet)
                                     .with_payment_frequency(Frequency::OtherFrequency)
                                     .with_side(Side::LongReceive)
                                     .with_currency(Currency::USD)
                                     .with_start_date(d(2024, 1, 15))
                                     .with_end_date(d(2029, 1, 15))
                                     .with_notional(1.0)
                                     .with_rate(InterestRate<double>{0.04, {}})
                                     .build();
    ASSERT_FALSE(fixed_leg_error.has_value());
    EXPECT_EQ(other.error(), fixed_leg_error.error());
}

TEST(MakeSwap, DualFixedRateIsOneInputWhoseSensitivityIsTheAnnuity) {
    const Recording recording;
    const auto swap = sofr_swap<Dual>().build().value();
    const auto fixed = coupons_of<Dual, FixedRateCoupon<Dual>>(swap.fixed_leg());
    ASSERT_EQ(fixed.size(), sofr_annual_periods.size());
    Dual total(0.0);
    // The coupon amounts are summed into one number so that a single backward pass gives the
    // derivative of the whole fixed leg.
    for (const auto* c : fixed) total = Dual(total + c->amount().value());
    // Adjoints are filled in by this pass, so the checks on them have to come after it.
    ASSERT_TRUE(total.backward_to_mark().has_value());
    // Accrued on Actual/360, the SOFR fixed-leg convention.
    double annuity = 0.0;
    // The periods join up from 16 January 2024 to 16 January 2029, 1827 days in all, so the
    // annuity is 1827 / 360 * 1e6 = 5,075,000. The coupons are linear in the rate, which makes
    // this the derivative, and 0.04 times it, 203,000, the total.
    for (const auto& p : sofr_annual_periods) annuity += (p.end - p.start) / 360.0 * 1e6;
    // The first coupon's rate shows the annuity of the whole leg because the coupons share one
    // input. With an input of its own it would show its own 365 days only, about 1,013,889. The
    // rate kept on the leg is the same input again.
    EXPECT_NEAR(fixed.front()->rate.rate.adjoint().value().val.val, annuity, 1e-6);
    EXPECT_NEAR(swap.fixed_leg().rate->rate.adjoint().value().val.val, annuity, 1e-6);
    EXPECT_NEAR(total.value(), 0.04 * annuity, 1e-6);
}

TEST(MakeBasisSwap, PaysQuarterlyOnTheLegBuilderDefaults) {
    const auto swap = MakeBasisSwap<double>{}
                          .with_identifier("BAS")
                          .with_start_date(d(2024, 1, 13))  // a Saturday
                          .with_maturity_date(d(2025, 1, 13))
                          .with_notional(5e6)
                          .with_currency(Currency::EUR)
                          .with_pay_market_index(Kind::EURIBOR3m)
                          .with_receive_market_index(Kind::EURIBOR6m)
                          .with_receive_spread(0.001)
                          .build()
                          .value();
    // With no side given, the pay leg is paid and the receive leg is received.
    EXPECT_EQ(swap.pay_leg().side, Side::PayShort);
    EXPECT_EQ(swap.receive_leg().side, Side::LongReceive);
    EXPECT_EQ(swap.pay_leg().leg_index, 0u);
    EXPECT_EQ(swap.receive_leg().leg_index, 1u);
    EXPECT_EQ(swap.pay_leg().market_index, MarketIndex(Kind::EURIBOR3m));
    EXPECT_EQ(swap.receive_leg().market_index, MarketIndex(Kind::EURIBOR6m));
    // The spreads are separate per leg: setting the receive spread leaves the pay spread at zero.
    EXPECT_EQ(swap.pay_leg().spread, 0.0);
    EXPECT_EQ(swap.receive_leg().spread, 0.001);
    for (const auto* leg : {&swap.pay_leg(), &swap.receive_leg()}) {
        const auto periods = accruals(*leg);
        // Quarterly whatever the index, on the null calendar: the weekend stays.
        ASSERT_EQ(periods.size(), 4u);
        // The start is a Saturday, and so is 13 April 2024 at the next boundary. Both stay where
        // they are, so neither the given dates nor the generated ones are rolled.
        EXPECT_EQ(periods.front().start, d(2024, 1, 13));
        EXPECT_EQ(periods[1].start, d(2024, 4, 13));
        EXPECT_EQ(periods.back().end, d(2025, 1, 13));
        EXPECT_EQ(leg->currency(), Currency::EUR);
        // The coupons keep the index's own day counter.
        for (const auto* c : coupons_of<double, FloatingRateCoupon<double>>(*leg))
            EXPECT_EQ(c->day_counter, DayCounter::Actual360);
    }
}

TEST(MakeBasisSwap, DayCountersPerLegAndIndicesWithoutConventions) {
    // Both legs may refer to the same index, and it need not be one with rate conventions; the
    // builder accepts either.
    const auto swap = MakeBasisSwap<double>{}
                          .with_identifier("BAS")
                          .with_start_date(d(2024, 1, 15))
                          .with_maturity_date(d(2025, 1, 15))
                          .with_notional(5e6)
                          .with_currency(Currency::JPY)
                          .with_pay_market_index(MarketIndex::other("LOCAL3M"))
                          .with_receive_market_index(MarketIndex::other("LOCAL3M"))
                          .with_pay_day_counter(DayCounter::Actual365)
                          .with_pay_leg_frequency(Frequency::Semiannual)
                          .build()
                          .value();
    const auto pay = coupons_of<double, FloatingRateCoupon<double>>(swap.pay_leg());
    const auto receive = coupons_of<double, FloatingRateCoupon<double>>(swap.receive_leg());
    // The pay frequency and day counter apply to the pay leg alone. Over one year it has 2
    // semiannual coupons, while the receive leg keeps the default 4 quarterly ones.
    ASSERT_EQ(pay.size(), 2u);
    ASSERT_EQ(receive.size(), 4u);
    for (const auto* c : pay) EXPECT_EQ(c->day_counter, DayCounter::Actual365);
    // Without rate conventions a coupon counts Actual/360.
    for (const auto* c : receive) EXPECT_EQ(c->day_counter, DayCounter::Actual360);
    EXPECT_EQ(swap.pay_market_index(), MarketIndex::other("LOCAL3M"));
}

// A short position is the long one's mirror: each leg keeps its index,
// spread, dates and amounts, and only which party pays it changes.
TEST(MakeBasisSwap, TheShortSideReceivesThePayLegAndPaysTheReceiveLeg) {
    auto maker = [](std::optional<Side> side) {
        auto m = MakeBasisSwap<double>{}
                     .with_identifier("BAS")
                     .with_start_date(d(2024, 1, 15))
                     .with_maturity_date(d(2025, 1, 15))
                     .with_notional(1e6)
                     .with_currency(Currency::USD)
                     .with_pay_market_index(Kind::SOFR)
                     .with_receive_market_index(Kind::TermSOFR3m)
                     .with_pay_spread(0.001)
                     .with_receive_leg_frequency(Frequency::Semiannual);
        // The field is assigned directly so that an unset side goes through the same path as a
        // given one.
        m.side = side;
        return m.build().value();
    };
    const auto unset = maker(std::nullopt);
    const auto long_swap = maker(Side::LongReceive);
    const auto short_swap = maker(Side::PayShort);
    EXPECT_EQ(unset.pay_leg().side, Side::PayShort);
    EXPECT_EQ(unset.receive_leg().side, Side::LongReceive);
    EXPECT_EQ(long_swap.pay_leg().side, Side::PayShort);
    EXPECT_EQ(long_swap.receive_leg().side, Side::LongReceive);
    // The leg names are positions and not directions: on a short swap the pay leg is the one
    // received. Code that needs the direction must read the leg's side.
    EXPECT_EQ(short_swap.pay_leg().side, Side::LongReceive);
    EXPECT_EQ(short_swap.receive_leg().side, Side::PayShort);
    EXPECT_EQ(short_swap.pay_market_index(), MarketIndex(Kind::SOFR));
    EXPECT_EQ(short_swap.receive_market_index(), MarketIndex(Kind::TermSOFR3m));
    // Index 0 is the pay leg and 1 the receive leg, on the long and the short swap alike.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& mine = short_swap.legs()[i];
        const auto& theirs = long_swap.legs()[i];
        EXPECT_EQ(mine.leg_index, theirs.leg_index);
        EXPECT_EQ(mine.market_index, theirs.market_index);
        EXPECT_EQ(mine.spread, theirs.spread);
        const auto a = accruals(mine);
        const auto b = accruals(theirs);
        // The pay leg has the default 4 quarterly periods and the receive leg 2 semiannual ones.
        // Unequal counts make the check fail if a short swap were built by exchanging the two
        // legs.
        ASSERT_EQ(a.size(), i == 0 ? 4u : 2u);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].start, b[k].start);
            EXPECT_EQ(a[k].end, b[k].end);
        }
        const auto mine_coupons = coupons_of<double, FloatingRateCoupon<double>>(mine);
        const auto their_coupons = coupons_of<double, FloatingRateCoupon<double>>(theirs);
        ASSERT_EQ(mine_coupons.size(), their_coupons.size());
        for (std::size_t k = 0; k < mine_coupons.size(); ++k) {
            // Notionals are equal, not negated, since the change of side already reverses the
            // flows.
            EXPECT_EQ(mine_coupons[k]->notional, their_coupons[k]->notional);
            EXPECT_EQ(mine_coupons[k]->spread, their_coupons[k]->spread);
            EXPECT_EQ(mine_coupons[k]->payment_date, their_coupons[k]->payment_date);
        }
    }
}

TEST(MakeBasisSwap, DualFormRecordsOnlyTheLegBuilderSpreads) {
    const Recording recording;
    const auto swap = MakeBasisSwap<Dual>{}
                          .with_identifier("BAS")
                          .with_start_date(d(2024, 1, 15))
                          .with_maturity_date(d(2025, 1, 15))
                          .with_notional(1e6)
                          .with_currency(Currency::EUR)
                          .with_pay_market_index(Kind::EURIBOR3m)
                          .with_receive_market_index(Kind::EURIBOR6m)
                          .with_pay_spread(0.002)
                          .build()
                          .value();
    // The spread is optional on a leg, so the arrow reaches the Dual inside it. A plain number was
    // given, and build made it an input on the tape, which works only while the recording is open.
    EXPECT_EQ(swap.pay_leg().spread->value(), 0.002);
    EXPECT_TRUE(swap.pay_leg().spread->has_node());
}

}  // namespace
}  // namespace ravelind
