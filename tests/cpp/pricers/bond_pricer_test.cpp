/*
 * Runs BondPricer end to end: a trade, a market and a list of requests go through evaluate_with,
 * and the results are compared with values worked out by hand from a flat five-percent curve. The
 * trade's anchor fixes either the spread or a price, from which the spread is solved, and value,
 * yield, risk and the cashflow table follow from it. Later tests cover coupons that need past
 * fixings, checking also which fixings the market was asked for. The last ones exercise the root
 * search directly, the error messages, and repeated evaluation on the shared derivative tape.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "../core/calling_order.hpp"
#include "core/discount_policy.hpp"
#include "instruments/fixedincome/make_fixed_rate_bond.hpp"
#include "pricer_support.hpp"
#include "pricers/fixedincome/bond_pricer.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;

const Request value = Request::of(Request::Kind::Value);
const Request yield = Request::of(Request::Kind::YieldToMaturity);
const Request duration = Request::of(Request::Kind::ModifiedDuration);
const Request zspread = Request::of(Request::Kind::ZSpread);
const Request risk = Request::of(Request::Kind::Sensitivities);
const Request cashflows = Request::of(Request::Kind::Cashflows);

const RateDefinition annual365{DayCounter::Actual365, Compounding::Compounded, Frequency::Annual};

// Discounting needs a policy that maps the bond's currency to a curve index. This one knows USD on
// SOFR, so tests in another currency build their own.
BondPricer pricer() {
    BondPricer p;
    p.set_discount_policy(std::make_unique<FixedIncomeDiscountPolicy>(
        FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::USD, Kind::SOFR)));
    return p;
}

// Both annual periods have 365 days, so under Act365 the coupons are exactly 5, and the flows are
// 5 after one year and 105 after two.
FixedRateBond<Dual> c5_bond(Currency currency = Currency::USD) {
    return MakeFixedRateBond<Dual>{}
        .with_identifier("BND")
        .with_start_date(E)
        .with_maturity_date(d(2027, 1, 15))
        .with_payment_frequency(Frequency::Annual)
        .with_notional(100.0)
        .with_rate(0.05)
        .with_rate_definition(annual365)
        .with_currency(currency)
        .build()
        .value();
}

// With no settlement given, the bond settles on the evaluation date E. The defaults describe a
// long position in the five-percent bond, so a test names just what it varies.
FixedRateBondTrade<Dual> trade(BondPricingAnchor anchor, std::optional<Date> settlement = std::nullopt,
                               Side side = Side::LongReceive, FixedRateBond<Dual> bond = c5_bond()) {
    return FixedRateBondTrade<Dual>{std::move(bond), anchor, 100.0, E, settlement, side, std::nullopt};
}

// Returned by value, so a test can add curves and fixings without affecting the others.
TestMarket c5_market() {
    TestMarket market;
    market.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR));
    return market;
}

TEST(BondPricer, ValueYieldAndDurationOnTheFivePercentCurve) {
    auto market = c5_market();
    const auto r = evaluate_with(pricer(), trade(BondPricingAnchor::z_spread(0.0)), market,
                                 {value, yield, duration, zspread});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // This is 5·e^(−0.05) + 105·e^(−0.10) = 4.7561 + 95.0079.
    EXPECT_NEAR(*r->price, 99.76407601627932, 1e-10);
    // A continuous rate of 5% equals an annually compounded yield of e^0.05 − 1, about 5.127%.
    EXPECT_NEAR(*r->yield_to_maturity, std::exp(0.05) - 1.0, 1e-10);
    // The time-weighted present value, (1 × 4.7561 + 2 × 95.0079) / 99.7641 = 1.9523 years, is
    // divided by one plus the yield, 1.05127.
    EXPECT_NEAR(*r->modified_duration, 1.85710998926316, 1e-8);
    // A spread given as the anchor comes back unchanged, with no solving, hence the exact
    // comparison.
    EXPECT_EQ(*r->z_spread, 0.0);
    EXPECT_FALSE(r->oas);
}

TEST(BondPricer, PriceAnchorsSolveTheSpread) {
    auto market = c5_market();
    const auto dirty = evaluate_with(pricer(), trade(BondPricingAnchor::dirty_price(99.76407601627932)), market,
                                     {zspread, value});
    ASSERT_TRUE(dirty.has_value()) << dirty.error().to_string();
    // The quoted price is the curve's own value of the bond, so the solved spread must vanish up
    // to the solver's tolerance.
    EXPECT_LT(std::abs(*dirty->z_spread), 1e-10);

    // Between coupons a clean price and the dirty price it implies give one spread.
    const Date settlement = d(2025, 7, 15);
    // 181 days have accrued by settlement: 5 × 181/365 is about 2.479, so a clean 98 stands for a
    // dirty price of about 100.479.
    const double accrued = 0.05 * year_fraction(DayCounter::Actual365, E, settlement) * 100.0;
    const auto from_clean =
        evaluate_with(pricer(), trade(BondPricingAnchor::clean_price(98.0), settlement), market, {zspread, value}).value();
    const auto from_dirty = evaluate_with(pricer(), trade(BondPricingAnchor::dirty_price(98.0 + accrued), settlement),
                                          market, {zspread, value})
                                .value();
    EXPECT_NEAR(*from_clean.z_spread, *from_dirty.z_spread, 1e-12);
    EXPECT_NEAR(*from_clean.price, *from_dirty.price, 1e-9);
    // Discounted to settlement at zero spread, the remaining flows are worth about 102.27. The
    // quoted 100.479 is lower, so a positive spread is needed.
    EXPECT_GT(*from_clean.z_spread, 0.0);
}

// Compares the reported risk with central differences from full revaluations. The anchor is a
// spread rather than a price: under a price anchor the spread would be solved again in each
// shifted market, and the differences would measure something else.
TEST(BondPricer, SensitivitiesMatchDifferencesOfQuotesAndOfTheSpread) {
    auto market = c5_market();
    const double z = 0.01;
    const auto r = evaluate_with(pricer(), trade(BondPricingAnchor::z_spread(z)), market, {risk}).value();
    const auto& map = *r.sensitivities;
    const double h = 1e-7;
    for (std::size_t i = 1; i < 13; ++i) {
        auto up = c5_market();
        auto down = c5_market();
        up.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR, static_cast<double>(i), h));
        down.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR, static_cast<double>(i), -h));
        const auto t = trade(BondPricingAnchor::z_spread(z));
        const double diff = (*evaluate_with(pricer(), t, up, {value}).value().price -
                             *evaluate_with(pricer(), t, down, {value}).value().price) /
                            (2 * h);
        // The tolerance is relative for large exposures and absolute below one, so pillars with
        // almost no effect on the bond do not fail on rounding noise.
        EXPECT_NEAR(map.exposure[i], diff, 1e-5 * std::max(1.0, std::abs(diff))) << map.instrument_keys[i];
    }
    const double up = *evaluate_with(pricer(), trade(BondPricingAnchor::z_spread(z + h)), market, {value}).value().price;
    const double down = *evaluate_with(pricer(), trade(BondPricingAnchor::z_spread(z - h)), market, {value}).value().price;
    // The spread's own entry is keyed by the bond's identifier followed by .ZSpread.
    EXPECT_NEAR(sensitivity(map, "BND.ZSpread"), (up - down) / (2 * h), 1e-5);
}

// The two flows of the bond sit on the 12- and 24-month pillars of the
// five-percent curve, one and two years away under Act365 (coupons of 5).
double c5_bond_at_spread(double z, DayCounter spread_day_counter) {
    const double t1 = year_fraction(spread_day_counter, E, d(2026, 1, 15));
    const double t2 = year_fraction(spread_day_counter, E, d(2027, 1, 15));
    return 5.0 * std::exp(-0.05) * std::exp(-z * t1) + 105.0 * std::exp(-0.10) * std::exp(-z * t2);
}

TEST(BondPricer, ZSpreadDiscountsContinuouslyUnderTheTradesSpreadDayCounter) {
    auto market = c5_market();
    const double z = 0.0125;
    struct Case {
        std::optional<DayCounter> trade_day_counter;
        DayCounter expected_day_counter;
    };
    // Without its own, the trade takes the curve's (Act365).
    const Case cases[] = {{std::nullopt, DayCounter::Actual365}, {DayCounter::Actual360, DayCounter::Actual360}};
    for (const Case& c : cases) {
        FixedRateBondTrade<Dual> t = trade(BondPricingAnchor::z_spread(z));
        // An empty value leaves the choice to the curve; a set one overrides it for the spread and
        // leaves the curve's own discounting alone.
        t.spread_day_counter = c.trade_day_counter;
        const auto r = evaluate_with(pricer(), t, market, {value, zspread});
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        const double expected = c5_bond_at_spread(z, c.expected_day_counter);
        EXPECT_NEAR(*r->price, expected, 1e-12 * expected) << static_cast<int>(c.expected_day_counter);
        EXPECT_EQ(*r->z_spread, z);
    }
}

TEST(BondPricer, ForeignBondIsConvertedIntoTheBaseCurrencyWithItsFxRisk) {
    BondPricer p;
    p.set_discount_policy(std::make_unique<FixedIncomeDiscountPolicy>(
        FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::EUR, Kind::ESTR)));
    const double z = 0.0125;
    const auto t = trade(BondPricingAnchor::z_spread(z), std::nullopt, Side::LongReceive, c5_bond(Currency::EUR));
    // The bond's value in its own currency, which both markets below must reproduce before any
    // conversion.
    const double local = c5_bond_at_spread(z, DayCounter::Actual365);

    TestMarket eur;
    eur.base = Currency::EUR;
    eur.curves.insert_or_assign(Kind::ESTR, c5(Kind::ESTR));
    // With the base currency equal to the bond's, the valuation succeeds without any FX rate in
    // the market.
    EXPECT_NEAR(*evaluate_with(p, t, eur, {value}).value().price, local, 1e-12 * local);

    TestMarket usd = eur;
    usd.base = Currency::USD;
    usd.fx = FxStore::from_records({{Currency::EUR, Currency::USD, 1.1}}).value();
    const auto r = evaluate_with(p, t, usd, {value, risk, zspread});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_NEAR(*r->price, 1.1 * local, 1e-12 * local);
    // The base value is the rate times the local value, so its derivative with respect to the rate
    // is the local value itself, not 1.1 times it.
    EXPECT_NEAR(sensitivity(*r->sensitivities, "EUR/USD"), local, 1e-10 * local);
    // Spreads are the bond's own, never converted.
    EXPECT_EQ(*r->z_spread, z);
}

TEST(BondPricer, NonPositiveDiscountFactorAtValuationIsRefused) {
    // A supplied curve falling linearly to the factor at one year; the bond
    // settles there, with its last flows a year later.
    for (const double at_one_year : {0.0, -0.25}) {
        auto curve = DiscountTermStructure<Dual>::make({E, d(2026, 1, 15)}, {Dual(1.0), Dual(at_one_year)},
                                                       DayCounter::Actual365, Interpolator::Linear, true)
                         .value();
        TestMarket market;
        market.curves.insert_or_assign(
            Kind::SOFR, DiscountCurveElement(Kind::SOFR, std::make_unique<DiscountTermStructure<Dual>>(std::move(curve))));
        expect_error(evaluate_with(pricer(), trade(BondPricingAnchor::z_spread(0.0), d(2026, 1, 15)), market, {value}),
                     "Invalid value error: Discount factor at valuation date must be positive");
    }
}

// The fixing of 4.2% lies under the 4.5% floor, so the payoff returns 4.5% and the spread is added
// afterwards. Over 365/360 of a year the coupon is 0.046 × 1.01389 × 100, about 4.664. The test
// follows this coupon through the table and the price, for both sides of the trade.
TEST(BondPricer, OptionEmbeddedCouponRowShowsItsPayoffAppliedToTheFixing) {
    // A coupon paying max(TermSOFR3m, 4.5%) + 0.1% on 100, fixed before E at
    // 4.2% (a term index: one fixing at the accrual start).
    const PayoffOps floored = PayoffOps::max(PayoffOps::index(), PayoffOps::constant(0.045));
    Leg<Dual> leg(AssetClass::FixedIncome, Kind::SOFR, Currency::USD);
    leg.market_index = Kind::TermSOFR3m;
    leg.cashflows.push_back(OptionEmbeddedCoupon<Dual>{std::nullopt, floored, Kind::TermSOFR3m, 100.0, Dual(0.001),
                                                       d(2024, 7, 15), d(2025, 7, 15), d(2025, 7, 15), std::nullopt});
    leg.cashflows.push_back(Redemption{100.0, d(2025, 7, 15)});
    const FixedRateBond<Dual> bond("OPT", std::move(leg), Kind::SOFR, 100.0, Currency::USD);
    auto market = c5_market();
    market.curves.insert_or_assign(Kind::TermSOFR3m, c5(Kind::TermSOFR3m));
    market.fixings[Kind::TermSOFR3m][d(2024, 7, 15)] = 0.042;
    // Without its own day counter the coupon accrues on the index's, Act360.
    const double tau = year_fraction(DayCounter::Actual360, d(2024, 7, 15), d(2025, 7, 15));
    const double coupon = (0.045 + 0.001) * tau * 100.0;
    for (const Side side : {Side::LongReceive, Side::PayShort}) {
        // The side flips the sign of amounts and notionals; the fixing, the accrual period and the
        // spread stay unsigned by it.
        const double s = side == Side::LongReceive ? 1.0 : -1.0;
        const auto r = evaluate_with(pricer(), trade(BondPricingAnchor::z_spread(0.0), std::nullopt, side, bond), market,
                                     {value, cashflows});
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        SCOPED_TRACE(s);
        const auto& table = *r->cashflows;
        ASSERT_EQ(table.size(), 2u);
        EXPECT_EQ(table.type()[0], CashflowKind::Kind::OptionEmbeddedCoupon);
        EXPECT_EQ(table.payment_date()[0], d(2025, 7, 15));
        EXPECT_NEAR(table.amount()[0], s * coupon, 1e-12);
        // The table shows the raw fixing, not the floored rate that was paid.
        EXPECT_EQ(table.fixing()[0], 0.042);
        EXPECT_EQ(table.accrual_period()[0], tau);
        EXPECT_EQ(table.currency()[0], Currency::USD);
        EXPECT_EQ(table.leg_index()[0], 0u);
        // The strike columns stay empty because the option is described by the payoff in the
        // coupon's details.
        EXPECT_FALSE(table.caplet_strike()[0]);
        EXPECT_FALSE(table.floorlet_strike()[0]);
        ASSERT_TRUE(table.coupon_details()[0]);
        const CouponDetails& details = *table.coupon_details()[0];
        EXPECT_EQ(details.accrual_start, d(2024, 7, 15));
        EXPECT_EQ(details.accrual_end, d(2025, 7, 15));
        EXPECT_EQ(details.market_index, MarketIndex(Kind::TermSOFR3m));
        EXPECT_EQ(details.forward_index, MarketIndex(Kind::TermSOFR3m));
        EXPECT_EQ(details.notional, s * 100.0);
        EXPECT_EQ(details.spread, 0.001);
        EXPECT_EQ(details.day_counter, DayCounter::Actual360);
        EXPECT_EQ(details.payoff, floored);
        // There is no fixed rate to show, so the rate and its definition stay unset.
        EXPECT_FALSE(details.rate);
        EXPECT_FALSE(details.rate_definition);
        EXPECT_EQ(table.type()[1], CashflowKind::Kind::Redemption);
        EXPECT_EQ(table.amount()[1], s * 100.0);
        // The coupon is valued at its amount over the whole accrual period.
        const double expected = s * (coupon + 100.0) * std::exp(-0.05 * year_fraction(DayCounter::Actual365, E, d(2025, 7, 15)));
        EXPECT_NEAR(*r->price, expected, 1e-12 * std::abs(expected));
    }
}

TEST(BondPricer, PayShortIsNegativeInValueAndTable) {
    auto market = c5_market();
    const auto longr = evaluate_with(pricer(), trade(BondPricingAnchor::z_spread(0.0)), market, {value, cashflows}).value();
    const auto shortr =
        evaluate_with(pricer(), trade(BondPricingAnchor::z_spread(0.0), std::nullopt, Side::PayShort), market,
                      {value, cashflows})
            .value();
    // Exact equality holds because changing the side only flips a sign, which involves no
    // rounding.
    EXPECT_EQ(*shortr.price, -*longr.price);
    const auto& table = *shortr.cashflows;
    ASSERT_EQ(table.size(), longr.cashflows->size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table.amount()[i], -longr.cashflows->amount()[i]);
        // Rows of other kinds are checked just for mirroring the long side, since their own sign
        // is not assumed here.
        if (table.type()[i] == CashflowKind::Kind::FixedRateCoupon || table.type()[i] == CashflowKind::Kind::Redemption) {
            EXPECT_LT(table.amount()[i], 0.0);
        }
        if (table.coupon_details()[i]) {
            EXPECT_LT(table.coupon_details()[i]->notional, 0.0);
        }
    }
}

// A leg of one floating coupon, on a term index unless told, that started
// before E and a redemption.
FixedRateBond<Dual> floating_bond(double notional = 100.0, MarketIndex index = Kind::TermSOFR3m) {
    Leg<Dual> leg(AssetClass::FixedIncome, Kind::SOFR, Currency::USD);
    leg.cashflows.push_back(
        FloatingRateCoupon<Dual>(index, d(2024, 7, 15), d(2025, 7, 15), d(2025, 7, 15), notional, Dual(0.001)));
    leg.cashflows.push_back(Redemption{notional, d(2025, 7, 15)});
    return FixedRateBond<Dual>("FLT", std::move(leg), Kind::SOFR, 100.0, Currency::USD);
}

// Holds the forward curve but no fixings; a test that values the running coupon on the term index
// has to add them.
TestMarket floating_market() {
    TestMarket market = c5_market();
    market.curves.insert_or_assign(Kind::TermSOFR3m, c5(Kind::TermSOFR3m));
    return market;
}

TEST(BondPricer, TableShowsTheFixingTheValuationUsed) {
    auto market = floating_market();
    market.fixings[Kind::TermSOFR3m][d(2024, 7, 15)] = 0.042;
    const auto t = trade(BondPricingAnchor::z_spread(0.0), std::nullopt, Side::LongReceive, floating_bond());
    const auto r = evaluate_with(pricer(), t, market, {value, cashflows});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->cashflows->fixing()[0], 0.042);
    const double tau = year_fraction(DayCounter::Actual360, d(2024, 7, 15), d(2025, 7, 15));
    // The rate is the fixing plus the spread, 0.042 + 0.001, over 365/360 of a year: about 4.36 on
    // 100.
    EXPECT_NEAR(r->cashflows->amount()[0], 100.0 * tau * 0.043, 1e-12);
    EXPECT_NEAR(*r->price, (100.0 * tau * 0.043 + 100.0) * std::exp(-0.05 * year_fraction(DayCounter::Actual365, E, d(2025, 7, 15))),
                1e-10);
    const std::vector<FixingRequest> expected{FixingRequest{Kind::TermSOFR3m, d(2024, 7, 15), false}};
    // The pricer must ask the market for exactly the date it uses: one missing or one extra
    // request fails here.
    EXPECT_EQ(market.last_request->fixings(), expected);
}

// On SOFR the running coupon compounds each stored fixing over its business
// day to E, then the curve's growth to the coupon's end (the factor is 1 at E).
TEST(BondPricer, ARunningOvernightCouponCompoundsItsDailyFixings) {
    auto market = c5_market();
    const Calendar sofr = MarketIndex(Kind::SOFR).rate_index_details().value().calendar();
    std::vector<Date> days;
    // The fixing for E itself is excluded, as growth from E onwards comes from the curve.
    for (const Date& day : sofr.business_day_list(d(2024, 7, 15), E))
        if (day < E) days.push_back(day);
    // The rate varies by day, so a skipped or wrongly weighted fixing changes the result. The
    // difference is negative before E and C++ keeps that sign in the remainder: two days before E
    // it is −2, which gives 0.038.
    const auto fixing_on = [](const Date& day) { return 0.04 + 0.001 * static_cast<double>((day - E) % 3); };
    for (const Date& day : days) market.fixings[Kind::SOFR][day] = fixing_on(day);
    double growth = 1.0;
    // A fixing earns interest until the next business day, so a Friday's normally counts for three
    // days, and the last one runs up to E.
    for (std::size_t i = 0; i < days.size(); ++i)
        growth *= 1.0 + fixing_on(days[i]) * static_cast<double>((i + 1 < days.size() ? days[i + 1] : E) - days[i]) / 360.0;
    const double df = std::exp(-0.05 * year_fraction(DayCounter::Actual365, E, d(2025, 7, 15)));
    const double tau = year_fraction(DayCounter::Actual360, d(2024, 7, 15), d(2025, 7, 15));
    // The factor is 1 at E, so 1/df is the growth from E to the coupon's end. Past and future
    // growth multiply, and the simple rate over the whole period follows from the product.
    const double rate = (growth / df - 1.0) / tau;

    const auto t = trade(BondPricingAnchor::z_spread(0.0), std::nullopt, Side::LongReceive, floating_bond(100.0, Kind::SOFR));
    const auto r = evaluate_with(pricer(), t, market, {value, cashflows});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_NEAR(*r->cashflows->fixing()[0], rate, 1e-14);
    EXPECT_NEAR(*r->price, (100.0 * tau * (rate + 0.001) + 100.0) * df, 1e-10);
    std::vector<FixingRequest> expected;
    for (const Date& day : days) expected.push_back(FixingRequest{Kind::SOFR, day, false});
    EXPECT_EQ(market.last_request->fixings(), expected);
}

// A bond values the payments after settlement: a coupon paid before, or on
// the evaluation date itself, adds nothing and needs no fixing; its table
// shows them with their fixings, and names the first one missing.
TEST(BondPricer, OnlyTheTableReadsTheFixingsOfCouponsPaidBySettlement) {
    auto bond_of = [](std::vector<std::pair<Date, Date>> periods) {
        Leg<Dual> leg(AssetClass::FixedIncome, Kind::SOFR, Currency::USD);
        for (const auto& [start, end] : periods)
            leg.cashflows.push_back(FloatingRateCoupon<Dual>(Kind::TermSOFR3m, start, end, end, 100.0, Dual(0.001)));
        leg.cashflows.push_back(Redemption{100.0, d(2025, 7, 15)});
        return FixedRateBond<Dual>("FLT3", std::move(leg), Kind::SOFR, 100.0, Currency::USD);
    };
    // The three coupons are paid before E, on E and after E. The last one starts on E and is
    // projected from the curve, so the valuation needs no stored fixing.
    const auto t = trade(BondPricingAnchor::z_spread(0.0), std::nullopt, Side::LongReceive,
                         bond_of({{d(2024, 1, 15), d(2024, 7, 15)}, {d(2024, 7, 15), E}, {E, d(2025, 7, 15)}}));
    const auto last = trade(BondPricingAnchor::z_spread(0.0), std::nullopt, Side::LongReceive,
                            bond_of({{E, d(2025, 7, 15)}}));
    auto none = floating_market();
    auto stored = floating_market();
    stored.fixings[Kind::TermSOFR3m] = {{d(2024, 1, 15), 0.051}, {d(2024, 7, 15), 0.047}};

    const auto unfixed = evaluate_with(pricer(), t, none, {value, risk});
    ASSERT_TRUE(unfixed.has_value()) << unfixed.error().to_string();
    // Both no fixing request at all and an empty one are accepted.
    EXPECT_FALSE(none.last_request->fixings() && !none.last_request->fixings()->empty());
    const auto fixed = evaluate_with(pricer(), t, stored, {value, risk, cashflows});
    ASSERT_TRUE(fixed.has_value()) << fixed.error().to_string();
    // Asking for the table brings in the old fixings, and this must not change the price or the
    // risk by a single bit.
    EXPECT_EQ(fixed->price, unfixed->price);
    EXPECT_EQ(fixed->sensitivities, unfixed->sensitivities);
    // Worth the last coupon and the redemption alone.
    EXPECT_EQ(evaluate_with(pricer(), last, none, {value}).value().price, fixed->price);
    EXPECT_EQ(fixed->cashflows->fixing()[0], 0.051);
    EXPECT_EQ(fixed->cashflows->fixing()[1], 0.047);
    // The second coupon covers the 184 days from 15 July 2024 to E, so it pays 0.048 × 184/360 ×
    // 100, about 2.453.
    EXPECT_NEAR(fixed->cashflows->amount()[1], 100.0 * (0.047 + 0.001) * 184.0 / 360.0, 1e-12);
    // With no fixings at all for the index the message names the index; when just one date is
    // missing, as in the case below, it names that date too.
    expect_error(evaluate_with(pricer(), t, none, {value, cashflows}),
                 "Not found error: Index TermSOFR3m not found in fixings data.");
    auto first_only = stored;
    first_only.fixings[Kind::TermSOFR3m].erase(d(2024, 7, 15));
    expect_error(evaluate_with(pricer(), t, first_only, {cashflows}),
                 "Not found error: Fixings of index TermSOFR3m for date 2024-07-15 not found in fixings data.");
}

// A floored SOFR coupon of December to Monday 13 January, paid on Friday 17
// January after E: its payoff applies to the compounded rate of its period,
// each business day's fixing over its days. Still accruing at E, it is refused.
TEST(BondPricer, AnOptionEmbeddedOvernightCouponPaysItsPayoffOfTheCompoundedRate) {
    const PayoffOps floored = PayoffOps::max(PayoffOps::index(), PayoffOps::constant(0.03));
    // The accrual end and the payment date are separate, so a coupon can have finished accruing
    // before E and still be unpaid.
    auto bond_to = [&](const Date& end, const Date& payment) {
        Leg<Dual> leg(AssetClass::FixedIncome, Kind::SOFR, Currency::USD);
        leg.cashflows.push_back(OptionEmbeddedCoupon<Dual>{std::nullopt, floored, Kind::SOFR, 100.0, Dual(0.001),
                                                           d(2024, 12, 13), end, payment, std::nullopt});
        leg.cashflows.push_back(Redemption{100.0, payment});
        return FixedRateBond<Dual>("OPT", std::move(leg), Kind::SOFR, 100.0, Currency::USD);
    };
    const Calendar sofr = MarketIndex(Kind::SOFR).rate_index_details().value().calendar();
    std::vector<Date> days;
    // The fixing on the end date belongs to the next period, so it is left out.
    for (const Date& day : sofr.business_day_list(d(2024, 12, 13), d(2025, 1, 13)))
        if (day < d(2025, 1, 13)) days.push_back(day);
    auto market = c5_market();
    // The rate depends on the day of the month: 13 December gives 13 % 5 = 3 and so 0.0436.
    const auto fixing_on = [](const Date& day) { return 0.043 + 0.0002 * static_cast<double>(day.day() % 5); };
    for (const Date& day : days) market.fixings[Kind::SOFR][day] = fixing_on(day);
    double growth = 1.0;
    for (std::size_t i = 0; i < days.size(); ++i)
        growth *= 1.0 + fixing_on(days[i]) *
                            static_cast<double>((i + 1 < days.size() ? days[i + 1] : d(2025, 1, 13)) - days[i]) / 360.0;
    // The accrual from 13 December to 13 January has 31 days, which turns the compounded growth
    // into a simple Act360 rate.
    const double rate = (growth - 1.0) * 360.0 / 31.0;

    const auto ended = trade(BondPricingAnchor::z_spread(0.0), std::nullopt, Side::LongReceive,
                             bond_to(d(2025, 1, 13), d(2025, 1, 17)));
    const auto r = evaluate_with(pricer(), ended, market, {value, cashflows});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_NEAR(*r->cashflows->fixing()[0], rate, 1e-15);
    // The floor does not bind here, so the payoff returns the compounded rate itself. The price
    // formula below uses that rate directly and would be wrong otherwise.
    ASSERT_GT(rate, 0.03);
    const double df = std::exp(-0.05 * 2.0 / 365.0);
    EXPECT_NEAR(*r->price, (100.0 * (rate + 0.001) * 31.0 / 360.0 + 100.0) * df, 1e-10);
    std::vector<FixingRequest> expected;
    for (const Date& day : days) expected.push_back(FixingRequest{Kind::SOFR, day, false});
    EXPECT_EQ(market.last_request->fixings(), expected);

    const auto running = trade(BondPricingAnchor::z_spread(0.0), std::nullopt, Side::LongReceive,
                               bond_to(d(2025, 2, 13), d(2025, 2, 13)));
    // This coupon also lacks its fixings from 13 January on, but the refusal must name the running
    // accrual and not a missing fixing.
    expect_error(evaluate_with(pricer(), running, market, {value}),
                 "Invalid value error: Option-embedded coupon 2024-12-13 to 2025-02-13 on overnight index SOFR is "
                 "accruing at the evaluation date 2025-01-15; running option-embedded overnight coupons are not priced");
}

TEST(BondPricer, NaNObjectiveIsNoBracket) {
    // Comparisons with NaN are false, so no sign change can be found. The search must stop with
    // the values at its starting ends, −0.05 and 0.05, instead of returning a meaningless spread.
    const BondObjective nan = [](double) -> Result<double> { return std::numeric_limits<double>::quiet_NaN(); };
    EXPECT_EQ(bracketed_root(nan, 100.0).error().to_string(),
              "Solver error: Could not bracket bond root: f(-0.05)=NaN, f(0.05)=NaN");
    // Through a bond whose past fixing is NaN.
    auto market = floating_market();
    // A stored NaN counts as a present fixing and flows through the coupon into the price, so the
    // failure first shows in the solver.
    market.fixings[Kind::TermSOFR3m][d(2024, 7, 15)] = std::numeric_limits<double>::quiet_NaN();
    const auto t = trade(BondPricingAnchor::dirty_price(100.0), std::nullopt, Side::LongReceive, floating_bond());
    expect_error(evaluate_with(pricer(), t, market, {zspread}),
                 "Solver error: Could not bracket bond root: f(-0.05)=NaN, f(0.05)=NaN");
}

TEST(BondPricer, RootSearchEnds) {
    const BondObjective linear = [](double s) -> Result<double> { return 100.0 - 1000.0 * s; };
    EXPECT_NEAR(bracketed_root(linear, 100.0).value(), 0.0, 1e-14);
    // A target reached only at the first widened upper end: 0.11.
    EXPECT_EQ(bracketed_root(linear, 100.0 - 1000.0 * 0.11).value(), 0.11);
    // A target above g at every spread down to the floor names the floor.
    const BondObjective bounded = [](double s) -> Result<double> { return 1.0 - s; };
    // The objective falls with s, so a higher price needs a lower spread, and the search moves the
    // lower end alone. It stops at −10, where 11 − 50 = −39 is still negative, while the upper end
    // stays at 0.05.
    EXPECT_EQ(bracketed_root(bounded, 50.0).error().to_string(),
              "Solver error: Could not bracket bond root: f(-10)=-39, f(0.05)=-49.05");
    const std::vector<ResolvedCashflow<double>> far{{d(2045, 1, 15), 100.0}};
    // The flow is 7305/365 = 20.014 years away. At −0.05, the lower end the search starts from, 1
    // + yτ is 1 − 1.0007 and so negative. The objective's error comes out of the solver as it is.
    EXPECT_EQ(solve_yield(far, E, {DayCounter::Actual365, Compounding::Simple, Frequency::Annual}, 50.0).error().to_string(),
              "Invalid value error: Yield produces a non-positive compound factor");
    // One period away under SimpleThenCompounded is discounted simply.
    const std::vector<ResolvedCashflow<double>> one{{d(2026, 1, 15), 100.0}};
    const auto p = yield_price_and_derivative(one, E, {DayCounter::Actual365, Compounding::SimpleThenCompounded, Frequency::Semiannual}, 0.04).value();
    const auto s = yield_price_and_derivative(one, E, {DayCounter::Actual365, Compounding::Simple, Frequency::Semiannual}, 0.04).value();
    const auto c = yield_price_and_derivative(one, E, {DayCounter::Actual365, Compounding::Compounded, Frequency::Semiannual}, 0.04).value();
    // At τ = 1 and two periods a year the flow lies beyond the switch at 0.5, so the factor is
    // 1.02^−2 and not 1/1.04.
    EXPECT_EQ(p, c);
    EXPECT_NE(p, s);
    // 182 days are 182/365 = 0.4986 years, just under the half-year switch, so the simple rule
    // applies.
    const std::vector<ResolvedCashflow<double>> half{{d(2025, 7, 16), 100.0}};
    EXPECT_EQ(yield_price_and_derivative(half, E, {DayCounter::Actual365, Compounding::SimpleThenCompounded, Frequency::Semiannual}, 0.04).value(),
              yield_price_and_derivative(half, E, {DayCounter::Actual365, Compounding::Simple, Frequency::Semiannual}, 0.04).value());
    // Without flows the price is zero, and the duration, which divides by the price, must report
    // an error.
    EXPECT_EQ(modified_duration({}, E, annual365, 0.05).error().to_string(),
              "Invalid value error: Cannot compute duration for a zero bond price");
}

TEST(BondPricer, Errors) {
    auto market = floating_market();
    Leg<Dual> constant(AssetClass::FixedIncome, Kind::SOFR, Currency::USD);
    // This amount was paid before E, yet its kind alone makes the bond unsupported.
    constant.cashflows.push_back(ConstantAmount{1.0, d(2024, 1, 15)});
    constant.cashflows.push_back(Redemption{100.0, d(2026, 1, 15)});
    Leg<Dual> coupons_only(AssetClass::FixedIncome, Kind::SOFR, Currency::USD);
    // Without a redemption there is no outstanding principal, and the clean-price anchor is
    // refused for that reason.
    coupons_only.cashflows.push_back(FixedRateCoupon<Dual>{{Dual(0.05), annual365}, 100.0, E, d(2026, 1, 15), d(2026, 1, 15)});
    auto bond_of = [](Leg<Dual> leg) { return FixedRateBond<Dual>("BND", std::move(leg), Kind::SOFR, 100.0, Currency::USD); };
    BondPricer no_policy;
    struct Case {
        FixedRateBondTrade<Dual> trade;
        std::vector<Request> requests;
        std::string message;
    };
    // Cases with an empty request list fail before any result is asked for, so these checks do not
    // depend on the requests. The trade settling at maturity fails because a flow on the
    // settlement date no longer counts as remaining.
    const std::vector<Case> cases{
        {trade(BondPricingAnchor::dirty_price(-1.0)), {value},
         BondPricingAnchor::dirty_price(-1.0).validate().error().to_string()},
        {trade(BondPricingAnchor::oas(0.0)), {value}, "Invalid value error: OAS requires a bond with an issuer call schedule"},
        {trade(BondPricingAnchor::z_spread(0.0)), {value, Request::of(Request::Kind::OAS)},
         "Invalid value error: OAS is not defined for a bond without an issuer call schedule"},
        {trade(BondPricingAnchor::z_spread(0.0), d(2025, 1, 14)), {value},
         "Invalid value error: Bond settlement date cannot precede the evaluation date"},
        {trade(BondPricingAnchor::z_spread(0.0), std::nullopt, Side::LongReceive, bond_of(constant)), {},
         "Invalid value error: Bond pricing engines support fixed, floating, capped/floored coupons and redemptions only"},
        {trade(BondPricingAnchor::z_spread(0.0), d(2027, 1, 15)), {},
         "Invalid value error: Bond has no cashflows after settlement"},
        {trade(BondPricingAnchor::clean_price(99.0), std::nullopt, Side::LongReceive, bond_of(coupons_only)), {},
         "Invalid value error: Bond has no outstanding principal after settlement"},
        {trade(BondPricingAnchor::z_spread(0.0), std::nullopt, Side::LongReceive, floating_bond()), {value, yield},
         "Value not set error: Fixed bond rate definition"},
    };
    // Lets the floating bond be valued, so that its case fails on the missing fixed-rate
    // definition needed for a yield and not on a missing fixing.
    market.fixings[Kind::TermSOFR3m][d(2024, 7, 15)] = 0.04;
    for (const auto& c : cases) expect_error(evaluate_with(pricer(), c.trade, market, c.requests), c.message);
    expect_error(evaluate_with(no_policy, trade(BondPricingAnchor::z_spread(0.0)), market, {value}),
                 "Value not set error: Bond discount policy");
    auto no_fixing = floating_market();
    expect_error(evaluate_with(pricer(), trade(BondPricingAnchor::z_spread(0.0), std::nullopt, Side::LongReceive, floating_bond()),
                               no_fixing, {value}),
                 "Not found error: Index TermSOFR3m not found in fixings data.");
    // With empty market data, a period that began before E fails for want of its fixing, while one
    // starting on E fails for want of a forward curve.
    EXPECT_EQ(resolve_coupon_fixing(TestMarketData{}, Kind::SOFR, d(2024, 7, 15), E, E).error().to_string(),
              "Not found error: Fixing for index SOFR on date 2024-07-15 not found");
    EXPECT_EQ(resolve_coupon_fixing(TestMarketData{}, Kind::SOFR, E, d(2025, 7, 15), E).error().to_string(),
              "Not found error: Forward curve not found for SOFR");
}

TEST(BondPricer, CallingOrderAndATapeThatDoesNotGrow) {
    auto market = c5_market();
    const auto t = trade(BondPricingAnchor::z_spread(0.0));
    testing::expect_calling_order(pricer(), t, market);
    const std::vector<Request> all{value, yield, risk, cashflows, Request::fair_rate(0), Request::fair_rate(1)};
    // The first evaluation runs before the length is taken, so whatever it leaves on the tape is
    // part of the baseline. Five more runs must add nothing, otherwise a long-lived process would
    // grow with each valuation.
    ASSERT_TRUE(evaluate_with(pricer(), t, market, all));
    const auto len = tape_len();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(evaluate_with(pricer(), t, market, all));
    EXPECT_EQ(tape_len(), len);
    // A request given twice must yield the same price as one given once, not a doubled or
    // accumulated one.
    const auto twice = evaluate_with(pricer(), t, market, {value, value}).value();
    EXPECT_EQ(twice.price, evaluate_with(pricer(), t, market, {value}).value().price);
}

}  // namespace
}  // namespace ravelind
