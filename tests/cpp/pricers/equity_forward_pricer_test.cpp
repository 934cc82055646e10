// The equity forward pricer: the spot of the evaluation date carried on the
// equity's curve and optional dividend curve, discounting on the policy's
// curve, the fair forward price, the risks against bumped inputs and every
// refusal.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../core/calling_order.hpp"
#include "pricer_support.hpp"
#include "pricers/equity/equity_forward_pricer.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;

// The tests build a small market with market() and a trade with forward(), run both through
// evaluate_with and compare the results with numbers worked out by hand or by revaluing. The value
// they expect is N s (S Dd / De - K) Dp: dividend factor Dd (1 without dividends), the equity's
// own factor De and the discount factor Dp. csa_pricer() takes Dp from SOFR, while a plain
// EquityForwardPricer has no policy and uses De for Dp too. Tests that price derive from the
// fixture, whose teardown rewinds the state they share.
const Request value = Request::of(Request::Kind::Value);
const Request risk = Request::of(Request::Kind::Sensitivities);
const MarketIndex abc = MarketIndex::equity("ABC");
// This is also the first date given to the curves below, so a trade delivering here reads 0.95,
// 0.96 or 0.98 without interpolation.
const Date delivery = d(2026, 1, 15);

// The first three fields pick the node of one curve to shift by h, and -1 leaves that curve alone.
// Callers use designated initialisers, which must follow the order of declaration, so h has to
// stay after the node fields.
struct Bumps {
    int own = -1, sofr = -1, dividend = -1;
    double h = 0.0;
    // An absolute level that replaces the spot, not a shift added to it; h does not touch it.
    double spot = 100.0;
};

// The equity's own curve 0.95 at delivery, SOFR 0.96, dividends 0.98.
TestMarket market(bool with_dividends = false, Bumps b = {}) {
    TestMarket m;
    m.curves.insert_or_assign(abc, dated_curve(abc, "ABC", {{delivery, 0.95}, {d(2027, 1, 15), 0.9}}, b.own, b.h));
    m.curves.insert_or_assign(Kind::SOFR,
                              dated_curve(Kind::SOFR, "SOFR", {{delivery, 0.96}, {d(2027, 1, 15), 0.92}}, b.sofr, b.h));
    if (with_dividends)
        m.dividend_curves.insert_or_assign(abc, dated_curve<DividendCurveElement>(
                                                    abc, "DIV", {{delivery, 0.98}, {d(2027, 1, 15), 0.96}}, b.dividend, b.h));
    // The spot is stored as the equity's fixing on E, so a market without that fixing cannot value
    // the forward.
    m.fixings[abc][E] = b.spot;
    return m;
}

// The defaults put strike, spot and notional at round numbers, so results read per unit. The trade
// date lies before E on purpose: pricing must not depend on it.
EquityForwardTrade forward(double strike = 100.0, Side side = Side::LongReceive, double notional = 1.0,
                           Date on = delivery, Currency currency = Currency::USD) {
    return EquityForwardTrade{EquityForward("EQF1", abc, strike, on, DayCounter::Actual360, currency), notional,
                              d(2024, 6, 3), side};
}

// Returns a new pricer with its own policy on each call, so no test can inherit another's
// settings.
EquityForwardPricer csa_pricer() {
    EquityForwardPricer pricer;
    pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(Kind::SOFR, Currency::USD));
    return pricer;
}

class EquityForwardPricing : public ::testing::Test {
protected:
    // GoogleTest calls this even after a failed ASSERT, so a test that stops early still leaves
    // the shared state rewound for the next one.
    void TearDown() override { rewind_to_init_fwd(); }
};

TEST_F(EquityForwardPricing, SpotOfTheEvaluationDateCarriedOnTheEquitysCurve) {
    TestMarket m = market();
    const auto r = evaluate_with(EquityForwardPricer(), forward(), m, {value, Request::fair_rate(0), risk}).value();
    // With no policy, 0.95 both carries and discounts: F = 100 / 0.95 = 105.263 and V = (F - 100)
    // x 0.95 = 5.
    EXPECT_NEAR(*r.fair_rate, 105.26315789473684, 1e-12);
    EXPECT_NEAR(*r.price, 5.0, 1e-12);
    // The carry and discount factors cancel, V = S - K De, which leaves a spot risk of exactly 1
    // per unit of notional.
    EXPECT_NEAR(sensitivity(*r.sensitivities, "EQ:ABC"), 1.0, 1e-12);
    // The fixing on the trade date plays no part; the one of E is asked for.
    EXPECT_EQ(*m.last_request->fixings(), (std::vector<FixingRequest>{FixingRequest{abc, E}}));
    const auto short_trade = evaluate_with(EquityForwardPricer(), forward(100.0, Side::PayShort), m,
                                           {value, Request::fair_rate(0)});
    // The side flips the sign of the value but not of the fair rate, which is a market level.
    EXPECT_NEAR(*short_trade->price, -5.0, 1e-12);
    EXPECT_NEAR(*short_trade->fair_rate, 105.26315789473684, 1e-12);
}

TEST_F(EquityForwardPricing, DividendsAndThePolicysDiscountCurve) {
    TestMarket m = market(true);
    const auto r = evaluate_with(csa_pricer(), forward(101.0, Side::LongReceive, 3.0), m,
                                 {value, Request::fair_rate(0), risk})
                       .value();
    const double f = 100.0 * 0.98 / 0.95;
    EXPECT_NEAR(*r.fair_rate, f, 1e-12);
    // F = 103.1579, so V = 2.1579 x 0.96 x 3 = 6.2147. The three factors differ, so swapping two
    // curves would change the number.
    EXPECT_NEAR(*r.price, (f - 101.0) * 0.96 * 3.0, 1e-12);
    // The policy's curve first, then the equity's own, then the dividends.
    const auto& keys = r.sensitivities->instrument_keys;
    // One spot key plus three pillars for each of three curves. ASSERT rather than EXPECT, because
    // the indexing below would run past the end of a shorter list.
    ASSERT_EQ(keys.size(), 10u);
    EXPECT_EQ(keys[0], "EQ:ABC");
    EXPECT_EQ(keys[1], "SOFR-0");
    EXPECT_EQ(keys[4], "ABC-0");
    EXPECT_EQ(keys[7], "DIV-0");
    using ER = ConstructedElementRequest;
    // The request order is not the order of the risk keys above: here the equity's curve leads and
    // the policy's comes last.
    EXPECT_EQ(*csa_pricer().market_data_request(forward())->constructed_elements(),
              (std::vector<ER>{ER::discount_curve(abc), ER::optional_dividend_curve(abc), ER::discount_curve(Kind::SOFR)}));
    // Discounting on the equity's own curve lists it once.
    EXPECT_EQ(EquityForwardPricer().market_data_request(forward())->constructed_elements()->size(), 2u);
}

TEST_F(EquityForwardPricing, RisksAgainstCentralDifferences) {
    const double h = 1e-6;
    // Delivery falls between the two dated nodes, so both carry risk and the interpolation is
    // tested too.
    const auto trade = forward(97.0, Side::PayShort, 1000.0, d(2026, 7, 15));
    // With the policy's curve, and on the equity's own curve alone (listed once).
    for (const bool policy : {true, false}) {
        SCOPED_TRACE(policy ? "policy" : "own curve");
        const EquityForwardPricer pricer = policy ? csa_pricer() : EquityForwardPricer();
        TestMarket m = market(true);
        const auto r = evaluate_with(pricer, trade, m, {risk}).value();
        // Each call rebuilds the market with one input moved and asks for the value alone, so the
        // differences do not rely on the sensitivities under test.
        const auto price = [&](Bumps b) {
            TestMarket bumped = market(true, b);
            return *evaluate_with(pricer, trade, bumped, {value}).value().price;
        };
        const auto check = [&](const std::string& label, Bumps up, Bumps down, double step) {
            const double diff = (price(up) - price(down)) / (2 * step);
            // The relative part scales with the risk; the absolute part covers round-off in the
            // difference and risks near zero.
            EXPECT_NEAR(sensitivity(*r.sensitivities, label), diff, 1e-6 * std::abs(diff) + 1e-6) << label;
        };
        // Keys count from 0, but the dates passed to market() are nodes 1 and 2.
        for (int node = 1; node <= 2; ++node) {
            check(fmt::format("ABC-{}", node), {.own = node, .h = h}, {.own = node, .h = -h}, h);
            if (policy) check(fmt::format("SOFR-{}", node), {.sofr = node, .h = h}, {.sofr = node, .h = -h}, h);
            check(fmt::format("DIV-{}", node), {.dividend = node, .h = h}, {.dividend = node, .h = -h}, h);
        }
        // A wider step than h, suited to a spot near 100.
        check("EQ:ABC", {.spot = 100.0 + 1e-4}, {.spot = 100.0 - 1e-4}, 1e-4);
    }
}

TEST_F(EquityForwardPricing, ConvertedIntoTheBaseCurrency) {
    TestMarket m = market();
    m.fx = FxStore::from_records({{Currency::EUR, Currency::USD, 1.1}}).value();
    const auto eur = evaluate_with(EquityForwardPricer(), forward(100.0, Side::LongReceive, 1.0, delivery, Currency::EUR),
                                   m, {value, Request::fair_rate(0), risk})
                         .value();
    // The 5 EUR gained become 5 x 1.1 = 5.5 in the base currency. The fair rate stays unconverted,
    // and the risk to the exchange rate is the EUR amount itself, 5.
    EXPECT_NEAR(*eur.price, 5.5, 1e-12);
    EXPECT_NEAR(*eur.fair_rate, 105.26315789473684, 1e-12);
    EXPECT_NEAR(sensitivity(*eur.sensitivities, "EUR/USD"), 5.0, 1e-12);
}

TEST_F(EquityForwardPricing, Refusals) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        EquityForwardTrade trade;
        std::vector<Request> requests;
        std::string message;
        // Tells when the refusal comes: false means before the market is asked for data, true
        // means after.
        bool asks_market;
    };
    const std::string terms =
        "Invalid value error: Equity forward requires a finite strike and finite non-negative notional";
    const Case cases[] = {
        {"a negative notional", forward(100.0, Side::LongReceive, -1.0), {value}, terms, false},
        {"an infinite notional", forward(100.0, Side::LongReceive, inf), {value}, terms, false},
        {"a NaN strike", forward(std::nan("")), {value}, terms, false},
        {"a delivery before E", forward(100.0, Side::LongReceive, 1.0, d(2025, 1, 14)), {value},
         "Invalid value error: Equity forward delivery precedes the evaluation date", false},
        {"two fair rates", forward(), {Request::fair_rate(0), Request::fair_rate(0)},
         "Invalid value error: Request one fair-rate target per evaluation", false},
        {"a fair-rate target", forward(), {Request::fair_rate(2)},
         "Invalid value error: Equity-forward fair-rate target must be zero", true},
        {"a cashflow table", forward(), {value, Request::of(Request::Kind::Cashflows)},
         "Invalid value error: Equity forward supports only Value, FairRate and Sensitivities", true},
        {"a yield", forward(), {Request::of(Request::Kind::YieldToMaturity)},
         "Invalid value error: Equity forward supports only Value, FairRate and Sensitivities", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh market per case, so the count of requests starts from zero.
        TestMarket m = market();
        expect_error(evaluate_with(csa_pricer(), c.trade, m, c.requests), c.message);
        EXPECT_EQ(m.requests_asked(), c.asks_market ? 1u : 0u);
    }
    // A notional of -0.0 and a delivery on E are valued.
    TestMarket m = market();
    // These are the edges of the accepted ranges: -0.0 compares equal to zero, so it is not
    // negative, and delivery on E does not precede E.
    EXPECT_TRUE(evaluate_with(csa_pricer(), forward(100.0, Side::LongReceive, -0.0, E), m, {value}));
    // Without the fixing of E the provider fails.
    m.fixings[abc].clear();
    // A fixing one day old is present, which shows that the pricer does not fall back on an
    // earlier date.
    m.fixings[abc][d(2025, 1, 14)] = 100.0;
    expect_error(evaluate_with(csa_pricer(), forward(), m, {value}),
                 "Not found error: Fixings of index EQ:ABC for date 2025-01-15 not found in fixings data.");
    // A policy that refuses the forward leaves no request.
    EquityForwardPricer refusing;
    refusing.set_discount_policy(std::make_unique<FixedIncomeDiscountPolicy>(false));
    TestMarket full = market();
    expect_error(evaluate_with(refusing, forward(), full, {value}), "Invalid value error: Missing market data request");
}

TEST_F(EquityForwardPricing, CallingOrder) {
    // Dividends are included so that the optional curve takes part in the sequence as well.
    TestMarket m = market(true);
    testing::expect_calling_order(csa_pricer(), forward(), m);
}

}  // namespace
}  // namespace ravelind
