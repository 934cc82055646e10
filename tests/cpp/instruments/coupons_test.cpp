/*
 * Tests how coupons are made, validated and paid, with plain doubles and with Dual numbers that
 * record sensitivities. A coupon kind is held in a CashflowType variant; a template of it has
 * placeholder dates and a notional of 1, and for_period() turns it into a dated coupon after
 * checking the template, the notional and the dates. Amounts are rate times year fraction times
 * notional, and coupons tied to an index need a fixing first. Tests on Dual numbers run inside a
 * fixture that starts the recording, which must be active before the first input is created.
 */
#include "instruments/cashflows/cashflow_type.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "indices/rate_index_details.hpp"
#include "time/day_counter.hpp"

namespace ravelind {
namespace {

Date ymd(int y, unsigned m, unsigned d) { return Date::from_ymd(y, m, d); }
double inf() { return std::numeric_limits<double>::infinity(); }
double nan() { return std::numeric_limits<double>::quiet_NaN(); }
// The adjoint is itself a nested number, and val.val unwraps its two levels down to a plain
// double. An input has an adjoint to read only after a backward pass.
double plain_adjoint(const Dual& x) { return x.adjoint().value().val.val; }

// Compares the kind and the exact detail text separately. The full error is printed if the kind
// differs, which helps when two kinds share a message, as "Fixing not set" does below.
void expect_error(const RVError& error, ErrorKind kind, std::string_view message) {
    EXPECT_EQ(error.tag(), kind) << error.to_string();
    EXPECT_EQ(error.detail(), message);
}

// Recording is state shared between tests, so each test starts it and afterwards stops it and
// rewinds. Without the rewind, the nodes of one test would still be there for the next.
class Recording : public ::testing::Test {
protected:
    void SetUp() override { start_recording_fwd(); }
    void TearDown() override {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

// A fixed coupon accrues rate × τ × N under its rate's day counter, simply,
// whatever the compounding of its rate.
TEST(FixedRateCoupon, AccruesSimplyUnderEachDayCounter) {
    struct Case {
        DayCounter counter;
        Compounding compounding;
        double expected;
    };
    // 2025-01-15 to 2025-07-15: 181 actual days, 180 days in 30/360.
    const Case cases[] = {
        {DayCounter::Actual360, Compounding::Simple, 0.05 * 181.0 / 360.0 * 100.0},
        {DayCounter::Actual365, Compounding::Compounded, 0.05 * 181.0 / 365.0 * 100.0},
        {DayCounter::Thirty360, Compounding::Continuous, 2.5},
        {DayCounter::Thirty360US, Compounding::SimpleThenCompounded, 2.5},
        {DayCounter::ActualActual, Compounding::CompoundedThenSimple, 0.05 * 181.0 / 365.0 * 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << debug_name(c.counter) << " " << debug_name(c.compounding));
        auto coupon = fixed_cashflow(InterestRate<double>{0.05, {c.counter, c.compounding, Frequency::Quarterly}},
                                     ymd(2025, 1, 15), ymd(2025, 7, 15), ymd(2025, 7, 15), 100.0);
        ASSERT_TRUE(coupon);
        const auto& fixed = std::get<FixedRateCoupon<double>>(coupon->variant());
        EXPECT_NEAR(*fixed.amount(), c.expected, 1e-12);
        // Accrued to a date inside the period: the same rule over the shorter span.
        EXPECT_NEAR(*fixed.accrued_amount(ymd(2025, 1, 15), ymd(2025, 4, 15)),
                    0.05 * year_fraction(c.counter, ymd(2025, 1, 15), ymd(2025, 4, 15)) * 100.0, 1e-12);
    }
}

// A two-year coupon in the CDI convention (business days over 252,
// compounded annually) is still paid as rate × τ × N, not as compound growth.
TEST(FixedRateCoupon, CdiConventionAccruesSimply) {
    const RateDefinition cdi = MarketIndex(MarketIndex::Kind::CDI).rate_index_details()->rate_definition();
    ASSERT_EQ(cdi.day_counter, DayCounter::Business252);
    ASSERT_EQ(cdi.compounding, Compounding::Compounded);
    const Date start = ymd(2025, 1, 2), end = ymd(2027, 1, 4);
    auto coupon = fixed_cashflow(InterestRate<double>{0.10, cdi}, start, end, end, 1'000'000.0);
    ASSERT_TRUE(coupon);
    // The year fraction is worked out from the business day count and not taken from the coupon,
    // so the expected amount is independent of the code under test.
    const double tau = static_cast<double>(Business252::day_count(start, end)) / 252.0;
    // Near one year, simple and compound growth almost agree and the last check would prove
    // nothing. At 1.9 years they are 190,000 and about 198,500, far more than the required 1,000
    // apart.
    ASSERT_GT(tau, 1.9);
    const double amount = *std::get<FixedRateCoupon<double>>(coupon->variant()).amount();
    EXPECT_NEAR(amount, 0.10 * tau * 1'000'000.0, 1e-6);
    EXPECT_GT(std::abs(amount - (std::pow(1.10, tau) - 1.0) * 1'000'000.0), 1000.0);
}

TEST_F(Recording, RateSensitivityMatchesFiniteDifferences) {
    const RateDefinition definition{DayCounter::Actual365, Compounding::Compounded, Frequency::Annual};
    // Reprices the same coupon in plain doubles for a given rate. The temporary coupon lives until
    // the end of the return statement, by which time the amount has been copied out.
    auto amount_at = [&](double r) {
        return *std::get<FixedRateCoupon<double>>(
                    fixed_cashflow(InterestRate<double>{r, definition}, ymd(2025, 1, 15), ymd(2025, 10, 15),
                                   ymd(2025, 10, 17), 250.0)
                        ->variant())
                    .amount();
    };
    // Kept as a named variable because its adjoint is read after the backward pass. It has to
    // exist before the coupon that is built from it.
    const Dual rate(0.04);
    auto coupon = fixed_cashflow(InterestRate<Dual>{rate, definition}, ymd(2025, 1, 15), ymd(2025, 10, 15),
                                 ymd(2025, 10, 17), 250.0);
    ASSERT_TRUE(coupon);
    auto amount = std::get<FixedRateCoupon<Dual>>(coupon->variant()).amount();
    ASSERT_TRUE(amount);
    EXPECT_DOUBLE_EQ(amount->value(), amount_at(0.04));
    ASSERT_TRUE(amount->backward_to_mark());
    const double h = 1e-6;
    // The amount is linear in the rate, so the central difference has no truncation error, only
    // rounding. Both sides should be close to 250 × 273 / 365 ≈ 186.99.
    EXPECT_NEAR(plain_adjoint(rate), (amount_at(0.04 + h) - amount_at(0.04 - h)) / (2 * h), 1e-6);
}

// Coupons made from one template hold its rate input: the sensitivity of the
// leg sums over them.
TEST_F(Recording, CouponsOfOneTemplateShareTheRateInput) {
    const Dual rate(0.03);
    // The default dates and the notional of 1.0 are placeholders; for_period() replaces them,
    // while the recorded rate is carried into each coupon.
    const CashflowType<Dual> model = FixedRateCoupon<Dual>{
        {rate, {DayCounter::Actual360, Compounding::Simple, Frequency::Annual}}, 1.0, Date(), Date(), Date()};
    const Date dates[] = {ymd(2025, 1, 15), ymd(2025, 4, 15), ymd(2025, 7, 15), ymd(2025, 10, 15)};
    const double notionals[] = {100.0, 75.0, 50.0};
    Dual total(0.0);
    double expected = 0.0;
    // Starts at 1 because coupon k runs from dates[k - 1] to dates[k]: four dates give three
    // periods, each with its own notional and paid on its end date.
    for (int k = 1; k < 4; ++k) {
        auto coupon = model.for_period(dates[k - 1], dates[k], dates[k], std::nullopt, notionals[k - 1]);
        ASSERT_TRUE(coupon);
        total = Dual(total + *std::get<FixedRateCoupon<Dual>>(coupon->variant()).amount());
        // The derivative of one amount by the rate is year fraction times notional. The three
        // periods have 90, 91 and 92 days, giving 25 + 18.958 + 12.778 ≈ 56.736 in total.
        expected += static_cast<double>(dates[k] - dates[k - 1]) / 360.0 * notionals[k - 1];
    }
    ASSERT_TRUE(total.backward_to_mark());
    EXPECT_NEAR(plain_adjoint(rate), expected, 1e-12);
}

TEST(Coupons, AmountsWaitForAFixing) {
    const FloatingRateCoupon<double> floating(MarketIndex::Kind::EURIBOR6m, ymd(2025, 1, 15), ymd(2025, 7, 15),
                                              ymd(2025, 7, 15), 100.0, 0.001);
    // The same text comes with InvalidValue here and with NotFound for the option coupon below, so
    // callers that branch on the kind must handle both.
    expect_error(floating.amount().error(), ErrorKind::InvalidValue, "Fixing not set");
    expect_error(floating.accrued_amount(ymd(2025, 1, 15), ymd(2025, 2, 15)).error(), ErrorKind::InvalidValue,
                 "Fixing not set");
    // The fixing is tested before the day counter, which an equity index cannot give.
    const OptionEmbeddedCoupon<double> option{std::nullopt,    PayoffOps::index(), MarketIndex::equity("ABC"),
                                              100.0,           0.0,                ymd(2025, 1, 15),
                                              ymd(2025, 7, 15), ymd(2025, 7, 15),   std::nullopt};
    expect_error(option.amount().error(), ErrorKind::NotFound, "Fixing not set");
    expect_error(option.accrued_amount(ymd(2025, 1, 15), ymd(2025, 2, 15)).error(), ErrorKind::NotFound,
                 "Fixing not set");
    // With a fixing in place the calculation gets as far as the day counter. None is set on the
    // coupon and an equity index has none to offer, so the error changes.
    OptionEmbeddedCoupon<double> fixed_option = option;
    fixed_option.fixing = 0.02;
    expect_error(fixed_option.amount().error(), ErrorKind::InvalidValue, "Index is not rate index");
}

TEST(FloatingRateCoupon, PaysFixingPlusSpreadOnTheIndexDayCounter) {
    // Thirty360 from the builder: τ = 0.5.
    FloatingRateCoupon<double> coupon(MarketIndex::Kind::EURIBOR6m, ymd(2025, 1, 15), ymd(2025, 7, 15),
                                      ymd(2025, 7, 17), 100.0, 0.001);
    // The constructor takes the counter from the index. The field can still be replaced
    // afterwards, and amount() uses whatever it holds at the time of the call.
    EXPECT_EQ(coupon.day_counter, DayCounter::Actual360);
    coupon.day_counter = DayCounter::Thirty360;
    coupon.set_fixing(0.03);
    // (0.03 + 0.001) × 0.5 × 100 = 1.55; the spread is added to the fixing before accrual.
    EXPECT_DOUBLE_EQ(*coupon.amount(), 1.55);
    // An index without rate conventions: Actual360, no error.
    EXPECT_EQ(FloatingRateCoupon<double>(MarketIndex::equity("ABC"), Date(), Date(), Date(), 1.0, 0.0).day_counter,
              DayCounter::Actual360);
    EXPECT_EQ(FloatingRateCoupon<double>(MarketIndex::Kind::SONIA, Date(), Date(), Date(), 1.0, 0.0).day_counter,
              DayCounter::Actual365);
}

TEST(FloatingRateCoupon, CopiesSnapshotTheFixing) {
    // The source is const and can still be given a fixing, so constness of a coupon does not mean
    // that its amount stays the same.
    const FloatingRateCoupon<double> source(MarketIndex::Kind::SOFR, ymd(2025, 1, 15), ymd(2025, 4, 15),
                                            ymd(2025, 4, 15), 100.0, 0.0);
    // Copied before the fixing is set and must stay without one: a copy takes the state of that
    // moment and does not share later changes.
    const FloatingRateCoupon<double> before = source;
    source.set_fixing(0.03);
    FloatingRateCoupon<double> after = source;
    EXPECT_FALSE(before.fixing());
    ASSERT_TRUE(after.fixing());
    EXPECT_EQ(*after.fixing(), 0.03);
    // Checks the other direction, that a fixing set on a copy leaves the source at 0.03.
    after.set_fixing(0.04);
    EXPECT_EQ(*source.fixing(), 0.03);
    // Through the variant as well.
    const CashflowType<double> held = source;
    // The variant was built while the source held 0.03, so it has to keep that value after this
    // change.
    source.set_fixing(0.05);
    EXPECT_EQ(*std::get<FloatingRateCoupon<double>>(held.variant()).fixing(), 0.03);
}

TEST(FloatingRateCoupon, OvernightConventionsNeedAnInArrearsRateIndex) {
    struct Case {
        MarketIndex index;
        std::int32_t lookback;
        ErrorKind kind;
        const char* message;
    };
    // The kind of index is tested first, with its own message. A term rate such as EURIBOR3m and a
    // negative lookback share one message, so the text alone does not tell which of them was
    // wrong.
    const Case cases[] = {
        {MarketIndex::equity("ABC"), 0, ErrorKind::InvalidValue, "Index is not rate index"},
        {MarketIndex::Kind::EURIBOR3m, 0, ErrorKind::InvalidValue, "Invalid overnight coupon conventions or index"},
        {MarketIndex::Kind::SOFR, -1, ErrorKind::InvalidValue, "Invalid overnight coupon conventions or index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FloatingRateCoupon<double> coupon(c.index, ymd(2025, 1, 15), ymd(2025, 4, 15), ymd(2025, 4, 15), 1.0, 0.0);
        OvernightCouponConventions conventions;
        conventions.lookback_days = c.lookback;
        auto result = coupon.set_overnight_conventions(conventions);
        ASSERT_FALSE(result);
        expect_error(result.error(), c.kind, c.message);
        // A refused call must leave the coupon as it was, with no conventions stored.
        EXPECT_FALSE(coupon.overnight_conventions());
    }
}

TEST_F(Recording, ConversionToDualKeepsTermsAndFixing) {
    FloatingRateCoupon<double> plain(MarketIndex::Kind::SOFR, ymd(2025, 1, 15), ymd(2025, 4, 15), ymd(2025, 4, 17),
                                     100.0, 0.002);
    // Set after construction, so the conversion has to copy the field itself; deriving the counter
    // from the index again would lose this choice.
    plain.day_counter = DayCounter::Actual365;
    ASSERT_TRUE(plain.set_overnight_conventions({OvernightAveraging::Simple, 2, 1, true, false}));
    plain.set_fixing(0.03);
    const CashflowType<Dual> converted = to_dual(plain);
    const auto& coupon = std::get<FloatingRateCoupon<Dual>>(converted.variant());
    ASSERT_TRUE(coupon.fixing());
    EXPECT_EQ(coupon.fixing()->value(), 0.03);
    // Having a node means that the value is an input of the recording. The fixing and the spread
    // each need their own, or no sensitivity to them could be read.
    EXPECT_TRUE(coupon.fixing()->has_node());
    EXPECT_TRUE(coupon.spread.has_node());
    EXPECT_EQ(coupon.spread.value(), 0.002);
    EXPECT_EQ(coupon.day_counter, DayCounter::Actual365);
    EXPECT_EQ(coupon.overnight_conventions(), plain.overnight_conventions());
    EXPECT_EQ(coupon.payment_date, ymd(2025, 4, 17));

    // The conversion also has to work for the other kinds. A fixed rate becomes a recorded input,
    // while a redemption has no rate to record and must come out equal to what went in.
    auto fixed = to_dual(*fixed_cashflow(InterestRate<double>{0.04, {}}, ymd(2025, 1, 15), ymd(2025, 7, 15),
                                         ymd(2025, 7, 15), 10.0));
    EXPECT_TRUE(std::get<FixedRateCoupon<Dual>>(fixed.variant()).rate.rate.has_node());
    auto principal = to_dual(CashflowType<double>(Redemption{25.0, ymd(2025, 7, 15)}));
    EXPECT_EQ(std::get<Redemption>(principal.variant()), (Redemption{25.0, ymd(2025, 7, 15)}));
    // Giving a fixing and an own day counter shows that both optional fields survive the
    // conversion and are not reset to empty.
    auto option = to_dual(CashflowType<double>(OptionEmbeddedCoupon<double>{
        0.01, PayoffOps::index(), MarketIndex::Kind::SOFR, 1.0, 0.0, Date(), Date(), Date(), DayCounter::Thirty360}));
    const auto& converted_option = std::get<OptionEmbeddedCoupon<Dual>>(option.variant());
    EXPECT_EQ(converted_option.fixing->value(), 0.01);
    EXPECT_EQ(converted_option.own_day_counter, DayCounter::Thirty360);
}

TEST(FloatingTemplate, CapAndFloorBoundTheAllInRate) {
    struct Case {
        std::optional<double> floor;
        std::optional<double> cap;
        double spread;
        std::optional<PayoffOps> payoff;  // none: a plain floating coupon
    };
    // The bounds apply to the rate including spread, so the option works on the index with strikes
    // less the spread. A cap of 0.05 with spread 0.01 becomes 0.04: an index of 0.06 is cut to
    // 0.04 and pays 0.05. The strikes are written as subtractions because the payoffs are compared
    // for equality, where a rounded literal might differ in the last bit.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0.01, std::nullopt},
        {0.02, 0.05, 0.01,
         PayoffOps::max(PayoffOps::min(PayoffOps::index(), PayoffOps::constant(0.05 - 0.01)),
                        PayoffOps::constant(0.02 - 0.01))},
        {std::nullopt, 0.05, 0.01, PayoffOps::min(PayoffOps::index(), PayoffOps::constant(0.05 - 0.01))},
        {0.0, std::nullopt, 0.01, PayoffOps::max(PayoffOps::index(), PayoffOps::constant(0.0 - 0.01))},
    };
    for (const Case& c : cases) {
        const auto model = CashflowType<double>::floating(MarketIndex::Kind::EURIBOR3m, c.floor, c.cap, c.spread);
        // A template passes validation although its dates are placeholders; the dates are checked
        // later, when a period is given.
        EXPECT_TRUE(model.validate_coupon());
        if (!c.payoff) {
            const auto& coupon = std::get<FloatingRateCoupon<double>>(model.variant());
            EXPECT_EQ(coupon.accrual_start_date, ymd(1970, 1, 1));
            EXPECT_EQ(coupon.notional, 1.0);
            continue;
        }
        const auto& coupon = std::get<OptionEmbeddedCoupon<double>>(model.variant());
        SCOPED_TRACE(c.payoff->debug());
        EXPECT_EQ(coupon.payoff, *c.payoff);
        EXPECT_FALSE(coupon.fixing);
        // The template has no day counter of its own and relies on the one of its index until
        // for_period() fills the field.
        EXPECT_FALSE(coupon.own_day_counter);
        EXPECT_EQ(coupon.spread, c.spread);
    }
    EXPECT_EQ(std::get<OptionEmbeddedCoupon<double>>(
                  CashflowType<double>::floating(MarketIndex::Kind::EURIBOR3m, 0.02, 0.05, 0.01).variant())
                  .payoff.debug(),
              "Max(Min(Index, Const(0.04)), Const(0.01))");
}

TEST(CouponValidation, RefusesNonFiniteTermsAndAFloorAboveTheCap) {
    using P = PayoffOps;
    auto option_with = [](PayoffOps payoff, double spread) {
        return CashflowType<double>(OptionEmbeddedCoupon<double>{std::nullopt, std::move(payoff),
                                                                 MarketIndex::Kind::SOFR, 1.0, spread, Date(), Date(),
                                                                 Date(), std::nullopt});
    };
    struct Case {
        const char* name;
        CashflowType<double> cashflow;
        const char* message;  // null: valid
    };
    // A floor equal to the cap is allowed, as it just fixes the rate. The search goes down into
    // nested payoffs: under a plus, a cap of 0.01 with a floor of 0.02 is still found. It depends
    // on operand order, though: max(0.06, min(index, 0.05)) passes, while the same bounds in the
    // order that floating() builds are refused. Bounds are checked before the spread.
    const Case cases[] = {
        {"floor equal to cap", CashflowType<double>::floating(MarketIndex::Kind::SOFR, 0.05, 0.05, 0.0), nullptr},
        {"floor above cap", CashflowType<double>::floating(MarketIndex::Kind::SOFR, 0.06, 0.05, 0.0),
         "Coupon floor cannot exceed cap"},
        {"operands swapped", option_with(P::max(P::constant(0.06), P::min(P::index(), P::constant(0.05))), 0.0),
         nullptr},
        {"floor above cap deep inside", option_with(P::plus(P::index(), P::max(P::min(P::index(), P::constant(0.01)),
                                                                                P::constant(0.02))), 0.0),
         "Coupon floor cannot exceed cap"},
        {"NaN bound", option_with(P::min(P::index(), P::constant(nan())), 0.0), "Coupon payoff bounds must be finite"},
        {"infinite cap", CashflowType<double>::floating(MarketIndex::Kind::SOFR, std::nullopt, inf(), 0.0),
         "Coupon payoff bounds must be finite"},
        {"bound checked before spread", option_with(P::constant(inf()), nan()), "Coupon payoff bounds must be finite"},
        {"NaN option spread", option_with(P::index(), nan()), "Coupon rates and spreads must be finite"},
        {"infinite floating spread", CashflowType<double>::floating(MarketIndex::Kind::SOFR, {}, {}, inf()),
         "Coupon rates and spreads must be finite"},
        {"NaN fixed rate", FixedRateCoupon<double>{{nan(), {}}, 1.0, Date(), Date(), Date()},
         "Coupon rates and spreads must be finite"},
        {"redemption", Redemption{1.0, Date()}, "Coupon schedules require coupon cashflows"},
        {"disbursement", Disbursement{1.0, Date()}, "Coupon schedules require coupon cashflows"},
        {"constant amount", ConstantAmount{1.0, Date()}, "Coupon schedules require coupon cashflows"},
        {"option cashflow", OptionEmbeddedCashflow<double>{P::index(), MarketIndex::Kind::SOFR, 1.0},
         "Coupon schedules require coupon cashflows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.cashflow.validate_coupon();
        if (!c.message) {
            EXPECT_TRUE(result) << result.error().to_string();
            continue;
        }
        ASSERT_FALSE(result);
        expect_error(result.error(), ErrorKind::InvalidValue, c.message);
    }
    // The dated form validates its template first.
    auto dated = floating_cashflow<double>(MarketIndex::Kind::SOFR, ymd(2025, 1, 1), ymd(2025, 2, 1),
                                           ymd(2025, 2, 1), 1.0, 0.0, 0.06, 0.05);
    // The arguments end with spread 0.0, floor 0.06 and cap 0.05. The period itself is valid, so
    // the error can only come from the bounds.
    expect_error(dated.error(), ErrorKind::InvalidValue, "Coupon floor cannot exceed cap");
    // The default rate definition is enough here, because the infinite rate is refused before any
    // accrual takes place.
    auto fixed = fixed_cashflow(InterestRate<double>{inf(), {}}, ymd(2025, 1, 1), ymd(2025, 2, 1), ymd(2025, 2, 1), 1.0);
    expect_error(fixed.error(), ErrorKind::InvalidValue, "Coupon rates and spreads must be finite");
}

TEST(OptionEmbeddedCoupon, PaysThePayoffPlusSpread) {
    OptionEmbeddedCoupon<double> coupon{0.06,
                                        PayoffOps::max(PayoffOps::min(PayoffOps::index(), PayoffOps::constant(0.04)),
                                                       PayoffOps::constant(0.01)),
                                        MarketIndex::Kind::EURIBOR3m,
                                        100.0,
                                        0.01,
                                        ymd(2025, 1, 15),
                                        ymd(2025, 4, 15),
                                        ymd(2025, 4, 15),
                                        DayCounter::Thirty360};
    // The fixing of 0.06 is capped at 0.04, the spread makes it 0.05, and a quarter year in 30/360
    // on 100 pays 0.05 × 0.25 × 100 = 1.25.
    EXPECT_DOUBLE_EQ(*coupon.amount(), 1.25);
    coupon.fixing = 0.0;
    // A fixing of 0.0 is a real fixing and not a missing one. The floor lifts it to 0.01, the
    // spread makes it 0.02, and the coupon pays 0.5.
    EXPECT_DOUBLE_EQ(*coupon.amount(), 0.5);
    EXPECT_EQ(*coupon.day_counter(), DayCounter::Thirty360);
    // An own day counter takes precedence; once it is cleared, the counter of the index applies.
    coupon.own_day_counter.reset();
    EXPECT_EQ(*coupon.day_counter(), DayCounter::Actual360);
}

TEST(ForPeriod, ChecksTheTemplateThenNotionalAndDates) {
    const auto model = CashflowType<double>(FixedRateCoupon<double>{{0.05, {}}, 1.0, Date(), Date(), Date()});
    struct Case {
        const char* name;
        double notional;
        Date start, end, payment;
        bool ok;
    };
    const Date a = ymd(2025, 1, 15), b = ymd(2025, 7, 15);
    // The accrual end must come after its start, and the payment may fall on the accrual end but
    // not before it. The notional must be finite and above zero. One message covers all of these
    // failures, so only the row name in the trace tells them apart.
    const Case cases[] = {
        {"valid", 100.0, a, b, b + 2, true},
        {"payment on the accrual end", 100.0, a, b, b, true},
        {"zero notional", 0.0, a, b, b, false},
        {"negative notional", -1.0, a, b, b, false},
        {"infinite notional", inf(), a, b, b, false},
        {"NaN notional", nan(), a, b, b, false},
        {"empty period", 100.0, a, a, b, false},
        {"reversed period", 100.0, b, a, b, false},
        {"payment before the accrual end", 100.0, a, b, b - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto coupon = model.for_period(c.start, c.end, c.payment, std::nullopt, c.notional);
        if (c.ok) {
            ASSERT_TRUE(coupon);
            continue;
        }
        ASSERT_FALSE(coupon);
        expect_error(coupon.error(), ErrorKind::InvalidValue, "Invalid coupon notional or accrual period");
    }
    // The notional and the dates are wrong here too. The error about the cashflow kind must still
    // win, because the template is checked first.
    auto principal = CashflowType<double>(Redemption{1.0, a}).for_period(b, a, a, std::nullopt, -1.0);
    expect_error(principal.error(), ErrorKind::InvalidValue, "Coupon schedules require coupon cashflows");
}

TEST(ForPeriod, MakesEachKindOfCouponForItsPeriod) {
    const Date a = ymd(2025, 1, 15), b = ymd(2025, 7, 15);
    // Fixed: the template's rate value under the given definition.
    const auto fixed_model = CashflowType<double>(FixedRateCoupon<double>{
        {0.05, {DayCounter::Actual360, Compounding::Compounded, Frequency::Annual}}, 1.0, Date(), Date(), Date()});
    // Passed to for_period() to replace the template's definition. Its 30/360 counter gives 180
    // days where the template's Actual360 would count 181.
    const RateDefinition thirty{DayCounter::Thirty360, Compounding::Simple, Frequency::Annual};
    auto fixed = fixed_model.for_period(a, b, b, thirty, 100.0);
    ASSERT_TRUE(fixed);
    const auto& fixed_coupon = std::get<FixedRateCoupon<double>>(fixed->variant());
    EXPECT_EQ(fixed_coupon.rate.rate, 0.05);
    EXPECT_EQ(fixed_coupon.rate.rate_definition, thirty);
    // 0.05 × 0.5 × 100 = 2.5; had the template's own definition been kept, the amount would be
    // about 2.514.
    EXPECT_DOUBLE_EQ(*fixed_coupon.amount(), 2.5);

    // Floating: the template's day counter and overnight conventions, no fixing.
    auto floating_model = CashflowType<double>::floating(MarketIndex::Kind::SOFR, {}, {}, 0.001);
    // A reference into the variant, so the changes below alter the template itself.
    auto& model_coupon = std::get<FloatingRateCoupon<double>>(floating_model.variant());
    model_coupon.day_counter = DayCounter::Actual365;
    ASSERT_TRUE(model_coupon.set_overnight_conventions({OvernightAveraging::Compound, 2, 0, false, false}));
    // A fixing belongs to one period. It is set on the template only to show that the new coupon
    // does not take it over.
    model_coupon.set_fixing(0.03);
    // The 30/360 definition is passed here too, but a floating coupon does not use it: the
    // expected counter is the Actual365 set on the template.
    auto floating = floating_model.for_period(a, b, b, thirty, 100.0);
    ASSERT_TRUE(floating);
    const auto& floating_coupon = std::get<FloatingRateCoupon<double>>(floating->variant());
    EXPECT_EQ(floating_coupon.day_counter, DayCounter::Actual365);
    EXPECT_EQ(floating_coupon.overnight_conventions()->lookback_days, 2);
    EXPECT_FALSE(floating_coupon.fixing());
    EXPECT_EQ(floating_coupon.notional, 100.0);

    // Option-embedded: its effective day counter becomes its own.
    auto option = CashflowType<double>::floating(MarketIndex::Kind::EURIBOR6m, 0.0, {}, 0.0).for_period(a, b, b, {}, 5.0);
    ASSERT_TRUE(option);
    // The template left this field empty. for_period() looks up the counter of the index and
    // stores it, so the coupon no longer depends on that lookup.
    EXPECT_EQ(std::get<OptionEmbeddedCoupon<double>>(option->variant()).own_day_counter, DayCounter::Actual360);
    const auto equity_option = CashflowType<double>(OptionEmbeddedCoupon<double>{
        std::nullopt, PayoffOps::index(), MarketIndex::equity("ABC"), 1.0, 0.0, Date(), Date(), Date(), std::nullopt});
    // That same lookup fails for an equity index, so the error appears when the coupon is made and
    // not first when an amount is asked for.
    expect_error(equity_option.for_period(a, b, b, {}, 5.0).error(), ErrorKind::InvalidValue,
                 "Index is not rate index");
}

}  // namespace
}  // namespace ravelind
