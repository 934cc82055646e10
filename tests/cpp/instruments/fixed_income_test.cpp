/*
 * Checks the makers of fixed rate bonds, floating rate notes, fixed rate deposits and rate
 * futures. For the first three a fixture returns a maker with just the settings the tests need as
 * a base; a test adds to it, builds, and inspects the leg's cash flows and the instrument's
 * accessors. Tests on Dual rates first switch on the thread's tape through a scoped guard, so that
 * the rate becomes a node and can receive an adjoint. Refused settings are compared by error kind
 * or message.
 */
#include <gtest/gtest.h>

#include <limits>
#include <variant>
#include <vector>

#include "ad/tape.hpp"
#include "indices/rate_index_details.hpp"
#include "instruments/fixedincome/make_fixed_rate_bond.hpp"
#include "instruments/fixedincome/make_fixed_rate_deposit.hpp"
#include "instruments/fixedincome/make_floating_rate_note.hpp"
#include "instruments/rates/make_rate_futures.hpp"

namespace ravelind {
namespace {

using Kind = MarketIndex::Kind;

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// The thread's tape records for the guard's lifetime, and is rewound after.
struct Recording {
    // Declare the guard before anything that records: locals are destroyed in reverse order, so
    // the tape is rewound only after the Dual values declared later are gone.
    Recording() { start_recording_fwd(); }
    ~Recording() {
        // Recording stops before the rewind, and the destructor runs even when a failed ASSERT
        // leaves the test early, so the next test on this thread does not inherit a recording
        // tape.
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

const RateDefinition thirty_360{DayCounter::Thirty360, Compounding::Compounded, Frequency::Semiannual};

template <class T>
MakeFixedRateBond<T> bond() {
    // Three years from 15 January. Units, side, discount index, frequency and structure are not
    // set, which leaves their defaults visible to the tests.
    return MakeFixedRateBond<T>{}
        .with_identifier("BND")
        .with_start_date(d(2024, 1, 15))
        .with_maturity_date(d(2027, 1, 15))
        .with_notional(1000.0)
        .with_rate(0.05)
        .with_rate_definition(thirty_360)
        .with_currency(Currency::EUR);
}

template <class T>
MakeFloatingRateNote<T> note() {
    // One year on a three-month index, with no spread and no payment frequency given.
    return MakeFloatingRateNote<T>{}
        .with_identifier("FRN")
        .with_start_date(d(2024, 1, 15))
        .with_maturity_date(d(2025, 1, 15))
        .with_notional(1000.0)
        .with_forward_index(Kind::EURIBOR3m)
        .with_currency(Currency::EUR);
}

template <class T>
MakeFixedRateDeposit<T> deposit() {
    // Both dates fall on a weekend so that any business day adjustment would change the accrual
    // period and be caught.
    return MakeFixedRateDeposit<T>{}
        .with_identifier("DEP")
        .with_start_date(d(2024, 3, 16))  // a Saturday
        .with_maturity_date(d(2024, 9, 15))  // a Sunday
        .with_notional(1e6)
        .with_rate(0.035)
        .with_rate_definition({DayCounter::Actual360, Compounding::Simple, Frequency::Annual})
        .with_currency(Currency::EUR);
}

// Returns pointers into the leg's cash flows, in order, for those holding a C. They are valid only
// while the instrument that owns the leg is alive.
template <class T, class C>
std::vector<const C*> flows_of(const Leg<T>& leg) {
    std::vector<const C*> out;
    for (const auto& cf : leg.cashflows)
        if (const auto* c = std::get_if<C>(&cf.variant())) out.push_back(c);
    return out;
}

TEST(MakeFixedRateBond, PaysSemiannuallyOnABulletLegReceived) {
    const auto b = bond<double>().with_discount_index(Kind::ESTR).build().value();
    const auto coupons = flows_of<double, FixedRateCoupon<double>>(b.leg());
    // Three years at the default semiannual frequency make six coupons.
    ASSERT_EQ(coupons.size(), 6u);
    EXPECT_EQ(coupons[0]->accrual_start_date, d(2024, 1, 15));
    EXPECT_EQ(coupons[0]->accrual_end_date, d(2024, 7, 15));
    EXPECT_EQ(coupons[0]->rate.rate_definition, thirty_360);
    EXPECT_EQ(b.leg().side, Side::LongReceive);
    EXPECT_EQ(b.leg().asset_class(), AssetClass::FixedIncome);
    EXPECT_EQ(b.leg().discount_index(), MarketIndex(Kind::ESTR));
    EXPECT_EQ(b.discount_index(), MarketIndex(Kind::ESTR));
    // The fixture sets no units, so this is the default of 100.
    EXPECT_EQ(b.units(), 100.0);
    EXPECT_EQ(b.identifier(), "BND");
    EXPECT_EQ(b.currency(), Currency::EUR);
    EXPECT_TRUE(std::holds_alternative<Disbursement>(b.leg().cashflows.front().variant()));
    EXPECT_EQ((flows_of<double, Redemption>(b.leg()).size()), 1u);
    // Annual frequency and an amortising structure are passed on.
    const auto amortising = bond<double>()
                                .with_payment_frequency(Frequency::Annual)
                                .with_payment_structure(PaymentStructure::EqualRedemptions)
                                .build()
                                .value();
    // Three annual periods give three coupons and, with equal redemptions, three repayments
    // instead of the single one at maturity.
    EXPECT_EQ((flows_of<double, FixedRateCoupon<double>>(amortising.leg()).size()), 3u);
    EXPECT_EQ((flows_of<double, Redemption>(amortising.leg()).size()), 3u);
    // Without a setting the discount index stays empty; the maker does not choose one.
    EXPECT_EQ(amortising.discount_index(), std::nullopt);
}

TEST(MakeFixedRateBond, FirstCouponDateReachesTheSchedule) {
    // The given date ends a short first period of two months, and the six-month steps count on
    // from it: 15 March, then 15 September 2024, not the 15 July of the regular schedule.
    const auto b = bond<double>().with_first_coupon_date(d(2024, 3, 15)).build().value();
    const auto coupons = flows_of<double, FixedRateCoupon<double>>(b.leg());
    ASSERT_FALSE(coupons.empty());
    EXPECT_EQ(coupons[0]->accrual_end_date, d(2024, 3, 15));
    EXPECT_EQ(coupons[1]->accrual_end_date, d(2024, 9, 15));
}

TEST(MakeFixedRateBond, DualRateIsATapeInputAndUnitsStayPlain) {
    const Recording recording;
    const auto b = bond<Dual>().with_units(1.0).build().value();
    const auto coupons = flows_of<Dual, FixedRateCoupon<Dual>>(b.leg());
    ASSERT_EQ(coupons.size(), 6u);
    EXPECT_TRUE(coupons[0]->rate.rate.has_node());
    const Dual amount = coupons[0]->amount().value();
    // The amount is linear in the rate here. With semiannual compounding over half a year the
    // exponent is 1, so 1000 × (1 + r/2) − 1000 = 500 r, and the adjoint is 500 whatever the rate.
    ASSERT_TRUE(amount.backward_to_mark().has_value());
    // 30/360 over half a year on 1000.
    EXPECT_DOUBLE_EQ(coupons[0]->rate.rate.adjoint().value().val.val, 500.0);
    EXPECT_EQ(b.units(), 1.0);
}

TEST(BuildersWithUnits, RefuseUnitsThatAreNotFiniteAndPositive) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Zero, negative, NaN and infinite units are covered, each paired with the way it is printed
    // in the message.
    const struct {
        double units;
        const char* text;
    } bad[] = {{0.0, "0"}, {-1.0, "-1"}, {nan, "NaN"}, {inf, "inf"}, {-inf, "-inf"}, {-0.5, "-0.5"}};
    // The lambda is generic because every maker returns its own result type. A failed ASSERT
    // leaves only the lambda, so the loop goes on with the remaining makers and values.
    auto check = [](const auto& result, const std::string& message) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().tag(), ErrorKind::InvalidValue);
        EXPECT_EQ(result.error().detail(), message);
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        const std::string tail = std::string(" units must be finite and positive, got ") + c.text;
        check(bond<double>().with_units(c.units).build(), "MakeFixedRateBond" + tail);
        check(bond<Dual>().with_units(c.units).build(), "MakeFixedRateBond" + tail);
        check(note<double>().with_units(c.units).build(), "MakeFloatingRateNote" + tail);
        check(note<Dual>().with_units(c.units).build(), "MakeFloatingRateNote" + tail);
        check(deposit<double>().with_units(c.units).build(), "MakeFixedRateDeposit" + tail);
        check(deposit<Dual>().with_units(c.units).build(), "MakeFixedRateDeposit" + tail);
    }
    // Checked after the required settings.
    const auto missing = bond<double>().with_units(0.0).with_identifier("x");
    // The copy has two faults, units of 0.0 and no identifier. The error must name the identifier,
    // which shows that units are looked at later.
    auto unnamed = missing;
    unnamed.identifier.reset();
    EXPECT_EQ(unnamed.build().error().detail(), "Identifier");
    EXPECT_EQ(bond<double>().with_units(1000.0).build().value().units(), 1000.0);
    // There is no lower limit beyond being positive: even 1e-300 is accepted and kept unchanged.
    EXPECT_EQ(note<double>().with_units(1e-300).build().value().units(), 1e-300);
    EXPECT_EQ(deposit<double>().build().value().units(), 100.0);
}

TEST(MakeFloatingRateNote, PaysQuarterlyTheFixingPlusTheSpread) {
    // One year at the default quarterly frequency gives four coupons, each with a zero spread
    // because none was set.
    const auto plain = note<double>().build().value();
    const auto coupons = flows_of<double, FloatingRateCoupon<double>>(plain.leg());
    ASSERT_EQ(coupons.size(), 4u);
    for (const auto* c : coupons) {
        EXPECT_EQ(c->spread, 0.0);
        EXPECT_EQ(c->index, MarketIndex(Kind::EURIBOR3m));
    }
    EXPECT_EQ(plain.leg().spread, 0.0);
    EXPECT_EQ(plain.leg().side, Side::LongReceive);
    EXPECT_EQ(plain.leg().asset_class(), AssetClass::FixedIncome);
    EXPECT_EQ(plain.forward_index(), MarketIndex(Kind::EURIBOR3m));
    EXPECT_EQ(plain.units(), 100.0);

    // Every optional setting is changed from its default. The payment frequency need not match the
    // index: a three-month index with semiannual payments builds two coupons.
    const auto paid = note<double>()
                          .with_side(Side::PayShort)
                          .with_spread(0.0075)
                          .with_payment_frequency(Frequency::Semiannual)
                          .with_discount_index(Kind::ESTR)
                          .build()
                          .value();
    const auto semiannual = flows_of<double, FloatingRateCoupon<double>>(paid.leg());
    ASSERT_EQ(semiannual.size(), 2u);
    EXPECT_EQ(semiannual[0]->spread, 0.0075);
    EXPECT_EQ(paid.leg().side, Side::PayShort);
    EXPECT_EQ(paid.discount_index(), MarketIndex(Kind::ESTR));
    EXPECT_EQ(paid.leg().discount_index(), MarketIndex(Kind::ESTR));
}

TEST(MakeFixedRateDeposit, OneUnadjustedPeriodFromStartToMaturity) {
    const auto dep = deposit<double>().build().value();
    // The three flows are the disbursement at start, a single coupon and the redemption at
    // maturity.
    ASSERT_EQ(dep.leg().cashflows.size(), 3u);
    const auto coupons = flows_of<double, FixedRateCoupon<double>>(dep.leg());
    ASSERT_EQ(coupons.size(), 1u);
    // Weekend dates stay as given: no calendar reaches the leg.
    EXPECT_EQ(coupons[0]->accrual_start_date, d(2024, 3, 16));
    EXPECT_EQ(coupons[0]->accrual_end_date, d(2024, 9, 15));
    EXPECT_EQ(coupons[0]->payment_date, d(2024, 9, 15));
    // 16 March to 15 September 2024 is 183 days, so simple interest on Actual360 comes to about
    // 17,791.67. Moving an end date off its weekend would change the day count.
    EXPECT_DOUBLE_EQ(coupons[0]->amount().value(), 0.035 * 183.0 / 360.0 * 1e6);
    EXPECT_EQ((flows_of<double, Disbursement>(dep.leg())[0]->payment_date), d(2024, 3, 16));
    EXPECT_EQ((flows_of<double, Redemption>(dep.leg())[0]->payment_date), d(2024, 9, 15));
    EXPECT_EQ(dep.start_date(), d(2024, 3, 16));
    EXPECT_EQ(dep.maturity_date(), d(2024, 9, 15));
    EXPECT_EQ(dep.leg().side, Side::LongReceive);
    EXPECT_EQ(deposit<double>().with_side(Side::PayShort).build().value().leg().side, Side::PayShort);
}

TEST(MakeFixedRateDeposit, DualRateIsATapeInput) {
    const Recording recording;
    const auto dep = deposit<Dual>().build().value();
    const auto coupons = flows_of<Dual, FixedRateCoupon<Dual>>(dep.leg());
    ASSERT_EQ(coupons.size(), 1u);
    // The maker was given a plain 0.035, yet the built coupon holds a node on the tape, with its
    // value unchanged.
    EXPECT_TRUE(coupons[0]->rate.rate.has_node());
    EXPECT_EQ(coupons[0]->rate.rate.value(), 0.035);
}

TEST(MakeRateFutures, DefaultsToTheIndexDefinitionAndSize2500) {
    // Contract size and rate definition are left out to expose the defaults. The maker is const,
    // so the later with_ calls cannot alter it and each variant starts again from these settings.
    const auto base = MakeRateFutures{}
                          .with_identifier("ERH4")
                          .with_market_index(Kind::EURIBOR3m)
                          .with_start_date(d(2024, 3, 20))
                          .with_end_date(d(2024, 6, 20))
                          .with_futures_price(96.1);
    const auto contract = base.build().value();
    EXPECT_EQ(contract.contract_size(), 2500.0);
    // The expected definition is looked up from the index itself, not written out, so the test
    // follows the index's conventions if they change.
    EXPECT_EQ(contract.rate_definition(), MarketIndex(Kind::EURIBOR3m).rate_index_details().value().rate_definition());
    EXPECT_EQ(contract.futures_price(), 96.1);
    EXPECT_EQ(contract.identifier(), "ERH4");
    EXPECT_EQ(contract.market_index(), MarketIndex(Kind::EURIBOR3m));
    EXPECT_EQ(contract.start_date(), d(2024, 3, 20));
    EXPECT_EQ(contract.end_date(), d(2024, 6, 20));

    // An index without conventions needs a definition; with one it builds,
    // and the dates are not compared.
    const auto equity = base.with_market_index(MarketIndex::equity("ABC")).build();
    ASSERT_FALSE(equity.has_value());
    EXPECT_EQ(equity.error().detail(), "Index is not rate index");
    const RateDefinition act365{DayCounter::Actual365, Compounding::Simple, Frequency::Quarterly};
    const auto any = base.with_market_index(MarketIndex::equity("ABC"))
                         .with_rate_definition(act365)
                         .with_contract_size(1e6)
                         .with_end_date(d(2024, 1, 1))
                         .build()
                         .value();
    EXPECT_EQ(any.rate_definition(), act365);
    EXPECT_EQ(any.contract_size(), 1e6);
    // The end date, 1 January 2024, lies before the start, 20 March 2024, and is kept as given.
    // Callers that need ordered dates must check them.
    EXPECT_EQ(any.end_date(), d(2024, 1, 1));
}

}  // namespace
}  // namespace ravelind
