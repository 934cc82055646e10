// Caps and floors as caplet strips, swaptions on their underlying swap, and
// the four equity and FX products: what each builder assembles.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ad/tape.hpp"
#include "instruments/equity/make_equity_european_option.hpp"
#include "instruments/equity/make_equity_forward.hpp"
#include "instruments/fx/make_fx_european_option.hpp"
#include "instruments/fx/make_fx_forward.hpp"
#include "instruments/rates/make_cap_floor.hpp"
#include "instruments/rates/make_swaption.hpp"
#include "time/calendars/calendar.hpp"

namespace ravelind {
namespace {

using Kind = MarketIndex::Kind;

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// Returns the builder rather than a finished cap, so a test can replace or add settings before it
// calls build. Calendar, frequency and rate definition are left unset, and the tests rely on what
// the builder does without them.
MakeCapFloor cap(Date start, Date maturity) {
    return MakeCapFloor()
        .with_identifier("CAP1")
        .with_start_date(start)
        .with_maturity_date(maturity)
        .with_notional(1e6)
        .with_strike(0.03)
        .with_currency(Currency::USD)
        .with_market_index(Kind::TermSOFR3m)
        .with_cap_floor_type(CapFloorType::Cap);
}

TEST(CapFloors, OneCapletPerQuarterOnUnadjustedDates) {
    // One year without a set frequency is cut into quarters, which gives four periods for this
    // index.
    const CapFloor built = cap(d(2024, 1, 15), d(2025, 1, 15)).build().value();
    // The loop below indexes four caplets, so a wrong count has to end the test here.
    ASSERT_EQ(built.caplets().size(), 4u);
    const Date ends[] = {d(2024, 4, 15), d(2024, 7, 15), d(2024, 10, 15), d(2025, 1, 15)};
    // Holds the expected start of the current period and moves on at the end of each pass.
    Date start = d(2024, 1, 15);
    for (std::size_t i = 0; i < 4; ++i) {
        const CapletFloorlet& c = built.caplets()[i];
        SCOPED_TRACE(c.identifier());
        // No fixing lag: a period fixes on its start and pays on its end.
        EXPECT_EQ(c.fixing_date(), start);
        EXPECT_EQ(c.start_accrual_date(), start);
        EXPECT_EQ(c.end_accrual_date(), ends[i]);
        EXPECT_EQ(c.payment_date(), ends[i]);
        EXPECT_EQ(c.strike(), Strike::absolute(0.03));
        EXPECT_EQ(c.payoff_type(), CapletFloorletType::Caplet);
        // No rate definition was given, so the caplet carries no day counter of its own.
        EXPECT_EQ(c.day_counter(), std::nullopt);
        EXPECT_EQ(c.market_index(), MarketIndex(Kind::TermSOFR3m));
        // The next period starts on the day this one ends, so the strip has no gaps or overlaps:
        // the first runs from 15 January to 15 April and the second starts on 15 April.
        start = ends[i];
    }
    // A caplet is named after its cap, followed by a colon and its own start and end dates, which
    // keeps the names within a strip distinct.
    EXPECT_EQ(built.caplets()[0].identifier(), "CAP1:2024-01-15-2024-04-15");
    EXPECT_EQ(built.start_date(), d(2024, 1, 15));
    EXPECT_EQ(built.end_date(), d(2025, 1, 15));
    EXPECT_EQ(built.strike(), Strike::absolute(0.03));
    // The cap as a whole reports its market index for discounting, but its caplets leave theirs
    // empty, as the last check shows. Code that takes a single caplet out of the strip cannot
    // count on finding a discount index there.
    EXPECT_EQ(built.discount_index(), MarketIndex(Kind::TermSOFR3m));
    EXPECT_EQ(built.asset_class(), AssetClass::InterestRate);
    EXPECT_EQ(built.caplets()[0].discount_index(), std::nullopt);
}

TEST(CapFloors, WeekendsAreBusinessDaysWithoutACalendar) {
    // 2024-06-15 is a Saturday, 2024-09-15 a Sunday.
    const CapFloor plain = cap(d(2024, 6, 15), d(2024, 12, 15)).build().value();
    EXPECT_EQ(plain.caplets()[0].fixing_date(), d(2024, 6, 15));
    EXPECT_EQ(plain.caplets()[1].fixing_date(), d(2024, 9, 15));
    // With a real calendar, dates on a weekend roll forward: Saturday 15 June becomes Monday 17
    // June, and Sunday 15 September becomes Monday 16 September.
    const CapFloor adjusted = cap(d(2024, 6, 15), d(2024, 12, 15)).with_calendar(TARGET()).build().value();
    EXPECT_EQ(adjusted.caplets()[0].fixing_date(), d(2024, 6, 17));
    EXPECT_EQ(adjusted.caplets()[1].fixing_date(), d(2024, 9, 16));
}

TEST(CapFloors, FloorsDayCountersAndFrequencies) {
    // The schedule follows the payment frequency, not the annual frequency inside the rate
    // definition: half-yearly periods over one year give two floorlets. From the rate definition,
    // the day counter is handed down to each of them.
    const CapFloor floor = cap(d(2024, 1, 15), d(2025, 1, 15))
                               .with_cap_floor_type(CapFloorType::Floor)
                               .with_frequency(Frequency::Semiannual)
                               .with_rate_definition({DayCounter::Actual365, Compounding::Simple, Frequency::Annual})
                               .build()
                               .value();
    ASSERT_EQ(floor.caplets().size(), 2u);
    EXPECT_EQ(floor.cap_floor_type(), CapFloorType::Floor);
    for (const CapletFloorlet& c : floor.caplets()) {
        EXPECT_EQ(c.payoff_type(), CapletFloorletType::Floorlet);
        EXPECT_EQ(c.day_counter(), DayCounter::Actual365);
    }
}

TEST(CapFloors, RefusedSchedules) {
    // This frequency has no period length to step by, so build returns an error instead of a
    // schedule.
    const auto other = cap(d(2024, 1, 15), d(2025, 1, 15)).with_frequency(Frequency::OtherFrequency).build();
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(),
              RVError::invalid_value("Payment frequency OtherFrequency has no tenor to generate a schedule"));
    // Equal start and maturity dates leave a single date in the schedule, and a period needs two.
    const auto single = cap(d(2024, 1, 15), d(2024, 1, 15)).build();
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error(), RVError::invalid_value("CapFloor schedule must have at least two dates"));
}

TEST(Caplets, RequiredTermsAreNamed) {
    // Only the identifier is set, so the same object serves for both a term that is present and
    // one that is missing. The helper takes the optional term and a label, and the label is what
    // the error reports.
    const MakeCapletFloorlet terms = MakeCapletFloorlet().with_identifier("C1");
    EXPECT_EQ(makecapletfloorlet::required(terms.identifier, "Identifier").value(), "C1");
    EXPECT_EQ(makecapletfloorlet::required(terms.market_index, "Market index").error(),
              RVError::value_not_set("Market index"));
    // The object is const, so setting the index here yields a separate builder and leaves terms
    // without one.
    EXPECT_EQ(makecapletfloorlet::required(terms.with_market_index(Kind::ESTR).market_index, "Market index").value(),
              MarketIndex(Kind::ESTR));
}

// Walks the cashflows in their stored order and returns the accrual start of the first one that is
// a fixed rate coupon. Other kinds of cashflow are passed over, since get_if gives null for them.
// The result is the first in the list, not the earliest by date.
template <class T>
Date first_accrual(const Leg<T>& leg) {
    for (const auto& flow : leg.cashflows)
        if (const auto* c = std::get_if<FixedRateCoupon<T>>(&flow.variant())) return c->accrual_start_date;
    // Reached only when the leg holds no fixed rate coupon.
    return Date();
}

// The type parameter is the number type of the swap's rates: double for plain values, Dual when
// the strike has to be recorded. Start date and swaption type stay unset, so the tests can see the
// defaults, which are the expiry date and Payer.
template <class T>
MakeSwaption<T> swaption() {
    return MakeSwaption<T>()
        .with_identifier("S1")
        .with_expiry_date(d(2026, 1, 15))
        .with_maturity_date(d(2031, 1, 15))
        .with_strike(0.035)
        .with_notional(1e6)
        .with_currency(Currency::USD)
        .with_market_index(Kind::SOFR);
}

TEST(Swaptions, UnderlyingSwapStartsAtExpiryAndReceivesFixed) {
    const auto built = swaption<double>().build().value();
    EXPECT_EQ(built.identifier(), "S1");
    // The swap inside gets a name derived from that of the swaption, so the two can be told apart.
    EXPECT_EQ(built.swap().identifier(), "S1_underlying");
    EXPECT_EQ(built.swaption_type(), SwaptionType::Payer);
    EXPECT_EQ(built.expiry_date(), d(2026, 1, 15));
    EXPECT_EQ(built.strike(), 0.035);
    EXPECT_EQ(built.market_index(), MarketIndex(Kind::SOFR));
    EXPECT_EQ(built.discount_index(), MarketIndex(Kind::SOFR));
    // No spot lag: the swap starts on the expiry itself.
    EXPECT_EQ(first_accrual(built.swap().fixed_leg()), d(2026, 1, 15));
    EXPECT_EQ(built.swap().fixed_leg().end_date, d(2031, 1, 15));
    EXPECT_EQ(built.swap().fixed_leg().side, Side::LongReceive);
    // The strike of the swaption becomes the fixed rate of the swap, here 3.5 percent in both
    // places.
    EXPECT_EQ(built.swap().fixed_leg().rate->rate, 0.035);
    // An explicit start date takes precedence over the expiry: the swap now begins on 20 January
    // 2026, five days after the option expires.
    const auto receiver =
        swaption<double>().with_swaption_type(SwaptionType::Receiver).with_start_date(d(2026, 1, 20)).build().value();
    EXPECT_EQ(receiver.swaption_type(), SwaptionType::Receiver);
    // The type does not turn the swap round.
    EXPECT_EQ(receiver.swap().fixed_leg().side, Side::LongReceive);
    EXPECT_EQ(first_accrual(receiver.swap().fixed_leg()), d(2026, 1, 20));
}

TEST(Swaptions, TheDifferentiableStrikeIsAnInputOfTheFixedLeg) {
    // Recording has to be on before the build, because the strike is put on the tape while the
    // swap is being made. The recording functions take no tape argument and act on shared state,
    // so each start here is paired with a stop and a rewind.
    start_recording_fwd();
    const auto built = swaption<Dual>().build().value();
    stop_recording_fwd();
    // This must be asked before the rewind below, while the recorded strike still has its place on
    // the tape. The swaption's own strike still compares equal to the plain number.
    EXPECT_TRUE(built.swap().fixed_leg().rate->rate.on_tape());
    EXPECT_EQ(built.strike(), 0.035);
    // Returns the tape to its initial position, so that nothing recorded here is carried into
    // later work.
    rewind_to_init_fwd();
    // Settings passed on only when set: an index without swap conventions fails there.
    const auto refused = swaption<double>().with_market_index(MarketIndex::equity("ABC")).build();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RVError::invalid_value("Index is not rate index"));
}

TEST(FxForwards, SettlementPricesAndPoints) {
    // Price and points are both given and neither is derived from the other. The builder is const
    // and each use below works from it anew, so one settlement choice does not leak into the next.
    const MakeFxForward base = MakeFxForward()
                                   .with_identifier("FXF")
                                   .with_delivery_date(d(2025, 7, 15))
                                   .with_base_currency(Currency::EUR)
                                   .with_quote_currency(Currency::USD)
                                   .with_forward_price(1.12)
                                   .with_forward_points(0.01);
    const FxForward both = base.build().value();
    EXPECT_EQ(both.forward_price(), 1.12);
    EXPECT_EQ(both.forward_points(), 0.01);
    EXPECT_TRUE(both.is_deliverable());
    EXPECT_EQ(both.fixing_date(), std::nullopt);
    // The fixing date may fall on the delivery date itself: 15 July is accepted here, and 16 July,
    // one day later, is refused below.
    const auto on_delivery =
        base.with_settlement(NonDeliverableSettlement{Currency::USD, d(2025, 7, 15)}).build().value();
    EXPECT_FALSE(on_delivery.is_deliverable());
    EXPECT_EQ(on_delivery.fixing_date(), d(2025, 7, 15));
    EXPECT_EQ(on_delivery.settlement_currency(), Currency::USD);
    const auto after = base.with_settlement(NonDeliverableSettlement{Currency::USD, d(2025, 7, 16)}).build();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), RVError::invalid_value("NDF fixing date cannot be after delivery date"));
}

TEST(FxForwards, AFixingTenorGivesTheNonDeliverableFixingDate) {
    // Delivery and fixing are given as tenors, so neither has a date until a reference date is
    // supplied. The settlement holds an empty fixing date, which the fixing tenor fills in.
    MakeFxForward maker = MakeFxForward()
                              .with_identifier("NDF")
                              .with_delivery_tenor(Period(3, TimeUnit::Months))
                              .with_fixing_tenor(Period(88, TimeUnit::Days))
                              .with_base_currency(Currency::USD)
                              .with_quote_currency(Currency::INR)
                              .with_forward_price(84.0)
                              .with_settlement(NonDeliverableSettlement{Currency::USD, Date::empty()});
    // Both tenors count from the reference date, 15 January 2025. Three months lead to 15 April,
    // and 88 days lead to 13 April: 16 days to the end of January, 28 for February, 31 for March
    // and 13 more. The fixing is not counted back from delivery.
    const FxForward built = maker.build_using(d(2025, 1, 15)).value();
    EXPECT_EQ(built.delivery_date(), d(2025, 4, 15));
    EXPECT_EQ(built.fixing_date(), d(2025, 4, 13));
    // A deliverable forward has no fixing date to fill, so a fixing tenor that is still set is
    // refused rather than ignored.
    maker.settlement = DeliverableSettlement{};
    EXPECT_EQ(maker.build_using(d(2025, 1, 15)).error(),
              RVError::invalid_value("MakeFxForward fixing_tenor requires a non-deliverable settlement"));
}

TEST(EquityAndFxProducts, DefaultsAndKeptTerms) {
    const FxPair eurusd = FxPair::make(Currency::EUR, Currency::USD).value();
    // The pair is given next to a base currency that differs from it, to show which one is used
    // where. The market index comes from the pair, EUR against USD, while the base currency stays
    // GBP as set.
    const FxEuropeanOption fx = MakeFxEuropeanOption()
                                    .with_identifier("FXO")
                                    .with_expiry_date(d(2025, 7, 15))
                                    .with_strike(Strike::atm())
                                    .with_option_type(OptionType::Call)
                                    .with_base_currency(Currency::GBP)
                                    .with_quote_currency(Currency::USD)
                                    .with_pair(eurusd)
                                    .build()
                                    .value();
    EXPECT_EQ(fx.pair().value(), eurusd);
    EXPECT_EQ(fx.market_index(), MarketIndex::fx_pair(eurusd));
    EXPECT_EQ(fx.base_currency(), Currency::GBP);
    // Calls the constructor directly, without the builder, to pair the option with an interest
    // rate index. Construction succeeds, and the error appears only when the pair is asked for, so
    // callers must check that result.
    const FxEuropeanOption odd(Strike::atm(), "X", Kind::SOFR, d(2025, 7, 15), OptionType::Put, DayCounter::Actual360,
                               Currency::EUR, Currency::USD);
    EXPECT_EQ(odd.pair().error(), RVError::invalid_value("Invalid Market Index for FXEuropeanOption"));

    const MarketIndex abc = MarketIndex::equity("ABC");
    const EquityForward forward = MakeEquityForward()
                                      .with_identifier("EQF")
                                      .with_market_index(abc)
                                      .with_delivery_date(d(2025, 7, 15))
                                      .with_strike(105.0)
                                      .with_currency(Currency::USD)
                                      .build()
                                      .value();
    // Without a discount index of its own, the equity forward falls back to its market index. The
    // equity option below does not: its discount index stays empty.
    EXPECT_EQ(forward.discount_index(), abc);
    EXPECT_EQ(forward.asset_class(), AssetClass::Equity);
    const EquityEuropeanOption option = MakeEquityEuropeanOption()
                                            .with_identifier("EQO")
                                            .with_market_index(abc)
                                            .with_expiry_date(d(2025, 7, 15))
                                            .with_strike(Strike::relative(5.0))
                                            .with_option_type(OptionType::Put)
                                            .with_currency(Currency::EUR)
                                            .build()
                                            .value();
    EXPECT_EQ(option.discount_index(), std::nullopt);
    EXPECT_EQ(option.strike(), Strike::relative(5.0));
    // Forward points alone are enough to build; no forward price is set here.
    const FxForward fx_forward = MakeFxForward()
                                     .with_identifier("FXF")
                                     .with_delivery_date(d(2025, 7, 15))
                                     .with_base_currency(Currency::EUR)
                                     .with_quote_currency(Currency::USD)
                                     .with_forward_points(0.01)
                                     .build()
                                     .value();
    // None of the four products was given a day counter, so this checks the default that they
    // share.
    for (const DayCounter dc : {fx.day_counter(), forward.day_counter(), option.day_counter(), fx_forward.day_counter()})
        EXPECT_EQ(dc, DayCounter::Actual360);
    // The counterpart to the loop above: a day counter that is set replaces the default, and it
    // survives copying the builder before the build.
    EXPECT_EQ(MakeEquityForward(MakeEquityForward()
                                    .with_identifier("EQF")
                                    .with_market_index(abc)
                                    .with_delivery_date(d(2025, 7, 15))
                                    .with_strike(105.0)
                                    .with_currency(Currency::USD)
                                    .with_day_counter(DayCounter::Actual365))
                  .build()
                  ->day_counter(),
              DayCounter::Actual365);
}

}  // namespace
}  // namespace ravelind
