// Legs and traded products as XVA contingent claims.

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "instruments/claims/contingent_claim.hpp"
#include "instruments/fixedincome/make_fixed_rate_bond.hpp"
#include "instruments/rates/make_swap.hpp"

namespace ravelind {
namespace {

using Kind = MarketIndex::Kind;

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// Half a year exactly under 30/360 (180/360). Payment falls two days after the accrual end, so a
// claim that mixed up the two dates would fail.
const Date start = d(2025, 1, 15);
const Date end = d(2025, 7, 15);
const Date pay = d(2025, 7, 17);

// Annual compounding would give sqrt(1.05) - 1, about 2.47%, far enough from 2.5% for the tests to
// tell the two apart.
CashflowType<double> fixed_coupon(double notional) {
    // Compounded, but a coupon accrues simply: 5% over half a year is 2.5%.
    return FixedRateCoupon<double>{
        InterestRate<double>{0.05, {DayCounter::Thirty360, Compounding::Compounded, Frequency::Annual}}, notional,
        start, end, pay};
}

CashflowType<double> floating_coupon(MarketIndex index, double spread) {
    FloatingRateCoupon<double> c(std::move(index), start, end, pay, 2e6, spread);
    c.day_counter = DayCounter::Actual365;
    return c;
}

// The leg has no market index of its own, so claims take the cashflow's index unless a test sets
// one. The leg index 3 and the end date of 31 December occur in no cashflow, which makes it plain
// when a claim has taken them from the leg.
Leg<double> leg_of(std::vector<CashflowType<double>> cashflows, Side side = Side::PayShort) {
    Leg<double> leg(AssetClass::InterestRate, std::nullopt, Currency::GBP);
    leg.cashflows = std::move(cashflows);
    leg.leg_index = 3;
    leg.side = side;
    leg.end_date = d(2025, 12, 31);
    return leg;
}

TEST(LegClaims, OneClaimPerCashflowByKind) {
    // Pays the lower of the index and 4%: an index of 5% pays 4%, one of 3% pays 3%.
    const PayoffOps cap = PayoffOps::min(PayoffOps::index(), PayoffOps::constant(0.04));
    OptionEmbeddedCoupon<double> option;
    option.payoff = cap;
    option.index = Kind::SONIA;
    option.notional = 3e6;
    option.spread = 0.002;
    option.accrual_start_date = start;
    option.accrual_end_date = end;
    option.payment_date = pay;
    // Differs from the Actual365 that SONIA would supply, so the expected claim can only have it
    // from the coupon.
    option.own_day_counter = DayCounter::Thirty360;
    OptionEmbeddedCashflow<double> digital{cap, MarketIndex::equity("ABC"), 250.0};

    const Leg<double> leg = leg_of({
        fixed_coupon(1e6),
        floating_coupon(Kind::SONIA, 0.001),
        option,
        Redemption{500000.0, d(2025, 7, 15)},
        Disbursement{700000.0, d(2025, 1, 15)},
        ConstantAmount{1234.5, d(2025, 3, 1)},
        digital,
    });
    const auto claims = into_contingent_claims(leg, "TRADE-1").value();
    ASSERT_EQ(claims.size(), 7u);

    struct Expected {
        ClaimEvaluationStrategy strategy;
        double notional;
        Date payment_date;
        std::optional<MarketIndex> index;
        std::optional<Date> fixing_date, accrual_start, accrual_end;
    };
    // Size sits in the notional and the strategy holds the amount per unit of it. The fixed coupon
    // is 0.025 on 1e6, that is 25,000, and principal flows are 1 or -1 on their full amount. Both
    // the floating and the option coupon fix on the accrual start, not on the payment date.
    const Expected expected[] = {
        {FixedAmount{0.05 * 0.5}, 1e6, pay, std::nullopt, std::nullopt, start, end},
        {FloatingCoupon{0.001, DayCounter::Actual365}, 2e6, pay, MarketIndex(Kind::SONIA), start, start, end},
        // The coupon's own day counter, as its pricer accrues it.
        {OptionCoupon{cap, 0.002, DayCounter::Thirty360}, 3e6, pay, MarketIndex(Kind::SONIA), start, start, end},
        {FixedAmount{1.0}, 500000.0, d(2025, 7, 15), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        // Principal paid out counts against the redemptions.
        {FixedAmount{-1.0}, 700000.0, d(2025, 1, 15), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {FixedAmount{1.0}, 1234.5, d(2025, 3, 1), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        // Observed and paid on the leg's end date.
        {OptionCashflow{cap, d(2025, 12, 31)}, 250.0, d(2025, 12, 31), MarketIndex::equity("ABC"), std::nullopt,
         std::nullopt, std::nullopt},
    };
    // Claims come in the order of the cashflows, so one position serves both lists; the size
    // assertion above keeps it in range.
    for (std::size_t i = 0; i < claims.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "cashflow " << i);
        const auto& c = claims[i];
        EXPECT_EQ(c.trade_id, "TRADE-1");
        EXPECT_EQ(c.leg_id, 3u);
        EXPECT_EQ(c.side, Side::PayShort);
        EXPECT_EQ(c.currency, Currency::GBP);
        EXPECT_EQ(c.other_currency, std::nullopt);
        // The kinds are compared first because std::get below throws if the expected entry holds
        // another alternative. Fixed amounts are then compared with a few units of rounding
        // allowed, as they come out of an accrual calculation, and the other strategies exactly.
        EXPECT_EQ(c.evaluation_strategy.index(), expected[i].strategy.index());
        if (const auto* fixed = std::get_if<FixedAmount>(&c.evaluation_strategy))
            EXPECT_DOUBLE_EQ(fixed->amount, std::get<FixedAmount>(expected[i].strategy).amount);
        else
            EXPECT_EQ(c.evaluation_strategy, expected[i].strategy);
        EXPECT_EQ(c.notional, expected[i].notional);
        EXPECT_EQ(c.payment_date, expected[i].payment_date);
        EXPECT_EQ(c.market_index, expected[i].index);
        EXPECT_EQ(c.fixing_date, expected[i].fixing_date);
        EXPECT_EQ(c.accrual_start, expected[i].accrual_start);
        EXPECT_EQ(c.accrual_end, expected[i].accrual_end);
        // Conversion records no past observation: the fixing is empty and the compounded factor
        // starts at 0.
        EXPECT_EQ(c.fixing, std::nullopt);
        EXPECT_EQ(c.compounded_factor, 0.0);
        EXPECT_EQ(c.response_index, std::nullopt);
    }
}

// With no day counter set on the coupon, the index decides: SONIA gives Actual365 and EURIBOR
// Actual360. An equity index falls back to Actual360 and is not refused.
TEST(LegClaims, AnOptionCouponWithoutItsOwnDayCounterAccruesOnItsIndexs) {
    const struct {
        MarketIndex index;
        DayCounter expected;
    } cases[] = {
        {Kind::SONIA, DayCounter::Actual365},
        {Kind::EURIBOR6m, DayCounter::Actual360},
        // No rate conventions to take one from.
        {MarketIndex::equity("ABC"), DayCounter::Actual360},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index.to_string());
        OptionEmbeddedCoupon<double> option;
        option.index = c.index;
        option.accrual_start_date = start;
        option.accrual_end_date = end;
        option.payment_date = pay;
        const auto claims = into_contingent_claims(leg_of({option}), "T").value();
        ASSERT_EQ(claims.size(), 1u);
        EXPECT_EQ(std::get<OptionCoupon>(claims[0].evaluation_strategy).day_counter, c.expected);
    }
}

// Both levels name an index here, SOFR on the leg and SONIA on the coupon, so the claim shows
// which one takes precedence. The receiving side also checks that the side is read from the leg,
// since the other legs built here pay.
TEST(LegClaims, TheLegsIndexWinsOverTheCouponsIndex) {
    Leg<double> leg = leg_of({floating_coupon(Kind::SONIA, 0.0)}, Side::LongReceive);
    leg.market_index = MarketIndex(Kind::SOFR);
    const auto claims = into_contingent_claims(leg, "T").value();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].market_index, MarketIndex(Kind::SOFR));
    EXPECT_EQ(claims[0].side, Side::LongReceive);
}

// The amount per unit must come from the rate and the accrual, not from dividing the coupon's cash
// amount by its notional: 0 / 0 would be NaN. It stays 0.05 * 0.5 = 0.025, and the zero notional
// alone makes the payment nil.
TEST(LegClaims, AZeroNotionalCouponStaysFinite) {
    const auto claims = into_contingent_claims(leg_of({fixed_coupon(0.0)}), "T").value();
    ASSERT_EQ(claims.size(), 1u);
    const double amount = std::get<FixedAmount>(claims[0].evaluation_strategy).amount;
    EXPECT_TRUE(std::isfinite(amount));
    EXPECT_DOUBLE_EQ(amount, 0.025);
    EXPECT_EQ(claims[0].notional, 0.0);
}

// Each refused case changes a single field from the defaults, so every one of these settings is
// enough on its own to stop the conversion.
TEST(LegClaims, OnlyPlainOvernightConventionsConvert) {
    using C = OvernightCouponConventions;
    const struct {
        const char* name;
        C conventions;
        bool converts;
    } cases[] = {
        {"plain compounding", C{}, true},
        {"lookback 2", C{.lookback_days = 2}, false},
        {"lockout 1", C{.lockout_days = 1}, false},
        {"simple averaging", C{.averaging = OvernightAveraging::Simple}, false},
        {"observation shift", C{.observation_shift = true}, false},
        {"daily spread compounding", C{.compound_spread_daily = true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FloatingRateCoupon<double> overnight(Kind::SOFR, start, end, pay, 1e6, 0.0);
        // Asserted so that conventions rejected by the coupon itself are not mistaken for a
        // refusal by the conversion.
        ASSERT_TRUE(overnight.set_overnight_conventions(c.conventions).has_value());
        // The fixed coupon before it does not survive a refusal.
        const auto r = into_contingent_claims(leg_of({fixed_coupon(1e6), overnight}), "OIS");
        if (c.converts) {
            ASSERT_TRUE(r.has_value()) << r.error().to_string();
            EXPECT_EQ(r->size(), 2u);
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tag(), ErrorKind::NotImplemented);
        EXPECT_EQ(r.error().detail(),
                  "Nonstandard overnight observation conventions are not supported by XVA claim conversion");
    }
}

// Two claims from the first leg are followed by one from the second, so position 2 is where the
// second leg begins. A later leg that fails makes the whole result an error, and the claims of the
// legs before it are not returned.
TEST(LegClaims, ListsOfLegsConcatenateAndStopAtTheFirstFailure) {
    FloatingRateCoupon<double> looked_back(Kind::SOFR, start, end, pay, 1e6, 0.0);
    ASSERT_TRUE(looked_back.set_overnight_conventions({.lookback_days = 2}).has_value());
    Leg<double> first = leg_of({fixed_coupon(1e6), Redemption{1e6, end}});
    // Replaces the 3 that leg_of sets, so that the two legs can be told apart by leg_id in the
    // joined list.
    first.leg_index = 0;
    Leg<double> second = leg_of({floating_coupon(Kind::SONIA, 0.0)});
    second.leg_index = 1;
    const auto claims = into_contingent_claims(std::vector<Leg<double>>{first, second}, "SWAP").value();
    ASSERT_EQ(claims.size(), 3u);
    EXPECT_EQ(claims[0].leg_id, 0u);
    EXPECT_EQ(claims[2].leg_id, 1u);
    EXPECT_TRUE(std::holds_alternative<FloatingCoupon>(claims[2].evaluation_strategy));
    // The first leg converted without trouble above, so the lookback coupon in the second must be
    // what fails the call.
    const auto failed = into_contingent_claims(std::vector<Leg<double>>{first, leg_of({looked_back})}, "SWAP");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().tag(), ErrorKind::NotImplemented);
}

TEST(TradeClaims, SwapLegsUnderTheSwapIdentifier) {
    const auto swap = MakeSwap<double>{}
                          .with_identifier("IRS-7")
                          .with_start_date(d(2024, 1, 16))
                          .with_maturity_date(d(2026, 1, 16))
                          .with_notional(1e6)
                          .with_fixed_rate(0.04)
                          .with_currency(Currency::USD)
                          .with_market_index(Kind::SOFR)
                          .build()
                          .value();
    // The trade is PayShort, yet the first claim below is expected to be LongReceive: the trade's
    // side does not overwrite those of the legs. No identifier is passed to the conversion, which
    // uses the swap's.
    const SwapTrade<double> trade{swap, 1e6, d(2024, 1, 12), Side::PayShort};
    const auto claims = trade.into_contingent_claims().value();
    ASSERT_EQ(claims.size(), swap.fixed_leg().cashflows.size() + swap.floating_leg().cashflows.size());
    for (const auto& c : claims) EXPECT_EQ(c.trade_id, "IRS-7");
    // Each leg keeps its own side.
    EXPECT_EQ(claims.front().side, Side::LongReceive);
    EXPECT_EQ(claims.back().side, Side::PayShort);
    EXPECT_EQ(claims.back().leg_id, 1u);
}

// Unlike the swap above, a bond trade puts its own side on every claim, and the caller passes the
// trade identifier, which is used in place of the bond's "BND".
TEST(TradeClaims, BondClaimsTakeTheTradesSide) {
    const auto bond = MakeFixedRateBond<double>{}
                          .with_identifier("BND")
                          .with_start_date(d(2024, 1, 15))
                          .with_maturity_date(d(2026, 1, 15))
                          .with_notional(100.0)
                          .with_rate(0.05)
                          .with_rate_definition({DayCounter::Thirty360, Compounding::Simple, Frequency::Annual})
                          .with_currency(Currency::EUR)
                          .build()
                          .value();
    // A precondition of the test: the bond's leg must start on the side opposite to the trade's,
    // or the checks below could not show where the side came from.
    ASSERT_EQ(bond.leg().side, Side::LongReceive);
    const FixedRateBondTrade<double> trade{bond, BondPricingAnchor::clean_price(99.0), 1e6, d(2024, 1, 10),
                                           std::nullopt, Side::PayShort, std::nullopt};
    const auto claims = trade.into_contingent_claims("BND-trade").value();
    ASSERT_EQ(claims.size(), bond.leg().cashflows.size());
    for (const auto& c : claims) {
        EXPECT_EQ(c.side, Side::PayShort);
        EXPECT_EQ(c.trade_id, "BND-trade");
    }
    // The bond's own leg is untouched.
    EXPECT_EQ(trade.bond.leg().side, Side::LongReceive);
}

}  // namespace
}  // namespace ravelind
