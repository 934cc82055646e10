// The equity option pricer against the Black formula written out here: the
// spot of the evaluation date, the dividend curve when one is supplied (factor
// 1 otherwise), the smile key of the strike, the side, parity, the risks
// against bumped inputs and the refusals.

#include <gtest/gtest.h>

#include <cmath>

#include "../core/calling_order.hpp"
#include "pricer_support.hpp"
#include "pricers/equity/black_european_option_pricer.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;

const Request value = Request::of(Request::Kind::Value);
const Request risk = Request::of(Request::Kind::Sensitivities);
const MarketIndex abc = MarketIndex::equity("ABC");
// 365 days after E, so T is 1 on Actual365 and 365 / 360 on Actual360.
const Date expiry = d(2026, 1, 15);

// The indices and h describe additive node bumps, -1 for none, whereas spot replaces the stored
// price outright. A bumped spot is therefore written in full, as 100.0 + 1e-4.
struct Bumps {
    int sofr = -1, dividend = -1, vol = -1;
    double h = 0.0;
    double spot = 100.0;
};

// SOFR 0.96 at expiry, dividends 0.98 when supplied, a flat 25% surface.
TestMarket market(bool with_dividends, Bumps b = {}, std::vector<VolNode> nodes = {{Period(1, TimeUnit::Years), 100.0, 0.25}}) {
    TestMarket m;
    // The ABC curve's 0.95 at expiry enters no expected price: under the SOFR policy both the
    // forward and the discounting use 0.96, so reading the wrong curve would show.
    m.curves.insert_or_assign(abc, dated_curve(abc, "ABC", {{expiry, 0.95}, {d(2027, 1, 15), 0.9}}));
    m.curves.insert_or_assign(Kind::SOFR,
                              dated_curve(Kind::SOFR, "SOFR", {{expiry, 0.96}, {d(2027, 1, 15), 0.92}}, b.sofr, b.h));
    // Without dividends the map has no entry for ABC, which is the case where the pricer takes a
    // dividend factor of 1.
    if (with_dividends)
        m.dividend_curves.insert_or_assign(abc, dated_curve<DividendCurveElement>(
                                                    abc, "DIV", {{expiry, 0.98}, {d(2027, 1, 15), 0.96}}, b.dividend, b.h));
    m.surfaces.insert_or_assign(abc, vol_surface(abc, "EQVOL", nodes, b.vol, b.h));
    // The spot reaches the pricer as the index's fixing on E.
    m.fixings[abc][E] = b.spot;
    return m;
}

// Ten units of an Actual365 option. Strike, type, side and trade date can be varied here; another
// day counter or expiry needs the trade built by hand.
EquityEuropeanOptionTrade option(Strike strike = Strike::absolute(102.0), OptionType type = OptionType::Call,
                                 Side side = Side::LongReceive, Date traded = E) {
    return EquityEuropeanOptionTrade{
        EquityEuropeanOption(strike, "EQO1", abc, expiry, type, DayCounter::Actual365, Currency::USD), 10.0, traded, side};
}

// The SOFR policy is what makes the fixed factor 0.96 in closed_form the right one for both the
// forward and the discounting.
BlackEuropeanOptionPricer csa_pricer() {
    BlackEuropeanOptionPricer pricer;
    pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(Kind::SOFR, Currency::USD));
    return pricer;
}

// Dd N s Black(S Q / Dd, K, σ, T), T in Actual365 years from E.
double closed_form(bool call, double strike, double volatility, double q, int side = 1) {
    // Without dividends the forward is 100 / 0.96 = 104.17, with them 98 / 0.96 = 102.08. The
    // strike argument is the resolved level, so callers pass forward or forward + 5 for Atm and
    // relative trades.
    const double forward = 100.0 * q / 0.96;
    return 0.96 * 10.0 * side * black(call, forward, strike, volatility, year_fraction(DayCounter::Actual365, E, expiry));
}

class EquityOptions : public ::testing::Test {
protected:
    // Runs after a fatal failure as well, so a test that stops early does not skip the rewind.
    void TearDown() override { rewind_to_init_fwd(); }
};

TEST_F(EquityOptions, AgainstTheClosedFormWithAndWithoutDividends) {
    for (const bool dividends : {false, true}) {
        SCOPED_TRACE(dividends ? "with a dividend curve" : "without one, factor 1");
        const double q = dividends ? 0.98 : 1.0;
        const double forward = 100.0 * q / 0.96;
        struct Case {
            const char* what;
            EquityEuropeanOptionTrade trade;
            double expected;
        };
        const Case cases[] = {
            {"call", option(), closed_form(true, 102.0, 0.25, q)},
            {"put", option(Strike::absolute(102.0), OptionType::Put), closed_form(false, 102.0, 0.25, q)},
            {"short put", option(Strike::absolute(102.0), OptionType::Put, Side::PayShort),
             closed_form(false, 102.0, 0.25, q, -1)},
            {"at the forward", option(Strike::atm()), closed_form(true, forward, 0.25, q)},
            {"forward plus 5", option(Strike::relative(5.0)), closed_form(true, forward + 5.0, 0.25, q)},
            {"traded before E, on another spot", option(Strike::absolute(102.0), OptionType::Call, Side::LongReceive,
                                                        d(2024, 6, 3)),
             closed_form(true, 102.0, 0.25, q)},
            // 365 days to expiry on its own Actual360.
            {"on Actual360",
             EquityEuropeanOptionTrade{EquityEuropeanOption(Strike::absolute(102.0), "EQO1", abc, expiry,
                                                            OptionType::Call, DayCounter::Actual360, Currency::USD),
                                       10.0, E, Side::LongReceive},
             0.96 * 10.0 * black(true, forward, 102.0, 0.25, 365.0 / 360.0)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            TestMarket m = market(dividends);
            // A second spot, on the trade date of the seasoned case. Using it in place of the 100
            // of E would put the forward at 80% of its value.
            m.fixings[abc][d(2024, 6, 3)] = 80.0;
            EXPECT_NEAR(*evaluate_with(csa_pricer(), c.trade, m, {value}).value().price, c.expected, 1e-10);
        }
        TestMarket m = market(dividends);
        const double call = *evaluate_with(csa_pricer(), option(), m, {value})->price;
        const double put = *evaluate_with(csa_pricer(), option(Strike::absolute(102.0), OptionType::Put), m, {value})->price;
        // The volatility drops out of the difference: 0.96 * 10 * (forward - 102) is 20.8 without
        // dividends and 0.8 with them.
        EXPECT_NEAR(call - put, 0.96 * 10.0 * (forward - 102.0), 1e-10);
    }
}

TEST_F(EquityOptions, TheSurfaceIsReadAtTheSmileKey) {
    // Nodes at 0 and at the forward: Atm reads key 0, Relative 5 key 5.
    const double forward = 100.0 / 0.96;
    // The last node tells the key from the resolved strike: reading Atm at the forward would give
    // 0.2 and not 0.3.
    const std::vector<VolNode> nodes{{Period(1, TimeUnit::Years), 0.0, 0.3},
                                     {Period(1, TimeUnit::Years), 5.0, 0.35},
                                     {Period(1, TimeUnit::Years), forward, 0.2}};
    TestMarket m = market(false, {}, nodes);
    EXPECT_NEAR(*evaluate_with(csa_pricer(), option(Strike::atm()), m, {value})->price,
                closed_form(true, forward, 0.3, 1.0), 1e-10);
    // Relative is an offset in price units here: the strike is 104.17 + 5 = 109.17, while the
    // surface is read at 5.
    EXPECT_NEAR(*evaluate_with(csa_pricer(), option(Strike::relative(5.0)), m, {value})->price,
                closed_form(true, forward + 5.0, 0.35, 1.0), 1e-10);
}

TEST_F(EquityOptions, RisksAgainstCentralDifferences) {
    for (const auto& trade : {option(), option(Strike::absolute(97.0), OptionType::Put, Side::PayShort)}) {
        TestMarket m = market(true);
        const auto r = evaluate_with(csa_pricer(), trade, m, {risk}).value();
        EXPECT_EQ(r.sensitivities->instrument_keys.front(), "EQ:ABC") << "the spot first";
        const auto price = [&](Bumps b) {
            TestMarket bumped = market(true, b);
            return *evaluate_with(csa_pricer(), trade, bumped, {value}).value().price;
        };
        // step is half the distance between up and down, so it has to match the bumps passed in.
        // The absolute 1e-7 covers risks near 0.
        const auto check = [&](const std::string& label, Bumps up, Bumps down, double step) {
            const double diff = (price(up) - price(down)) / (2 * step);
            EXPECT_NEAR(sensitivity(*r.sensitivities, label), diff, 1e-6 * std::abs(diff) + 1e-7) << label;
        };
        const double h = 1e-6;
        // The spot is near 100 and moves by 1e-4, while the factors and the volatility, all below
        // 1, move by 1e-6.
        check("EQ:ABC", {.spot = 100.0 + 1e-4}, {.spot = 100.0 - 1e-4}, 1e-4);
        check("SOFR-1", {.sofr = 1, .h = h}, {.sofr = 1, .h = -h}, h);
        check("DIV-1", {.dividend = 1, .h = h}, {.dividend = 1, .h = -h}, h);
        check("EQVOL-0", {.vol = 0, .h = h}, {.vol = 0, .h = -h}, h);
    }
}

TEST_F(EquityOptions, RequestAndRefusals) {
    using ER = ConstructedElementRequest;
    const auto request = csa_pricer().market_data_request(option(), E, true).value();
    // The order counts in this comparison. The dividend curve is asked for as optional, which lets
    // a market without one still price.
    EXPECT_EQ(*request.constructed_elements(),
              (std::vector<ER>{ER::discount_curve(abc), ER::optional_dividend_curve(abc), ER::volatility_surface(abc),
                               ER::discount_curve(Kind::SOFR)}));
    EXPECT_EQ(*request.fixings(), (std::vector<FixingRequest>{FixingRequest{abc, E}}));
    TestMarket m = market(false);
    // Expiring on E leaves T = 0, which is refused and not paid out at intrinsic value.
    const auto expired = EquityEuropeanOptionTrade{
        EquityEuropeanOption(Strike::absolute(100.0), "EQO2", abc, E, OptionType::Call, DayCounter::Actual365, Currency::USD),
        1.0, E, Side::LongReceive};
    expect_error(evaluate_with(csa_pricer(), expired, m, {value}), "Invalid value error: time to expiry must be positive");
    expect_error(evaluate_with(csa_pricer(), option(Strike::absolute(0.0)), m, {value}),
                 "Invalid value error: strike must be positive");
    // m keeps this Normal surface from here on, so the expiry and strike checks, meant for a Black
    // one, stand above.
    m.surfaces.insert_or_assign(abc, vol_surface(abc, "EQVOL", {{Period(1, TimeUnit::Years), 100.0, 0.01}}, -1, 0.0,
                                                 VolatilityType::Normal));
    expect_error(evaluate_with(csa_pricer(), option(), m, {value}),
                 "Invalid value error: Black option pricing requires a Black (lognormal) volatility surface on a Strike "
                 "smile, but the surface for EQ:ABC is Normal on a Strike smile");
    TestMarket no_spot = market(false);
    // Clearing the dates but keeping the ABC entry leads to the error about the date, not the one
    // about an unknown index.
    no_spot.fixings[abc].clear();
    expect_error(evaluate_with(csa_pricer(), option(), no_spot, {value}),
                 "Not found error: Fixings of index EQ:ABC for date 2025-01-15 not found in fixings data.");
    BlackEuropeanOptionPricer refusing;
    refusing.set_discount_policy(std::make_unique<FixedIncomeDiscountPolicy>(false));
    // This market has its curves, surface and spot, so the error below cannot come from a gap in
    // the data.
    TestMarket full = market(false);
    expect_error(evaluate_with(refusing, option(), full, {value}), "Invalid value error: Missing market data request");
    EXPECT_EQ(evaluate_with(csa_pricer(), option(), full, {Request::fair_rate(0)}).value(), EvaluationResults(E, "EQO1"));
}

TEST_F(EquityOptions, CallingOrder) {
    TestMarket m = market(true);
    // The market includes a dividend curve, so the optional request is answered too.
    testing::expect_calling_order(csa_pricer(), option(), m);
}

}  // namespace
}  // namespace ravelind
