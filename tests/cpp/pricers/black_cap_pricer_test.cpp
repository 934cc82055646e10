// The Black cap and caplet pricers against closed forms written out here:
// time from the evaluation date to the fixing, the side, caps as sums of
// caplets, seasoned caps paying their fixed periods' intrinsic value, the
// risks against bumped curves and volatilities, and the refusals.

#include <gtest/gtest.h>

#include <cmath>

#include "../core/calling_order.hpp"
#include "instruments/rates/make_cap_floor.hpp"
#include "pricer_support.hpp"
#include "pricers/rates/black_cap_pricer.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;

const Request value = Request::of(Request::Kind::Value);
const Request risk = Request::of(Request::Kind::Sensitivities);
const MarketIndex term = Kind::TermSOFR3m;

// Picks a node of each input by its index, -1 for none, and the amount h added to it. The three
// indices share one h, so the risk test sets one index at a time.
struct Bumps {
    int forward = -1, discount = -1, vol = -1;
    double h = 0.0;
};

// TermSOFR3m projected at 5%, discounted on SOFR at 4%, a flat 20% surface.
TestMarket market(Bumps b = {}, std::vector<VolNode> nodes = {{Period(1, TimeUnit::Years), 0.05, 0.2}}) {
    TestMarket m;
    m.curves.insert_or_assign(term, c5(term, b.forward, b.h));
    // n counts the calls of the lambda, so h lands on the factor computed at position b.discount;
    // this relies on factor_curve asking once per node, in order. The bump is added to the factor
    // itself, not to a rate. The counter starts again with each market built.
    int n = 0;
    m.curves.insert_or_assign(Kind::SOFR, factor_curve(Kind::SOFR, "D4", [&](double t) {
                                  return std::exp(-0.04 * t) + (n++ == b.discount ? b.h : 0.0);
                              }));
    m.surfaces.insert_or_assign(term, vol_surface(term, "VOL", nodes, b.vol, b.h));
    return m;
}

// By default a one-year cap of quarterly caplets whose first fixing, on 15 April 2025, lies after
// E, so pricing it needs no stored fixing. Tests move the dates to get seasoned, longer or fully
// paid caps.
MakeCapFloor cap_maker(Date start = d(2025, 4, 15), Date maturity = d(2026, 4, 15), double strike = 0.045) {
    return MakeCapFloor()
        .with_identifier("CAP")
        .with_start_date(start)
        .with_maturity_date(maturity)
        .with_notional(1e6)
        .with_strike(strike)
        .with_currency(Currency::USD)
        .with_market_index(term)
        .with_cap_floor_type(CapFloorType::Cap);
}

CapFloorTrade cap(MakeCapFloor maker = cap_maker(), Side side = Side::LongReceive, Date traded = E) {
    return CapFloorTrade{maker.build().value(), 1e6, traded, side};
}

// Fixes and starts accruing on the same day, ends three months later and pays at the end. No day
// counter is given, so the index's Actual360 applies, as closed_form assumes. A caplet with
// separate fixing and start dates or its own day counter has to be built by hand.
CapletFloorletTrade caplet(Strike strike = Strike::absolute(0.045), CapletFloorletType type = CapletFloorletType::Caplet,
                           Side side = Side::LongReceive, Date fixing = d(2025, 7, 15), Date traded = E,
                           MarketIndex index = term) {
    const Date end = fixing.advance(3, TimeUnit::Months).value();
    return CapletFloorletTrade{
        CapletFloorlet("C1", strike, std::move(index), fixing, fixing, end, end, type, std::nullopt, Currency::USD),
        1e6, traded, side};
}

// Gives a pricer of either kind a policy that discounts USD flows on the SOFR curve, the one
// closed_form reads. A pricer left without it discounts on the index's own curve, so its prices do
// not match closed_form.
template <class P>
P csa() {
    P pricer;
    pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(Kind::SOFR, Currency::USD));
    return pricer;
}

// D τ N s Black(F, K, σ, T), every input read or computed here; T from E to
// the fixing, τ under the index's Actual360.
double closed_form(const TestMarket& m, const CapletFloorlet& c, double volatility, double notional, int side,
                   double strike_if_atm = -1.0) {
    const double forward = m.curves.at(term).curve()->forward_rate(c.start_accrual_date(), c.end_accrual_date(),
                                                                   Compounding::Simple, Frequency::Annual)
                               .value()
                               .value();
    // A relative strike scales the forward here: with F = 0.05 and x = 0.1 the strike is 0.05 *
    // 1.1 = 0.055. An Atm strike is the forward itself, so the value read first is replaced.
    double strike = c.strike().value();
    if (c.strike().kind() == Strike::Kind::Atm) strike = forward;
    if (c.strike().kind() == Strike::Kind::Relative) strike = forward * (1 + c.strike().value());
    if (strike_if_atm > 0) strike = strike_if_atm;
    const double df = m.curves.at(Kind::SOFR).curve()->discount_factor(c.payment_date()).value().value();
    const double tau = year_fraction(DayCounter::Actual360, c.start_accrual_date(), c.end_accrual_date());
    // The clock starts at E, so the trade date does not enter. From 15 January to 15 July is 181
    // days, hence 181 / 360 for the default caplet.
    const double time = year_fraction(DayCounter::Actual360, E, c.fixing_date());
    return df * tau * notional * side *
           black(c.payoff_type() == CapletFloorletType::Caplet, forward, strike, volatility, time);
}

class BlackCaps : public ::testing::Test {
protected:
    // gtest calls this after a test that stops at a fatal failure too, so the next test still
    // starts from the rewound state.
    void TearDown() override { rewind_to_init_fwd(); }
};

TEST_F(BlackCaps, CapletsAndFloorletsAgainstTheClosedForm) {
    TestMarket m = market();
    const auto pricer = csa<ClosedFormBlackCapletPricer>();
    struct Case {
        const char* what;
        CapletFloorletTrade trade;
        int side;
    };
    const Case cases[] = {
        {"caplet", caplet(), 1},
        {"floorlet", caplet(Strike::absolute(0.045), CapletFloorletType::Floorlet), 1},
        {"short caplet", caplet(Strike::absolute(0.045), CapletFloorletType::Caplet, Side::PayShort), -1},
        {"at the money", caplet(Strike::atm()), 1},
        {"relative, F (1 + x)", caplet(Strike::relative(0.1)), 1},
        // Traded long ago: the option's time still runs from E.
        {"seasoned", caplet(Strike::absolute(0.045), CapletFloorletType::Caplet, Side::LongReceive, d(2025, 7, 15),
                            d(2023, 2, 1)),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = evaluate_with(pricer, c.trade, m, {value}).value();
        EXPECT_NEAR(*r.price, closed_form(m, c.trade.caplet, 0.2, 1e6, c.side), 1e-9);
    }
    // Parity: caplet less floorlet is the discounted forward less the strike.
    const auto call = evaluate_with(pricer, caplet(), m, {value})->price;
    const auto put = evaluate_with(pricer, caplet(Strike::absolute(0.045), CapletFloorletType::Floorlet), m, {value})->price;
    // Binding a reference to a member of the temporary trade keeps the whole trade alive as long
    // as c.
    const CapletFloorlet& c = caplet().caplet;
    const double forward = m.curves.at(term).curve()->forward_rate(c.start_accrual_date(), c.end_accrual_date(),
                                                                   Compounding::Simple, Frequency::Annual)->value();
    const double df = m.curves.at(Kind::SOFR).curve()->discount_factor(c.payment_date())->value();
    // The volatility cancels in the difference, so this checks the forward, the discounting and
    // the accrual apart from the Black formula.
    EXPECT_NEAR(*call - *put,
                df * year_fraction(DayCounter::Actual360, c.start_accrual_date(), c.end_accrual_date()) * 1e6 *
                    (forward - 0.045),
                1e-9);
}

TEST_F(BlackCaps, ACapletAccruesOnItsOwnDayCounterAndExpiresAtItsFixing) {
    // On an Actual360 index, accruing Actual365 and fixing on Friday 11 July,
    // two business days before its accrual starts on Tuesday 15 July.
    const Date fixing = d(2025, 7, 11), start = d(2025, 7, 15), end = d(2025, 10, 15);
    // Fixing date, accrual start and day counter all differ from what the index alone would give,
    // so a mix-up shows in the price: τ is 92 / 365 = 0.2521 against 92 / 360 = 0.2556, and the
    // option runs 177 days to the fixing against 181 to the accrual start.
    const CapletFloorletTrade trade{CapletFloorlet("C2", Strike::absolute(0.045), term, fixing, start, end, end,
                                                   CapletFloorletType::Caplet, DayCounter::Actual365, Currency::USD),
                                    1e6, E, Side::LongReceive};
    TestMarket m = market();
    const double forward =
        m.curves.at(term).curve()->forward_rate(start, end, Compounding::Simple, Frequency::Annual)->value();
    const double df = m.curves.at(Kind::SOFR).curve()->discount_factor(end)->value();
    const double tau = 92.0 / 365.0;    // 15 July to 15 October
    const double time = 177.0 / 360.0;  // E to the fixing, on the index's day counter
    const auto r = evaluate_with(csa<ClosedFormBlackCapletPricer>(), trade, m, {value}).value();
    EXPECT_NEAR(*r.price, df * tau * 1e6 * black(true, forward, 0.045, 0.2, time), 1e-9);
}

TEST_F(BlackCaps, ACapIsTheSumOfItsCaplets) {
    TestMarket m = market();
    const CapFloorTrade trade = cap();
    const auto r = evaluate_with(csa<ClosedFormBlackCapPricer>(), trade, m, {value}).value();
    double sum = 0.0;
    for (const CapletFloorlet& c : trade.cap_floor.caplets()) sum += closed_form(m, c, 0.2, 1e6, 1);
    // The tolerance is relative, as both sides add up the same caplets and may differ by rounding
    // alone.
    EXPECT_NEAR(*r.price, sum, 1e-12 * std::abs(sum));
    const auto short_cap = evaluate_with(csa<ClosedFormBlackCapPricer>(), cap(cap_maker(), Side::PayShort), m, {value});
    EXPECT_NEAR(*short_cap->price, -sum, 1e-12 * std::abs(sum));
    // Without a policy the index's own curve discounts.
    const auto own = evaluate_with(ClosedFormBlackCapPricer(), trade, m, {value}).value();
    // The index curve is at 5% and SOFR at 4%, so equal prices would mean that the policy had no
    // effect.
    EXPECT_NE(*own.price, *r.price);
}

TEST_F(BlackCaps, ASeasonedCapPaysItsFixedPeriodsIntrinsicValue) {
    // 2024-07-15 to 2025-07-15 paid before E and left out; 2024-10-15 fixed
    // and paid on E; 2025-01-15 fixed on E; the rest live.
    const CapFloorTrade trade = cap(cap_maker(d(2024, 7, 15), d(2026, 7, 15)), Side::LongReceive, d(2024, 7, 1));
    // Indices follow the eight quarterly periods: 0 is paid before E, 1 is paid on E, 2 fixes on E
    // and 3 to 7 fix later. A payment on E still counts towards the price.
    const auto& caplets = trade.cap_floor.caplets();
    ASSERT_EQ(caplets.size(), 8u);
    TestMarket m = market();
    // The July 2024 fixing is above the strike, so counting period 0 by mistake would show in the
    // price.
    m.fixings[term] = {{d(2024, 7, 15), 0.052}, {d(2024, 10, 15), 0.051}, {E, 0.043}};
    const auto pricer = csa<ClosedFormBlackCapPricer>();
    const auto r = evaluate_with(pricer, trade, m, {value, risk}).value();
    const auto intrinsic = [&](const CapletFloorlet& c, double fixing) {
        const double df = m.curves.at(Kind::SOFR).curve()->discount_factor(c.payment_date())->value();
        return df * year_fraction(DayCounter::Actual360, c.start_accrual_date(), c.end_accrual_date()) * 1e6 *
               std::max(fixing - 0.045, 0.0);
    };
    // Period 1 pays 92 / 360 * 1e6 * (0.051 - 0.045), about 1533, before discounting. Period 2
    // fixed at 0.043, below the strike, and adds 0.
    double expected = intrinsic(caplets[1], 0.051) + intrinsic(caplets[2], 0.043);
    for (std::size_t i = 3; i < caplets.size(); ++i) expected += closed_form(m, caplets[i], 0.2, 1e6, 1);
    EXPECT_NEAR(*r.price, expected, 1e-9);
    EXPECT_GT(intrinsic(caplets[1], 0.051), 0.0);
    // Only the live periods are exposed to the volatility.
    const CapFloorTrade live = cap(cap_maker(d(2025, 4, 15), d(2026, 7, 15)));
    const auto live_risk = evaluate_with(pricer, live, m, {risk}).value();
    EXPECT_NEAR(sensitivity(*r.sensitivities, "VOL-0"), sensitivity(*live_risk.sensitivities, "VOL-0"), 1e-9);
    // The fixed periods' fixings are asked for, whatever the anchoring.
    m.anchor = false;
    const auto request = pricer.market_data_request(trade, E, false).value();
    // The July 2024 fixing is not asked for, since its period is already paid.
    EXPECT_EQ(*request.fixings(), (std::vector<FixingRequest>{{term, d(2024, 10, 15)}, {term, E}}));
    // This fixing gave a zero payoff, yet its absence has to be an error and not a silent zero.
    m.fixings[term].erase(E);
    expect_error(evaluate_with(pricer, trade, m, {value}),
                 "Not found error: Fixings of index TermSOFR3m for date 2025-01-15 not found in fixings data.");
}

TEST_F(BlackCaps, ASeasonedOvernightCapletIsRefused) {
    TestMarket m = market();
    m.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR));
    const auto fixed = caplet(Strike::absolute(0.045), CapletFloorletType::Caplet, Side::LongReceive, d(2025, 1, 10),
                              d(2024, 12, 1), Kind::SOFR);
    expect_error(evaluate_with(csa<ClosedFormBlackCapletPricer>(), fixed, m, {value}),
                 "Invalid value error: Caplet C1 on overnight index SOFR has already fixed; seasoned overnight caplets "
                 "are not priced");
    // The refusal comes before the market is asked for anything.
    EXPECT_EQ(m.requests_asked(), 0u);
}

TEST_F(BlackCaps, RisksAgainstCentralDifferences) {
    // Central differences err by order h squared, while rounding in the prices is divided by 2h,
    // so h can be neither large nor tiny. The absolute 1e-3 in the checks below covers nodes whose
    // risk is near 0.
    const double h = 1e-7;
    const CapFloorTrade trade = cap(cap_maker(d(2025, 4, 15), d(2027, 4, 15), 0.048));
    const auto pricer = csa<ClosedFormBlackCapPricer>();
    TestMarket m = market();
    const auto r = evaluate_with(pricer, trade, m, {risk}).value();
    // Each call rebuilds the market from scratch, so one bump does not carry over into the next
    // price.
    const auto price = [&](Bumps b) {
        TestMarket bumped = market(b);
        return *evaluate_with(pricer, trade, bumped, {value}).value().price;
    };
    for (int node = 1; node <= 5; ++node) {
        // Nodes are positions in the curve while labels are in months, so node 4 is C5-12. Entry 0
        // holds the place of node 0, which the loop skips.
        const int month[] = {0, 1, 3, 6, 12, 24};
        const double fwd = (price({.forward = node, .h = h}) - price({.forward = node, .h = -h})) / (2 * h);
        EXPECT_NEAR(sensitivity(*r.sensitivities, fmt::format("C5-{}", month[node])), fwd, 1e-6 * std::abs(fwd) + 1e-3);
        const double disc = (price({.discount = node, .h = h}) - price({.discount = node, .h = -h})) / (2 * h);
        EXPECT_NEAR(sensitivity(*r.sensitivities, fmt::format("D4-{}", month[node])), disc, 1e-6 * std::abs(disc) + 1e-3);
    }
    // The default surface has one node, so its single sensitivity is the whole vega.
    const double vega = (price({.vol = 0, .h = h}) - price({.vol = 0, .h = -h})) / (2 * h);
    EXPECT_GT(vega, 0.0);
    EXPECT_NEAR(sensitivity(*r.sensitivities, "VOL-0"), vega, 1e-6 * vega);
}

TEST_F(BlackCaps, SurfacesThatAreNotBlackStrikeVolatilitiesAreRefused) {
    struct Case {
        VolatilityType type;
        SmileType smile;
        const char* words;
    };
    // The first case fails on the volatility type and the other two on the smile, so both halves
    // of the condition are reached.
    const Case cases[] = {{VolatilityType::Normal, SmileType::Strike, "Normal on a Strike"},
                          {VolatilityType::Black, SmileType::Delta, "Black on a Delta"},
                          {VolatilityType::Black, SmileType::LogMoneyness, "Black on a LogMoneyness"}};
    for (const Case& c : cases) {
        TestMarket m = market();
        m.surfaces.insert_or_assign(term, vol_surface(term, "VOL", {{Period(1, TimeUnit::Years), 0.0, 0.01}}, -1, 0.0,
                                                      c.type, c.smile));
        expect_error(evaluate_with(csa<ClosedFormBlackCapPricer>(), cap(), m, {value}),
                     fmt::format("Invalid value error: Black option pricing requires a Black (lognormal) volatility "
                                 "surface on a Strike smile, but the surface for TermSOFR3m is {} smile",
                                 c.words));
    }
}

TEST_F(BlackCaps, AtmReadsTheSurfaceAtTheForward) {
    // Nodes at 0 and at the caplet's forward: the resolved strike is the key.
    const CapletFloorlet& c = caplet(Strike::atm()).caplet;
    // A first market supplies the forward that places a node of the second. Both have the same
    // unbumped projection curve, so the forward is the same in m.
    TestMarket probe = market();
    const double forward = probe.curves.at(term).curve()->forward_rate(c.start_accrual_date(), c.end_accrual_date(),
                                                                       Compounding::Simple, Frequency::Annual)->value();
    // Reading at key 0 would give 0.5 and not 0.25, so the price tells which key was used.
    TestMarket m = market({}, {{Period(1, TimeUnit::Years), 0.0, 0.5}, {Period(1, TimeUnit::Years), forward, 0.25}});
    const auto r = evaluate_with(csa<ClosedFormBlackCapletPricer>(), caplet(Strike::atm()), m, {value}).value();
    EXPECT_NEAR(*r.price, closed_form(m, c, 0.25, 1e6, 1), 1e-9);
}

TEST_F(BlackCaps, RequestConversionAndRefusals) {
    using ER = ConstructedElementRequest;
    const auto pricer = csa<ClosedFormBlackCapPricer>();
    const auto request = pricer.market_data_request(cap(), E, true).value();
    // Comparing vectors fixes the order too: projection curve, surface, then the curve of the
    // discount policy.
    EXPECT_EQ(*request.constructed_elements(), (std::vector<ER>{ER::discount_curve(term), ER::volatility_surface(term),
                                                                ER::discount_curve(Kind::SOFR)}));
    EXPECT_TRUE(request.fixings()->empty());
    EXPECT_EQ(*request.fx(), (std::vector<FxRequest>{FxRequest{std::nullopt, std::nullopt, Currency::USD}}));
    // Into another base currency.
    TestMarket m = market();
    const double usd = *evaluate_with(pricer, cap(), m, {value})->price;
    m.base = Currency::EUR;
    expect_error(evaluate_with(pricer, cap(), m, {value}), "Not found error: FxStore not available.");
    m.fx = FxStore::from_records({{Currency::EUR, Currency::USD, 1.25}}).value();
    // The rate is 1.25 USD per EUR, so the price is usd / 1.25 and its derivative to the rate is
    // -usd / 1.25^2, or -0.64 usd.
    const auto eur = evaluate_with(pricer, cap(), m, {value, risk}).value();
    EXPECT_NEAR(*eur.price, usd / 1.25, 1e-9);
    EXPECT_NEAR(sensitivity(*eur.sensitivities, "EUR/USD"), -usd / (1.25 * 1.25), 1e-9);
    // An absolute strike at zero, and a caplet fixing on E with no stored fixing.
    TestMarket plain = market();
    expect_error(evaluate_with(pricer, cap(cap_maker(d(2025, 4, 15), d(2026, 4, 15), 0.0)), plain, {value}),
                 "Invalid value error: strike must be positive");
    // A fixing on E counts as already made, so the pricer looks it up and does not fall back on
    // the forward.
    expect_error(evaluate_with(csa<ClosedFormBlackCapletPricer>(),
                               caplet(Strike::absolute(0.045), CapletFloorletType::Caplet, Side::LongReceive, E), plain,
                               {value}),
                 "Not found error: Index TermSOFR3m not found in fixings data.");
    // Other requests are skipped.
    EXPECT_EQ(evaluate_with(pricer, cap(), plain, {Request::fair_rate(0)}).value(), EvaluationResults(E, "CAP"));
    // A cap whose periods are all paid is worth 0 and has no risk, as a swap
    // whose flows are all past.
    const CapFloorTrade over = cap(cap_maker(d(2023, 1, 15), d(2024, 1, 15)));
    EXPECT_EQ(*evaluate_with(pricer, over, plain, {value})->price, 0.0);
    const auto swept = evaluate_with(pricer, over, plain, {risk, value});
    ASSERT_TRUE(swept) << swept.error().to_string();
    EXPECT_EQ(*swept->price, 0.0);
    // The keys are still listed, each with an exposure of 0. Without this check the loop below
    // would pass on an empty list.
    EXPECT_FALSE(swept->sensitivities->instrument_keys.empty());
    for (double x : swept->sensitivities->exposure) EXPECT_EQ(x, 0.0);
}

TEST_F(BlackCaps, CallingOrder) {
    TestMarket m = market();
    // Both trades are still unfixed at E, so the default market without fixings is enough for
    // them.
    testing::expect_calling_order(csa<ClosedFormBlackCapPricer>(), cap(), m);
    testing::expect_calling_order(csa<ClosedFormBlackCapletPricer>(), caplet(), m);
}

}  // namespace
}  // namespace ravelind
