/*
 * Checks that the futures pricer quotes 100 * (1 - forward) off the index's curve and that its
 * risks match bumped curves. The helper futures() supplies the contract, and market_with_forward()
 * a flat curve solved to give a chosen simple forward over the contract's dates, so expected
 * quotes can be written down directly. The tests then vary one side at a time: the forward, the
 * trade's position data, a single pillar, the requests, or the presence of the curve. The last one
 * repeats an evaluation to see that the tape keeps its length.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../core/calling_order.hpp"
#include "instruments/rates/make_rate_futures.hpp"
#include "pricer_support.hpp"
#include "pricers/rates/rate_futures_pricer.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;

// The period is 91 days, a year fraction of 91 / 365 = 0.2493 under Act365.
const Date start = d(2025, 3, 19);
const Date end = d(2025, 6, 18);
const RateDefinition simple365{DayCounter::Actual365, Compounding::Simple, Frequency::Annual};

// The defaults describe the reference trade; each argument can be varied alone to show whether it
// affects the result.
RateFuturesTrade futures(double price = 96.0, double size = 2500.0, Side side = Side::LongReceive, double notional = 1e6) {
    auto contract = MakeRateFutures{}
                        .with_identifier("SFRH5")
                        .with_market_index(Kind::SOFR)
                        .with_start_date(start)
                        .with_end_date(end)
                        .with_futures_price(price)
                        .with_contract_size(size)
                        .with_rate_definition(simple365)
                        .build()
                        .value();
    return RateFuturesTrade{std::move(contract), notional, E, side};
}

// A flat curve whose simple Act365 forward over the contract is `forward`.
TestMarket market_with_forward(double forward) {
    const double tau = year_fraction(DayCounter::Actual365, start, end);
    // On a flat continuous curve the growth over the period is exp(r * tau), which has to equal 1
    // + forward * tau. A forward of 3.5% gives r of about 0.03485. The forward may be negative as
    // long as 1 + forward * tau stays positive.
    const double r = std::log(1.0 + forward * tau) / tau;
    TestMarket market;
    market.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR, -1, 0.0, r));
    return market;
}

TEST(RateFuturesPricer, QuotesOneHundredLessTheForward) {
    const RateFuturesPricer pricer;
    // 100 - 3.5 = 96.5, and a forward of -0.25% gives 100.25, so the quote is not capped at 100.
    for (const auto& [forward, price] : {std::pair{0.035, 96.5}, std::pair{-0.0025, 100.25}}) {
        auto market = market_with_forward(forward);
        const auto r = evaluate_with(pricer, futures(), market, {Request::of(Request::Kind::Value)});
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_NEAR(*r->price, price, 1e-10);
    }
}

TEST(RateFuturesPricer, PositionDataChangesNothing) {
    const RateFuturesPricer pricer;
    auto market = market_with_forward(0.035);
    const std::vector<Request> requests{Request::of(Request::Kind::Value), Request::of(Request::Kind::Sensitivities)};
    const auto base = evaluate_with(pricer, futures(), market, requests).value();
    // Contract price, contract size, side and notional are changed in turn. The result is a market
    // quote and not a position's value, so whole results, risks included, have to be equal.
    for (const auto& other : {futures(90.0), futures(96.0, 1.0), futures(96.0, 2500.0, Side::PayShort),
                              futures(96.0, 2500.0, Side::LongReceive, 7.0)}) {
        EXPECT_EQ(evaluate_with(pricer, other, market, requests).value(), base);
    }
}

TEST(RateFuturesPricer, RiskIsMinusOneHundredTimesTheForwardsOwn) {
    const RateFuturesPricer pricer;
    auto market = market_with_forward(0.035);
    const auto r = evaluate_with(pricer, futures(), market, {Request::of(Request::Kind::Sensitivities)}).value();
    ASSERT_TRUE(r.sensitivities);
    // The forward moves with the factors of the pillars around its two dates:
    // check each pillar by a central difference of the quote.
    const auto& map = *r.sensitivities;
    // Adds up the absolute exposures, so that a map of zeros matched by zero differences cannot
    // pass.
    double total = 0.0;
    // The factor 1 at the reference date cannot be bumped.
    for (std::size_t i = 1; i < map.instrument_keys.size(); ++i) {
        const double h = 1e-6;
        auto up = market_with_forward(0.035);
        auto down = market_with_forward(0.035);
        const double tau = year_fraction(DayCounter::Actual365, start, end);
        // Solves for the same flat rate as market_with_forward, so the bumped curves differ from
        // the base one in a single factor.
        const double rate = std::log(1.0 + 0.035 * tau) / tau;
        // The index i serves both as position in the sensitivity map and as c5's pillar position,
        // which relies on the map listing pillars in curve order.
        up.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR, static_cast<double>(i), h, rate));
        down.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR, static_cast<double>(i), -h, rate));
        const double diff = (*evaluate_with(pricer, futures(), up, {Request::of(Request::Kind::Value)}).value().price -
                             *evaluate_with(pricer, futures(), down, {Request::of(Request::Kind::Value)}).value().price) /
                            (2 * h);
        EXPECT_NEAR(map.exposure[i], diff, 1e-5 * std::max(1.0, std::abs(diff))) << map.instrument_keys[i];
        total += std::abs(map.exposure[i]);
    }
    // The contract runs from day 63 to day 154 after E, so the pillars at one, three and six
    // months carry the risk. Its scale is 100 / tau, about 400 per unit of factor, far above this
    // bound.
    EXPECT_GT(total, 1.0);
}

TEST(RateFuturesPricer, IgnoresOtherRequestsAndKeepsTheCallingOrder) {
    const RateFuturesPricer pricer;
    auto market = market_with_forward(0.035);
    const auto r = evaluate_with(pricer, futures(), market,
                       {Request::fair_rate(0), Request::fair_rate(1), Request::of(Request::Kind::Cashflows),
                        Request::of(Request::Kind::YieldToMaturity)})
                       .value();
    // Requests that do not apply to a future are no error: the result holds just the date and the
    // identifier.
    EXPECT_EQ(r, EvaluationResults(E, "SFRH5"));
    testing::expect_calling_order(pricer, futures(), market);
}

TEST(RateFuturesPricer, MissingCurveAndCurveErrorsPass) {
    const RateFuturesPricer pricer;
    TestMarket empty;
    // The request is formed from the trade alone, before any market is involved, and names nothing
    // but the index's discount curve.
    EXPECT_EQ(pricer.market_data_request(futures()),
              MarketDataRequest{}.with_constructed_elements_request({ConstructedElementRequest::discount_curve(Kind::SOFR)}));
    expect_error(evaluate_with(pricer, futures(), empty, {Request::of(Request::Kind::Value)}),
                 "Not found error: Discount curve SOFR not built");
}

TEST(RateFuturesPricer, RepeatedEvaluationsDoNotGrowTheTape) {
    const RateFuturesPricer pricer;
    auto market = market_with_forward(0.035);
    const std::vector<Request> requests{Request::of(Request::Kind::Value), Request::of(Request::Kind::Sensitivities)};
    ASSERT_TRUE(evaluate_with(pricer, futures(), market, requests));
    // Measured after a first evaluation, so anything recorded once is already included and only
    // growth per repeat would show.
    const auto len = tape_len();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(evaluate_with(pricer, futures(), market, requests));
    EXPECT_EQ(tape_len(), len);
}

}  // namespace
}  // namespace ravelind
