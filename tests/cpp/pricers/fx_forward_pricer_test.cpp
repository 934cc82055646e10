// The FX forward pricer on two small dated curves: the value, fair rate and
// risks against numbers worked out here, the side with and without a
// contract rate, the conversion into the base currency, the request and the
// refusals.

#include <gtest/gtest.h>

#include <cmath>

#include "../core/calling_order.hpp"
#include "pricer_support.hpp"
#include "pricers/fx/fx_forward_pricer.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;

const Request value = Request::of(Request::Kind::Value);
const Request risk = Request::of(Request::Kind::Sensitivities);
const Date delivery = d(2026, 1, 15);
const MarketIndex eur_usd = MarketIndex::collateral(Currency::EUR, Currency::USD);

// EUR on its collateral curve against USD: 0.98 at delivery; USD on SOFR: 0.97.
TestMarket market(int bumped_eur = -1, int bumped_usd = -1, double h = 0.0, double spot = 1.10) {
    TestMarket m;
    m.curves.insert_or_assign(eur_usd, dated_curve(eur_usd, "EUR", {{delivery, 0.98}, {d(2027, 1, 15), 0.955}},
                                                   bumped_eur, h));
    m.curves.insert_or_assign(Kind::SOFR, dated_curve(Kind::SOFR, "USD", {{delivery, 0.97}, {d(2027, 1, 15), 0.94}},
                                                      bumped_usd, h));
    m.fx = FxStore::from_records({{Currency::EUR, Currency::USD, spot}}).value();
    return m;
}

FxForwardTrade forward(std::optional<double> price = 1.12, Side side = Side::LongReceive, double notional = 1e6,
                       Date on = delivery, std::optional<double> points = std::nullopt) {
    return FxForwardTrade{FxForward(price, points, "FXF1", DeliverableSettlement{}, on, DayCounter::Actual360,
                                    Currency::EUR, Currency::USD),
                          notional, E, side};
}

FxForwardPricer csa_pricer() {
    FxForwardPricer pricer;
    pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(Kind::SOFR, Currency::USD));
    return pricer;
}

class FxForwardPricing : public ::testing::Test {
protected:
    void TearDown() override { rewind_to_init_fwd(); }
};

TEST_F(FxForwardPricing, ValueFairRateAndSpotRisk) {
    TestMarket m = market();
    const auto r = evaluate_with(csa_pricer(), forward(), m, {value, Request::fair_rate(0), risk}).value();
    // N (S Db / Dq - K) Dq = 1e6 (1.1 x 0.98 - 1.12 x 0.97).
    EXPECT_NEAR(*r.price, -8400.0, 1e-8);
    EXPECT_NEAR(*r.fair_rate, 1.111340206185567, 1e-15);
    EXPECT_NEAR(sensitivity(*r.sensitivities, "EUR/USD"), 980000.0, 1e-6);
    const auto short_trade = evaluate_with(csa_pricer(), forward(1.12, Side::PayShort), m, {value, Request::fair_rate(0)});
    EXPECT_NEAR(*short_trade->price, 8400.0, 1e-8);
    EXPECT_NEAR(*short_trade->fair_rate, 1.111340206185567, 1e-15);
}

TEST_F(FxForwardPricing, WithoutAContractRateTheSideStillSigns) {
    TestMarket m = market();
    const double outright = 1e6 * 1.1 * 0.98;  // N F Dq
    EXPECT_NEAR(*evaluate_with(csa_pricer(), forward(std::nullopt), m, {value})->price, outright, 1e-8);
    EXPECT_NEAR(*evaluate_with(csa_pricer(), forward(std::nullopt, Side::PayShort), m, {value})->price, -outright, 1e-8);
}

// Points alone do not give the contract rate (they are quoted against a spot
// the trade does not carry): the value refuses rather than price the outright.
TEST_F(FxForwardPricing, PointsWithoutAPriceAreRefusedAndAPriceDecidesWithPoints) {
    TestMarket m = market();
    const auto points_only = forward(std::nullopt, Side::LongReceive, 1e6, delivery, 0.01);
    const std::string refusal =
        "Invalid value error: FX forward FXF1 has forward points but no forward price; its value needs the contract rate";
    for (const Side side : {Side::LongReceive, Side::PayShort})
        for (const Request& request : {value, risk})
            expect_error(evaluate_with(csa_pricer(), forward(std::nullopt, side, 1e6, delivery, 0.01), m, {request}),
                         refusal);
    // The market's forward rate needs no contract rate.
    EXPECT_NEAR(*evaluate_with(csa_pricer(), points_only, m, {Request::fair_rate(0)})->fair_rate, 1.111340206185567,
                1e-15);
    // With a price, points change nothing: N (F - K) Dq.
    const auto both = forward(1.12, Side::LongReceive, 1e6, delivery, 0.01);
    EXPECT_NEAR(*evaluate_with(csa_pricer(), both, m, {value})->price, -8400.0, 1e-8);
}

TEST_F(FxForwardPricing, RisksAgainstCentralDifferences) {
    const double h = 1e-6;
    for (const auto& trade : {forward(), forward(std::nullopt, Side::PayShort), forward(1.05, Side::LongReceive, 2e6,
                                                                                          d(2026, 7, 15))}) {
        TestMarket m = market();
        const auto r = evaluate_with(csa_pricer(), trade, m, {risk}).value();
        EXPECT_FALSE(r.price);
        const auto price = [&](TestMarket bumped) {
            return *evaluate_with(csa_pricer(), trade, bumped, {value}).value().price;
        };
        for (int node = 1; node <= 2; ++node) {
            const double eur = (price(market(node, -1, h)) - price(market(node, -1, -h))) / (2 * h);
            // Round-off of a 1e6 notional over 2h floors the tolerance.
            EXPECT_NEAR(sensitivity(*r.sensitivities, fmt::format("EUR-{}", node)), eur, 1e-6 * std::abs(eur) + 1e-3);
            const double usd = (price(market(-1, node, h)) - price(market(-1, node, -h))) / (2 * h);
            EXPECT_NEAR(sensitivity(*r.sensitivities, fmt::format("USD-{}", node)), usd, 1e-6 * std::abs(usd) + 1e-3);
        }
        const double spot = (price(market(-1, -1, 0.0, 1.10 + h)) - price(market(-1, -1, 0.0, 1.10 - h))) / (2 * h);
        EXPECT_NEAR(sensitivity(*r.sensitivities, "EUR/USD"), spot, 1e-6 * std::abs(spot));
    }
}

// Both currencies on one curve: its pillars are listed once, with the whole risk.
struct OneCurve final : DiscountPolicy {
    Result<MarketIndex> accept(const Discountable&) const override { return MarketIndex(Kind::SOFR); }
    std::vector<MarketIndex> discount_indices() const override { return {Kind::SOFR}; }
};

TEST_F(FxForwardPricing, OneCurveForBothCurrenciesIsListedOnce) {
    FxForwardPricer pricer;
    pricer.set_discount_policy(std::make_unique<OneCurve>());
    const auto trade = forward();
    TestMarket m = market();
    ASSERT_EQ(pricer.market_data_request(trade)->constructed_elements()->size(), 1u);
    const auto r = evaluate_with(pricer, trade, m, {value, risk}).value();
    // V = N (S Db - K Dq) with Db = Dq = 0.97: the curve's risk is N (S - K), once.
    EXPECT_NEAR(*r.price, 1e6 * 0.97 * (1.1 - 1.12), 1e-8);
    EXPECT_NEAR(sensitivity(*r.sensitivities, "USD-1"), 1e6 * (1.1 - 1.12), 1e-6);
    const double h = 1e-6;
    const auto price = [&](TestMarket bumped) { return *evaluate_with(pricer, trade, bumped, {value}).value().price; };
    const double diff = (price(market(-1, 1, h)) - price(market(-1, 1, -h))) / (2 * h);
    EXPECT_NEAR(sensitivity(*r.sensitivities, "USD-1"), diff, 1e-6 * std::abs(diff));
    std::size_t listed = 0;
    for (const auto& key : r.sensitivities->instrument_keys) listed += key == "USD-1";
    EXPECT_EQ(listed, 1u);
}

TEST_F(FxForwardPricing, ConvertedIntoABaseCurrencyOtherThanTheQuote) {
    TestMarket m = market();
    m.base = Currency::GBP;
    expect_error(evaluate_with(csa_pricer(), forward(), m, {value}),
                 "Not found error: No exchange rate path between USD and GBP");
    m.fx = FxStore::from_records({{Currency::EUR, Currency::USD, 1.10}, {Currency::GBP, Currency::USD, 1.25}}).value();
    const auto r = evaluate_with(csa_pricer(), forward(), m, {value, risk}).value();
    EXPECT_NEAR(*r.price, -8400.0 / 1.25, 1e-8);
    // V_GBP = V_USD / X: dV/dX = -V_USD / X^2.
    EXPECT_NEAR(sensitivity(*r.sensitivities, "GBP/USD"), 8400.0 / (1.25 * 1.25), 1e-8);
    EXPECT_NEAR(sensitivity(*r.sensitivities, "EUR/USD"), 980000.0 / 1.25, 1e-6);
    // In the quote currency the store is not asked again; an unrelated rate shows 0.
    m.base = Currency::USD;
    const auto in_usd = evaluate_with(csa_pricer(), forward(), m, {risk}).value();
    EXPECT_EQ(sensitivity(*in_usd.sensitivities, "GBP/USD"), 0.0);
}

TEST_F(FxForwardPricing, RequestAndRefusals) {
    const auto trade = forward();
    using ER = ConstructedElementRequest;
    const auto request = *csa_pricer().market_data_request(trade);
    EXPECT_EQ(*request.constructed_elements(), (std::vector<ER>{ER::discount_curve(eur_usd), ER::discount_curve(Kind::SOFR)}));
    EXPECT_EQ(*request.fx(), (std::vector<FxRequest>{FxRequest{std::nullopt, Currency::USD, Currency::EUR},
                                                     FxRequest{std::nullopt, std::nullopt, Currency::USD}}));
    EXPECT_FALSE(request.fixings());
    TestMarket m = market();
    expect_error(evaluate_with(FxForwardPricer(), trade, m, {value}),
                 "Invalid value error: Missing market-data request for FX forward");
    expect_error(evaluate_with(csa_pricer(), trade, m, {Request::fair_rate(1)}),
                 "Invalid value error: Fair-rate target must be zero for this product");
    auto state = FxForwardState<TestMarketData>(m.handle_request(request).value());
    EXPECT_EQ(FxForwardPricer().handle_value(trade, state).error(),
              RVError::invalid_value("Discount policy required for FX forward pricing"));
    m.fx.reset();
    expect_error(evaluate_with(csa_pricer(), trade, m, {value}), "Not found error: FxStore not available.");
    // Other requests are skipped.
    TestMarket full = market();
    EXPECT_EQ(evaluate_with(csa_pricer(), trade, full, {Request::of(Request::Kind::Cashflows)}).value(),
              EvaluationResults(E, "FXF1"));
}

TEST_F(FxForwardPricing, CallingOrder) {
    TestMarket m = market();
    testing::expect_calling_order(csa_pricer(), forward(), m);
}

}  // namespace
}  // namespace ravelind
