// The FX option pricer against the Black formula written out here: the
// forward S Db / Dq, time from the evaluation date, the side, parity, the
// surface of the reversed pair read at 1/K, delta, vega and curve risks
// against bumped inputs, and the refusals.

#include <gtest/gtest.h>

#include <cmath>

#include "../core/calling_order.hpp"
#include "pricer_support.hpp"
#include "pricers/fx/fx_european_option_pricer.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;

// The tests price a EURUSD option through evaluate_with and compare it with closed_form(), which
// computes the same value from the constants in market() without using the pricer. Risks are
// compared with central differences over markets rebuilt by market(Bumps). The refusal test also
// builds pricer states by hand and calls handle_value directly, to reach checks that evaluate_with
// stops short of. Discounting is on SOFR through csa_pricer(), because this pricer, unlike one
// with a default curve, produces no request until a policy is set.
const Request value = Request::of(Request::Kind::Value);
const Request risk = Request::of(Request::Kind::Sensitivities);
// 365 days after E, which gives T = 365 / 360 = 1.0139 on the option's default day counter. It is
// also a curve node, so the factors 0.98 and 0.97 are read without interpolation.
const Date expiry = d(2026, 1, 15);
const MarketIndex eur_usd = MarketIndex::collateral(Currency::EUR, Currency::USD);
const FxPair eurusd{Currency::EUR, Currency::USD};
const FxPair usdeur{Currency::USD, Currency::EUR};

// A node index of -1 leaves that curve or surface alone. Curve node 1 is the expiry date, while
// the single surface node has index 0. Designated initialisers at the call sites need h and spot
// to stay after the indices.
struct Bumps {
    int eur = -1, usd = -1, vol = -1;
    double h = 0.0;
    double spot = 1.10;
};

TestMarket market(Bumps b = {}) {
    TestMarket m;
    m.curves.insert_or_assign(eur_usd, dated_curve(eur_usd, "EUR", {{expiry, 0.98}, {d(2027, 1, 15), 0.955}}, b.eur, b.h));
    m.curves.insert_or_assign(Kind::SOFR,
                              dated_curve(Kind::SOFR, "USD", {{expiry, 0.97}, {d(2027, 1, 15), 0.94}}, b.usd, b.h));
    // A single node makes the surface flat, so strikes other than 1.1 also read a volatility of
    // 0.1.
    m.surfaces.insert_or_assign(MarketIndex::fx_pair(eurusd),
                                vol_surface(MarketIndex::fx_pair(eurusd), "FXVOL", {{Period(1, TimeUnit::Years), 1.1, 0.1}},
                                            b.vol, b.h));
    // The spot reaches the pricer through the exchange-rate store, not as a fixing.
    m.fx = FxStore::from_records({{Currency::EUR, Currency::USD, b.spot}}).value();
    return m;
}

// The trade date is a parameter so that a test can move it and show that time to expiry still
// counts from E.
FxEuropeanOptionTrade option(Strike strike = Strike::absolute(1.12), OptionType type = OptionType::Call,
                             Side side = Side::LongReceive, Date traded = E) {
    return FxEuropeanOptionTrade{FxEuropeanOption(strike, "FXO1", MarketIndex::fx_pair(eurusd), expiry, type,
                                                  DayCounter::Actual360, Currency::EUR, Currency::USD),
                                 1e6, traded, side};
}

// Value and risk tests need the policy; without it the pricer refuses, as the refusal test shows.
FxEuropeanOptionPricer csa_pricer() {
    FxEuropeanOptionPricer pricer;
    pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(Kind::SOFR, Currency::USD));
    return pricer;
}

// Dq N s Black(S Db / Dq, K, σ, T), T in Actual360 years from E.
double closed_form(bool call, double strike, double volatility, int side = 1) {
    // Spot and factors are repeated from market() by hand, so a change to its defaults must be
    // made here too. F = 1.078 / 0.97 = 1.11134.
    const double forward = 1.10 * 0.98 / 0.97;
    return 0.97 * 1e6 * side * black(call, forward, strike, volatility, year_fraction(DayCounter::Actual360, E, expiry));
}

class FxOptions : public ::testing::Test {
protected:
    // Runs after each test of the fixture, failed ones included, so one valuation's leftovers do
    // not reach the next.
    void TearDown() override { rewind_to_init_fwd(); }
};

TEST_F(FxOptions, AgainstTheClosedForm) {
    const double forward = 1.10 * 0.98 / 0.97;
    struct Case {
        const char* what;
        FxEuropeanOptionTrade trade;
        double expected;
    };
    // The expected strikes show how each kind resolves: atm is the forward 1.11134, not the spot
    // 1.10, and relative adds 0.01 to that forward, giving 1.12134. The trade dated a year early
    // expects the same number as the plain call.
    const Case cases[] = {
        {"call", option(), closed_form(true, 1.12, 0.1)},
        {"put", option(Strike::absolute(1.12), OptionType::Put), closed_form(false, 1.12, 0.1)},
        {"short call", option(Strike::absolute(1.12), OptionType::Call, Side::PayShort), closed_form(true, 1.12, 0.1, -1)},
        {"at the forward", option(Strike::atm()), closed_form(true, forward, 0.1)},
        {"forward plus 0.01", option(Strike::relative(0.01), OptionType::Put), closed_form(false, forward + 0.01, 0.1)},
        {"traded a year before E", option(Strike::absolute(1.12), OptionType::Call, Side::LongReceive, d(2024, 1, 15)),
         closed_form(true, 1.12, 0.1)},
        // 365 days to expiry: one year on its own day counter.
        {"on Actual365",
         FxEuropeanOptionTrade{FxEuropeanOption(Strike::absolute(1.12), "FXO1", MarketIndex::fx_pair(eurusd), expiry,
                                                OptionType::Call, DayCounter::Actual365, Currency::EUR, Currency::USD),
                               1e6, E, Side::LongReceive},
         0.97 * 1e6 * black(true, forward, 1.12, 0.1, 1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMarket m = market();
        EXPECT_NEAR(*evaluate_with(csa_pricer(), c.trade, m, {value}).value().price, c.expected, 1e-8);
    }
    TestMarket m = market();
    const double call = *evaluate_with(csa_pricer(), option(), m, {value})->price;
    const double put = *evaluate_with(csa_pricer(), option(Strike::absolute(1.12), OptionType::Put), m, {value})->price;
    // Parity holds whatever the volatility: Dq N (F - K) = 1e6 x (1.078 - 1.0864) = -8400. It
    // would catch an error shared by the pricer and the Black function used in closed_form().
    EXPECT_NEAR(call - put, 0.97 * 1e6 * (forward - 1.12), 1e-8);
}

TEST_F(FxOptions, RisksAgainstCentralDifferences) {
    // A long call and a short put, so both option types and both signs of the side go through the
    // risk code.
    for (const auto& trade : {option(), option(Strike::absolute(1.08), OptionType::Put, Side::PayShort)}) {
        TestMarket m = market();
        const auto r = evaluate_with(csa_pricer(), trade, m, {risk}).value();
        // Revalues from a rebuilt market and asks for the value alone, which keeps the differences
        // independent of the reported risks.
        const auto price = [&](Bumps b) {
            TestMarket bumped = market(b);
            return *evaluate_with(csa_pricer(), trade, bumped, {value}).value().price;
        };
        const auto check = [&](const std::string& label, Bumps up, Bumps down, double step) {
            const double diff = (price(up) - price(down)) / (2 * step);
            // The notional of 1e6 magnifies round-off, which the division by 2h magnifies again,
            // hence an absolute floor of 1e-3 beside the relative tolerance.
            EXPECT_NEAR(sensitivity(*r.sensitivities, label), diff, 1e-6 * std::abs(diff) + 1e-3) << label;
        };
        const double h = 1e-6;
        // Node 1 is the expiry itself, so the whole risk of each curve sits there.
        check("EUR-1", {.eur = 1, .h = h}, {.eur = 1, .h = -h}, h);
        check("USD-1", {.usd = 1, .h = h}, {.usd = 1, .h = -h}, h);
        check("FXVOL-0", {.vol = 0, .h = h}, {.vol = 0, .h = -h}, h);
        // Here h stays 0 and the indices stay -1, so the spot is the one input that moves.
        check("EUR/USD", {.spot = 1.10 + 1e-5}, {.spot = 1.10 - 1e-5}, 1e-5);
    }
}

TEST_F(FxOptions, TheReversedPairsSurfaceIsReadAtOneOverTheStrike) {
    // Two smiles that agree once inverted: USDEUR nodes at 1/K carry the
    // volatilities EURUSD nodes carry at K.
    const std::vector<double> strikes{1.05, 1.12, 1.2};
    const std::vector<double> vols{0.12, 0.1, 0.11};
    std::vector<VolNode> direct, reversed;
    for (std::size_t i = 0; i < strikes.size(); ++i) {
        direct.push_back({Period(1, TimeUnit::Years), strikes[i], vols[i]});
        // A rate and its inverse have the same lognormal volatility, so the node moves from K to
        // 1/K, for example 1.12 to 0.892857, and keeps its 0.1.
        reversed.push_back({Period(1, TimeUnit::Years), 1.0 / strikes[i], vols[i]});
    }
    TestMarket in_pair = market();
    in_pair.surfaces.insert_or_assign(MarketIndex::fx_pair(eurusd),
                                      vol_surface(MarketIndex::fx_pair(eurusd), "FXVOL", direct));
    TestMarket in_reverse = market();
    // The EURUSD surface that market() stores has to go, or it would be preferred and the reversed
    // one would never be read.
    in_reverse.surfaces.clear();
    in_reverse.surfaces.insert_or_assign(MarketIndex::fx_pair(usdeur),
                                         vol_surface(MarketIndex::fx_pair(usdeur), "FXVOL", reversed));
    // The comparison stays on the nodes, since interpolating in K and in 1/K need not agree
    // between them.
    for (std::size_t i = 0; i < strikes.size(); ++i) {
        const double k = strikes[i];
        const auto trade = option(Strike::absolute(k));
        const double a = *evaluate_with(csa_pricer(), trade, in_pair, {value})->price;
        const double b = *evaluate_with(csa_pricer(), trade, in_reverse, {value})->price;
        EXPECT_NEAR(a, b, 1e-9) << k;
        // Equality of the two prices alone would also hold if both read the same wrong volatility,
        // so one is tied to the closed form.
        EXPECT_NEAR(a, closed_form(true, k, vols[i]), 1e-8) << k;
    }
    // Stored both ways, the pair as asked wins.
    TestMarket both = market();
    // A volatility of 0.5 is far from 0.1, so reading this surface by mistake would show up
    // clearly in the price.
    both.surfaces.insert_or_assign(MarketIndex::fx_pair(usdeur),
                                   vol_surface(MarketIndex::fx_pair(usdeur), "REV", {{Period(1, TimeUnit::Years), 1.0, 0.5}}));
    const auto r = evaluate_with(csa_pricer(), option(), both, {value, risk}).value();
    EXPECT_NEAR(*r.price, closed_form(true, 1.12, 0.1), 1e-8);
}

TEST_F(FxOptions, RequestConversionAndRefusals) {
    using ER = ConstructedElementRequest;
    // Kept because the hand-built states below start from this same request.
    const auto request = *csa_pricer().market_data_request(option());
    EXPECT_EQ(*request.constructed_elements(),
              (std::vector<ER>{ER::discount_curve(eur_usd), ER::discount_curve(Kind::SOFR),
                               ER::volatility_surface(MarketIndex::fx_pair(eurusd))}));
    EXPECT_EQ(*request.fx(), (std::vector<FxRequest>{FxRequest{std::nullopt, Currency::USD, Currency::EUR},
                                                     FxRequest{std::nullopt, std::nullopt, Currency::USD}}));
    TestMarket m = market();
    // Without a policy no request is produced, so evaluation ends before any pricing.
    expect_error(evaluate_with(FxEuropeanOptionPricer(), option(), m, {value}),
                 "Invalid value error: Missing market-data request for FX option");
    // The data comes from a request made with a policy, so a pricer without one gets as far as
    // handle_value and its own check.
    auto state = FxEuropeanOptionState<TestMarketData>(m.handle_request(request).value(), E);
    EXPECT_EQ(FxEuropeanOptionPricer().handle_value(option(), state).error(),
              RVError::invalid_value("Discount policy required for FX option pricing"));
    // An answer without the pair's surface, and an option on an index that is no pair.
    auto bare = FxEuropeanOptionState<TestMarketData>(
        m.handle_request(MarketDataRequest(request).with_constructed_elements_request(
                             {ConstructedElementRequest::discount_curve(eur_usd),
                              ConstructedElementRequest::discount_curve(Kind::SOFR)}))
            .value(),
        E);
    // The answer holds both curves but no surface, so the lookup of the surface is what fails.
    EXPECT_EQ(csa_pricer().handle_value(option(), bare).error(),
              RVError::not_found("Volatility surface for FX pair EURUSD"));
    const FxEuropeanOptionTrade on_rates{FxEuropeanOption(Strike::absolute(1.1), "FXO3", Kind::SOFR, expiry,
                                                          OptionType::Call, DayCounter::Actual360, Currency::EUR,
                                                          Currency::USD),
                                         1.0, E, Side::LongReceive};
    // The state is complete here, so the refusal comes from the option's index and not from absent
    // data.
    EXPECT_EQ(csa_pricer().handle_value(on_rates, state).error(),
              RVError::invalid_value("Invalid Market Index for FXEuropeanOption"));
    // Expiry on E gives T = 0, the boundary case, which is refused rather than valued at its
    // payoff.
    const auto expired = FxEuropeanOptionTrade{FxEuropeanOption(Strike::absolute(1.1), "FXO2", MarketIndex::fx_pair(eurusd),
                                                                E, OptionType::Call, DayCounter::Actual360,
                                                                Currency::EUR, Currency::USD),
                                               1.0, E, Side::LongReceive};
    expect_error(evaluate_with(csa_pricer(), expired, m, {value}), "Invalid value error: time to expiry must be positive");
    // Replaces the surface in m with one quoted on delta. The pricer must refuse it, since reading
    // the strike 1.12 as a delta would give a meaningless volatility.
    m.surfaces.insert_or_assign(MarketIndex::fx_pair(eurusd),
                                vol_surface(MarketIndex::fx_pair(eurusd), "FXVOL", {{Period(1, TimeUnit::Years), 0.0, 0.2}},
                                            -1, 0.0, VolatilityType::Black, SmileType::Delta));
    expect_error(evaluate_with(csa_pricer(), option(), m, {value}),
                 "Invalid value error: Black option pricing requires a Black (lognormal) volatility surface on a Strike "
                 "smile, but the surface for FxPair(EURUSD) is Black on a Delta smile");
    // In another base currency; FairRate is skipped.
    TestMarket gbp = market();
    gbp.base = Currency::GBP;
    // The new store replaces the old one whole, so EUR/USD has to be given again beside GBP/USD.
    gbp.fx = FxStore::from_records({{Currency::EUR, Currency::USD, 1.10}, {Currency::GBP, Currency::USD, 1.25}}).value();
    const auto r = evaluate_with(csa_pricer(), option(), gbp, {value, Request::fair_rate(0)}).value();
    // 1.25 is USD per GBP, so the USD value is divided by it.
    EXPECT_NEAR(*r.price, closed_form(true, 1.12, 0.1) / 1.25, 1e-8);
    EXPECT_FALSE(r.fair_rate);
}

TEST_F(FxOptions, CallingOrder) {
    TestMarket m = market();
    testing::expect_calling_order(csa_pricer(), option(), m);
}

}  // namespace
}  // namespace ravelind
