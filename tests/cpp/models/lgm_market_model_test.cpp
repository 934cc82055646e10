/*
 * Checks an LGM market model on small markets built in memory: its factor layout, its scheduling
 * of requests, the law of its simulated paths, its error values and its derivatives. Inputs feeds
 * TwoCurrencyMarket, the test sets requests, and generate_path returns responses indexed first by
 * date and then by request position. Expected values come from closed formulas, numerical
 * integrals, today's curves or a second run by another route. The derivative tests share a
 * recording tape, so order matters there: start recording, register inputs, run paths, sweep
 * backward, read the adjoints, then rewind.
 */
#include "models/lgm_market_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "model_support.hpp"

namespace ravelind {
namespace {

using namespace model_test;

const MarketIndex sofr = MarketIndex::Kind::SOFR;
const MarketIndex estr = MarketIndex::Kind::ESTR;
const MarketIndex sonia = MarketIndex::Kind::SONIA;
const MarketIndex eurusd = MarketIndex::fx_pair(*FxPair::make(Currency::EUR, Currency::USD));

// Callers set fields by designated initializers, which C++ accepts in declaration order, so a new
// or moved field must keep the order used in the tests below.
struct Inputs {
    double usd_rate = 0.04, eur_rate = 0.015;
    double sigma_d = 0.01, sigma_f = 0.008, lambda = 0.02, lambda_f = 0.02;
    // The spot test compares answers with the literal 1.1, so a new default for spot has to be
    // changed there too.
    double fx_vol = 0.12, rho = 0.9, spot = 1.1;
    int months = 12;
};

// Steps from the reference date for each m rather than from the previous date, so a shortened
// month cannot shift the dates after it. Zero months gives an empty list.
std::vector<Date> monthly(int months) {
    std::vector<Date> out;
    for (int m = 1; m <= months; ++m) out.push_back(*reference.advance(m, TimeUnit::Months));
    return out;
}

// USD (SOFR) domestic, EUR (ESTR) foreign with its FX factor; the model
// points at the curves and rate models it holds, so the market stays in place.
struct TwoCurrencyMarket {
    // The curves are flat: the lambda ignores its time argument and returns one rate. The
    // initializers rely on the members' declaration order, which has both curves ready before the
    // body hands them to the rate models.
    explicit TwoCurrencyMarket(const Inputs& in)
        : usd(curve_of<Dual>(pillar_factors([&](double) { return in.usd_rate; }))),
          eur(curve_of<Dual>(pillar_factors([&](double) { return in.eur_rate; }))),
          model(Currency::USD, sofr, reference, DayCounter::Actual365) {
        // The volatility schedule holds a single piece starting at time 0, which is why tests
        // reach sigma as sigma_schedule[0].second.
        model.rate_models.emplace(sofr, *LgmRateModel<Dual>::new_piecewise(Dual(in.lambda), {{0.0, Dual(in.sigma_d)}}, usd));
        model.rate_models.emplace(estr,
                                  *LgmRateModel<Dual>::new_piecewise(Dual(in.lambda_f), {{0.0, Dual(in.sigma_f)}}, eur));
        model.currency_rate_indices = {{Currency::USD, sofr}, {Currency::EUR, estr}};
        // Takes the addresses of the two rate models inside the map, so both must be in it by now.
        // Here rho goes in as a plain double while volatility and spot are Duals, so no derivative
        // to rho is tracked.
        model.fx_models.emplace(Currency::EUR, LgmFxModel{&model.rate_models.at(sofr), &model.rate_models.at(estr),
                                                          Dual(in.fx_vol), in.rho, Dual(in.spot)});
        model.spot_currencies = {{eurusd, Currency::EUR}};
        // The dates go in last, once the models and currency maps are filled. A test that edits
        // those maps afterwards calls rebuild_path_layout itself.
        model.set_evaluation_dates(monthly(in.months));
    }
    // Declaring the copy constructor, even as deleted, also suppresses the implicit move, so a
    // market is constructed where it will be used.
    TwoCurrencyMarket(const TwoCurrencyMarket&) = delete;

    // Fresh tape inputs for every differentiable input of the market.
    void inputs_on_tape() {
        // Run this before anything is computed from the market: a result recorded earlier is not
        // linked to the new inputs, and its backward sweep would not reach them.
        usd.put_pillars_on_tape();
        eur.put_pillars_on_tape();
        model.rate_models.at(sofr).sigma_schedule[0].second.put_on_tape();
        model.fx_models.at(Currency::EUR).initial_spot.put_on_tape();
    }

    // Both curves are declared before the model, so they are built before it and destroyed after
    // it, and the model's references to them hold for its whole life.
    DiscountTermStructure<Dual> usd, eur;
    LgmMarketModel model;
};

// Asks for the value of one unit of c in domestic money. In a USD model, USD itself is answered
// with 1.0.
SimulationRequest fx_request(Currency c) {
    SimulationRequest r;
    r.fx = FxRequest{std::nullopt, std::nullopt, c};
    return r;
}

// The positions matter, since tests index responses by them: 0 is the EUR FX rate, 1 the ESTR
// discount factor to last, 2 the SOFR forward fixing at last and ending three months later.
// Callers often pass a date before their final one, so later dates look at a maturity already
// past.
std::vector<SimulationRequest> three_requests(const Date& last) {
    SimulationRequest discount, forward;
    discount.discount = DiscountRequest{estr, last};
    forward.forward = ForwardRateRequest{sofr, last, std::nullopt, *last.advance(3, TimeUnit::Months)};
    return {fx_request(Currency::EUR), discount, forward};
}

// Covers a model's defaults first, then the layout that rebuild_path_layout derives from maps
// filled by hand.
TEST(LgmMarketModelLayout, FactorsInTheirOrder) {
    LgmMarketModel fresh(Currency::USD, sofr, reference, DayCounter::Actual365);
    EXPECT_EQ(fresh.n_paths(), 1000u);
    EXPECT_EQ(fresh.seed, 42u);
    EXPECT_FALSE(fresh.correlation);
    EXPECT_EQ(fresh.n_factors, 0u);
    EXPECT_TRUE(fresh.times.empty());

    const DiscountTermStructure<Dual> curve = curve_of<Dual>(pillar_factors([](double) { return 0.03; }));
    LgmMarketModel model(Currency::JPY, sofr, reference, DayCounter::Actual365);
    model.rate_models.emplace(sofr, *LgmRateModel<Dual>::new_piecewise(Dual(0.01), {{0.0, Dual(0.01)}}, curve));
    model.rebuild_path_layout();
    EXPECT_EQ(model.n_factors, 1u);
    // With no correlation set, the single factor gets the 1x1 identity as its Cholesky factor.
    EXPECT_EQ(model.cholesky_factor, (std::vector<std::vector<double>>{{1.0}}));
    // times starts with 0.0 for the reference date even without evaluation dates, so evaluation
    // date k sits at times[k + 1]. Later tests rely on this offset.
    EXPECT_EQ(model.times, std::vector<double>{0.0});
    EXPECT_TRUE(model.requests.empty());

    // Inserted as USD, EUR, GBP but expected as EUR, GBP, USD: the layout follows the sorted keys
    // and not the order of insertion. The domestic currency is JPY, so these three are all
    // foreign.
    for (Currency c : {Currency::USD, Currency::EUR, Currency::GBP}) {
        // Null rate model pointers are enough here, because the layout is derived from the keys
        // without following them.
        model.fx_models.emplace(c, LgmFxModel{nullptr, nullptr, Dual(0.1), 0.0, Dual(1.0)});
        // USD and EUR share ESTR on purpose. The layout lists that index once, after the domestic
        // SOFR, while a path over such a sharing is refused, as a later test shows.
        model.currency_rate_indices.emplace(c, c == Currency::GBP ? sonia : estr);
    }
    // Names compare by character code, so the capital B comes before a and b.
    for (const char* name : {"b", "B", "a"}) model.equity_models.emplace(name, LgmEquityModel{});
    model.rebuild_path_layout();
    EXPECT_EQ(model.fx_currencies, (std::vector<Currency>{Currency::EUR, Currency::GBP, Currency::USD}));
    EXPECT_EQ(model.equity_names, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(model.rate_indices, (std::vector<MarketIndex>{sofr, estr, sonia}));
    // Three distinct rate indices, three FX currencies and three equities give nine factors. By
    // the same count TwoCurrencyMarket has 2 + 1 + 0 = 3, the size of its normals and correlation
    // matrix.
    EXPECT_EQ(model.n_factors, 3u + 3u + 3u);
}

TEST(LgmMarketModelLayout, RequestsByDate) {
    TwoCurrencyMarket market(Inputs{.months = 3});
    LgmMarketModel& model = market.model;
    const std::vector<Date> dates = model.evaluation_dates;
    model.set_requests({fx_request(Currency::USD), fx_request(Currency::USD), fx_request(Currency::USD)});
    // Without request dates, each of the three requests is due on each evaluation date.
    for (std::size_t k = 0; k < dates.size(); ++k) EXPECT_EQ(model.requests_on(k), (std::vector<std::size_t>{0, 1, 2}));
    // Two entries for three requests do not match up, so the compact form stays off.
    model.set_request_dates({std::nullopt, dates[0]});
    EXPECT_FALSE(model.uses_compact_dated_requests());
    // One entry per request, where nullopt means every date. Request 0 is therefore due on all
    // three dates, request 1 on the first and request 2 on the second, which gives {0, 1}, {0, 2}
    // and {0}.
    model.set_request_dates({std::nullopt, dates[0], dates[1]});
    EXPECT_TRUE(model.uses_compact_dated_requests());
    for (std::size_t k = 0; k < dates.size(); ++k)
        EXPECT_EQ(model.requests_on(k), (std::vector<std::vector<std::size_t>>{{0, 1}, {0, 2}, {0}}[k]));
    // Setting the requests again, even to the same list, drops the dates and brings back the full
    // schedule.
    model.set_requests(model.requests);
    EXPECT_FALSE(model.uses_compact_dated_requests());
    EXPECT_EQ(model.requests_on(2), (std::vector<std::size_t>{0, 1, 2}));

    // Once an index has a driver, state_z reads the driver's state: the answer is the 0.25 stored
    // under SOFR, not the 9.0 stored under the term index itself.
    model.rate_drivers.emplace(MarketIndex::Kind::TermSOFR3m, sofr);
    model.state.factor_states[sofr][dates[0]] = 0.25;
    model.state.factor_states[MarketIndex::Kind::TermSOFR3m][dates[0]] = 9.0;
    EXPECT_EQ(model.state_z(MarketIndex::Kind::TermSOFR3m, dates[0]), 0.25);
    // A date with no stored state gives an empty result here, whereas the resolvers further down
    // take a missing rate state as 0.
    EXPECT_FALSE(model.state_z(sofr, dates[1]));
}

TEST(LgmMarketModelPaths, AntitheticPairsShareASobolPoint) {
    TwoCurrencyMarket market(Inputs{.months = 4});
    const LgmMarketModel& model = market.model;
    // Room for three normals: two rate factors and one FX factor.
    std::vector<double> up(3), down(3), next(3), block(3);
    for (std::size_t step = 0; step < 4; ++step) {
        model.step_normals(step, 0, 0, 1.0, up);
        model.step_normals(step, 0, 0, -1.0, down);
        model.step_normals(step, 1, 0, 1.0, next);
        model.step_normals(step, 0, 1, 1.0, block);
        for (std::size_t f = 0; f < 3; ++f) {
            // Exact equality is right because the mirrored draw is the same number with its sign
            // flipped, which rounds nothing.
            EXPECT_EQ(down[f], -up[f]);
            EXPECT_NE(next[f], up[f]);
            EXPECT_NE(block[f], up[f]);
        }
    }
    std::vector<SimulationRequest> requests = three_requests(model.evaluation_dates.back());
    // Start and end are both moved to the fixing date, which makes this an instantaneous forward.
    // A forward over a real period is a ratio of bonds, exponential in the factor, and the two
    // mirrored paths would not average to its value at zero.
    requests[2].forward->start = requests[2].forward->end = requests[2].forward->fixing_date;
    market.model.set_requests(requests);
    // Paths 0 and 1 are the two signs of one point, and path 2 begins the next pair.
    const auto p0 = *market.model.generate_path(0), p1 = *market.model.generate_path(1);
    const auto p2 = *market.model.generate_path(2), p2_again = *market.model.generate_path(2);
    // The forward rate is linear in the domestic factor: the mirrored paths straddle x = 0.
    const double at_zero = market.model.resolve_forward_rate_request(model.evaluation_dates.back(),
                                                                     *model.requests[2].forward)->value();
    // If the factor ends at x on one path it ends at -x on the other, since the domestic factor
    // has no drift, so the two forwards add up to twice the forward at x = 0.
    EXPECT_NEAR(p0[3][2].forward_rate->value() + p1[3][2].forward_rate->value(), 2 * at_zero, 1e-14);
    EXPECT_NE(p2[3][2].forward_rate->value(), p0[3][2].forward_rate->value());
    // A path depends on its number alone, so generating it again must return the same bits.
    EXPECT_EQ(p2[3][0].fx_rate->value(), p2_again[3][0].fx_rate->value());
    // Path 131072 belongs to pair 65536, or 2 to the 16th. If the pair number were cut to 16 bits
    // it would wrap to 0 and repeat path 0.
    const auto p131072 = *market.model.generate_path(131072);
    EXPECT_NE(p131072[3][0].fx_rate->value(), p0[3][0].fx_rate->value());
}

TEST(LgmMarketModelPaths, ResponsesAtEachDate) {
    TwoCurrencyMarket market(Inputs{.months = 2});
    LgmMarketModel& model = market.model;
    const std::vector<Date> dates = model.evaluation_dates;
    SimulationRequest expired = fx_request(Currency::EUR);
    // The horizon is exclusive: at dates[0] itself this request is already unanswered, without FX
    // rate or numeraire.
    expired.horizon_date = dates[0];
    SimulationRequest past;
    // The maturity lies before each evaluation date, and a path answers such a discount factor
    // with 1.0.
    past.discount = DiscountRequest{sofr, reference};
    SimulationRequest unmodelled;
    // SONIA has no rate model here. The path still succeeds and leaves these fields empty, unlike
    // an FX request for an unmodelled currency, which fails the path.
    unmodelled.discount = DiscountRequest{sonia, dates[1]};
    unmodelled.forward = ForwardRateRequest{sonia, dates[1], std::nullopt, std::nullopt};
    SimulationRequest instantaneous;
    instantaneous.forward = ForwardRateRequest{sofr, dates[1], dates[1], dates[1]};
    model.set_requests({fx_request(Currency::USD), expired, past, unmodelled, instantaneous});
    const auto path = *model.generate_path(5);
    ASSERT_EQ(path.size(), 2u);
    const std::vector<SimulationResponse>& first = path[0];
    EXPECT_EQ(first[0].fx_rate->value(), 1.0);
    EXPECT_FALSE(first[0].fx_rate->has_node());
    EXPECT_FALSE(first[1].fx_rate || first[1].numeraire);
    EXPECT_EQ(first[2].discount_factor->value(), 1.0);
    EXPECT_FALSE(first[3].discount_factor || first[3].forward_rate);
    ASSERT_TRUE(first[0].numeraire);
    // The instantaneous forward at the observation date is the short rate:
    // its spread over the paths is that of the factor, e^(-lambda t) sqrt(zeta(t)).
    const double t = model.times[2];
    const LgmRateModel<Dual>& m = model.rate_models.at(sofr);
    // The forward at factor 0 is the mean of the distribution, because the factor has no drift and
    // the forward is linear in it. Deviations can thus be taken from it instead of from a sample
    // mean.
    const double centre = m.instantaneous_forward_rate(Dual(0.0), t, t)->value();
    double sum2 = 0;
    // Both paths of a pair give the same squared deviation, so 4096 paths hold 2048 distinct
    // draws. For independent draws the relative error of the standard deviation would be about 1 /
    // sqrt(2 * 2048) = 1.6%, which the 3% tolerance below covers.
    const std::size_t n = 4096;
    for (std::uint64_t p = 0; p < n; ++p) {
        const double r = model.generate_path(p)->at(1)[4].forward_rate->value() - centre;
        sum2 += r * r;
    }
    // The 0.02 is the default lambda of Inputs and has to change with it.
    const double expected = std::exp(-0.02 * t) * std::sqrt(m.zeta(t).value());
    EXPECT_NEAR(std::sqrt(sum2 / n), expected, 0.03 * expected);

    LgmMarketModel empty(Currency::USD, sofr, reference, DayCounter::Actual365);
    empty.rate_models.emplace(sofr, model.rate_models.at(sofr));
    empty.rebuild_path_layout();
    // A model without evaluation dates produces a successful path with no dates in it, not an
    // error.
    EXPECT_TRUE(empty.generate_path(0)->empty());
}

// A payment in a currency the model does not simulate cannot be valued as
// domestic money.
TEST(LgmMarketModelPaths, ForeignCurrencyWithoutFactorFails) {
    TwoCurrencyMarket market(Inputs{.months = 2});
    market.model.set_requests({fx_request(Currency::GBP)});
    // The error is returned for the whole path, so no partial responses reach the caller.
    EXPECT_EQ(market.model.generate_path(0).error(), RVError::not_found("No FX factor for GBP in the market model"));
}

TEST(LgmMarketModelPaths, InconsistentModelsFailTheirPaths) {
    // Each case changes one thing in a sound market and names the exact error expected. The size
    // case passes a 2x2 matrix to a model of 3 factors. The indefinite matrix has determinant 1 -
    // 3 * 0.81 - 2 * 0.729 = -2.888, and a positive semi-definite matrix cannot have a negative
    // one.
    const struct {
        const char* name;
        std::function<void(LgmMarketModel&)> spoil;
        RVError error;
    } cases[] = {
        {"a currency on the domestic index",
         [](LgmMarketModel& m) { m.currency_rate_indices.insert_or_assign(Currency::EUR, sofr); },
         RVError::invalid_value("Rate index SOFR would be stepped twice: it models USD and EUR")},
        {"two currencies on one index",
         [](LgmMarketModel& m) {
             // GBP gets a copy of the EUR model so that the shared index is the sole thing wrong.
             // The message names EUR first, in the layout's currency order.
             m.fx_models.emplace(Currency::GBP, m.fx_models.at(Currency::EUR));
             m.currency_rate_indices.insert_or_assign(Currency::GBP, estr);
         },
         RVError::invalid_value("Rate index ESTR would be stepped twice: it models EUR and GBP")},
        {"a non-square correlation", [](LgmMarketModel& m) { m.correlation = {{1.0, 0.0}, {0.0, 1.0}}; },
         RVError::invalid_value("Factor correlation must be a square matrix of size 3")},
        {"an indefinite correlation",
         [](LgmMarketModel& m) { m.correlation = {{1.0, 0.9, 0.9}, {0.9, 1.0, -0.9}, {0.9, -0.9, 1.0}}; },
         RVError::invalid_value("Factor correlation is not positive semi-definite")},
        {"no rate model", [](LgmMarketModel& m) { m.rate_models.erase(estr); },
         RVError::not_found("Rate model for ESTR")},
        {"no rate index", [](LgmMarketModel& m) { m.currency_rate_indices.erase(Currency::EUR); },
         RVError::not_found("Rate index for currency EUR")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoCurrencyMarket market(Inputs{.months = 2});
        market.model.set_requests({fx_request(Currency::EUR)});
        c.spoil(market.model);
        // The maps were edited directly, so the layout must be rebuilt before use. The rebuild
        // itself reports nothing, and the error surfaces when a path is generated.
        market.model.rebuild_path_layout();
        EXPECT_EQ(market.model.generate_path(0).error(), c.error);
    }
}

TEST(LgmMarketModelPaths, SpotsAreObservedOnOrBeforeTheirDate) {
    TwoCurrencyMarket market(Inputs{.months = 3});
    LgmMarketModel& model = market.model;
    const std::vector<Date> dates = model.evaluation_dates;
    const MarketIndex spot_index = eurusd;
    // Builds a request for the EURUSD spot as observed on date d, whatever date the response
    // belongs to.
    auto spot_at = [&](const Date& d) {
        SimulationRequest r;
        r.spot = SpotRequest{spot_index, d};
        return r;
    };
    SimulationRequest fx = fx_request(Currency::EUR);
    // Request 0 is dated after the reference date but before the first evaluation date, request 1
    // on the second evaluation date and request 2 on the reference date. Request 3 supplies the
    // simulated FX rate to compare with.
    model.set_requests({spot_at(*dates[0].advance(-3, TimeUnit::Days)), spot_at(dates[1]), spot_at(reference), fx});
    const auto path = *model.generate_path(3);
    // Before the first evaluation date: the initial spot, at every date.
    EXPECT_EQ(path[2][0].spot->value(), 1.1);
    EXPECT_EQ(path[0][2].spot->value(), 1.1);
    // Dated at the second date: that date's state, also at earlier dates.
    EXPECT_EQ(path[0][1].spot->value(), path[1][3].fx_rate->value());
    // The answer at the first date equals a rate simulated for the second, so answering a date may
    // need states from later in the path.
    EXPECT_EQ(path[2][1].spot->value(), path[1][3].fx_rate->value());

    // One day before the reference date there is no spot to fall back on, so the path fails. The
    // dates in the message are tied to the shared reference date, 2025-01-15.
    model.set_requests({spot_at(*reference.advance(-1, TimeUnit::Days))});
    EXPECT_EQ(model.generate_path(0).error(),
              RVError::not_found("Spot FxPair(EURUSD) at 2025-01-14 is before the reference date 2025-01-15"));
}

TEST(LgmMarketModelResolution, StoredStates) {
    TwoCurrencyMarket market(Inputs{.months = 2});
    LgmMarketModel& model = market.model;
    const Date d = model.evaluation_dates[0], end = *d.advance(1, TimeUnit::Years);
    const double x = 0.004;
    // Writes the factor state by hand, so the resolvers can be checked against the rate model's
    // own formulas without simulating a path.
    model.state.factor_states[sofr][d] = x;
    const LgmRateModel<Dual>& m = model.rate_models.at(sofr);
    // The first date is 31 days after the reference and end is 365 days later, so t = 31/365, te =
    // 396/365 and the accrual te - t is one year.
    const double t = year_fraction(DayCounter::Actual365, reference, d), te = year_fraction(DayCounter::Actual365, reference, end);
    EXPECT_NEAR(model.resolve_discount_request(d, {sofr, end})->value(), m.P_discount(Dual(x), t, te)->value(), 1e-16);
    // Without a stored state, the state is 0; no shortcut to 1 before the date.
    const Dual before = *model.resolve_discount_request(end, {sofr, d});
    EXPECT_NEAR(before.value(), m.P_discount(Dual(0.0), te, t)->value(), 1e-16);
    // A discount factor seen from end back to the earlier d keeps its formula value here. The
    // shortcut to 1.0 for past maturities belongs to path generation, so the two routes differ for
    // such dates.
    EXPECT_NE(before.value(), 1.0);
    const ForwardRateRequest forward{sofr, d, d, end};
    const double p1 = m.P_discount(Dual(x), t, t)->value(), p2 = m.P_discount(Dual(x), t, te)->value();
    // The forward is the simple rate over the period: the ratio of the two bond prices less one,
    // divided by the accrual.
    EXPECT_NEAR(model.resolve_forward_rate_request(d, forward)->value(), (p1 / p2 - 1) / (te - t), 1e-15);

    EXPECT_EQ(model.resolve_discount_request(d, {sonia, end}).error(), RVError::not_found("Curve model for SONIA"));
    EXPECT_EQ(model.resolve_fx_request(d, {std::nullopt, std::nullopt, Currency::USD})->value(), 1.0);
    // A missing FX state is an error for a foreign currency, unlike a missing rate state, while
    // the domestic currency needs no state.
    EXPECT_EQ(model.resolve_fx_request(d, {std::nullopt, std::nullopt, Currency::EUR}).error(),
              RVError::not_found("FX state for EUR at 2025-02-15"));
    model.state.fx_states[Currency::EUR][d] = 1.2;
    EXPECT_EQ(model.resolve_spot_request(d, {eurusd, d})->value(), 1.2);
    EXPECT_EQ(model.resolve_spot_request(d, {sonia, d}).error(),
              RVError::not_implemented("Spot request not supported in LGM rate model"));

    SimulationRequest both;
    both.forward = ForwardRateRequest{sonia, d, std::nullopt, std::nullopt};
    both.path_dependent = PathDependentRequest{{d}, sofr};
    // Both parts of this request fail, and the error returned is the forward's, so the forward is
    // resolved before the path-dependent part. With the forward removed, the other error shows.
    EXPECT_EQ(model.resolve_request(d, both).error(), RVError::not_found("Curve model for SONIA"));
    both.forward.reset();
    EXPECT_EQ(model.resolve_request(d, both).error(),
              RVError::not_implemented("Path-dependent request not supported in LGM rate model"));
    SimulationRequest discount;
    discount.discount = DiscountRequest{sofr, end};
    const SimulationResponse response = *model.resolve_request(d, discount);
    // resolve_request succeeds on a discount request but fills in neither the discount factor nor
    // the numeraire. The discount value comes from resolve_discount_request.
    EXPECT_FALSE(response.discount_factor || response.numeraire);
}

// Rounds to whole days, so whole years are exact under Actual365 and others are not: 4 + 1/12
// years becomes 1490 days, or 4.0822 years. Tests therefore read the times back from the model.
Date years_after_reference(double years) { return *Date::try_from_days(reference.days() + std::lround(365 * years)); }

// Simpson's rule over [lo, hi], cut where a sigma changes so that each
// piece's integrand is smooth.
double simpson(const std::function<double(double)>& f, double lo, double hi, std::vector<double> cuts) {
    // Adding the end points to the cuts and sorting turns consecutive pairs into the pieces to
    // integrate.
    cuts.push_back(lo);
    cuts.push_back(hi);
    std::sort(cuts.begin(), cuts.end());
    double total = 0.0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        // A cut outside the range is clamped to an end and leaves a piece of zero length, which is
        // skipped. For a range from 0 to 10 with a cut at 4, the pieces are [0, 4] and [4, 10].
        const double a = std::clamp(cuts[i], lo, hi), b = std::clamp(cuts[i + 1], lo, hi);
        if (!(b > a)) continue;
        // Simpson's rule needs an even number of intervals.
        const int n = 4000;
        const double h = (b - a) / n;
        for (int j = 0; j <= n; ++j) {
            // Samples stay just inside the piece. At a jump of sigma the end points would
            // otherwise take the value from the neighbouring piece.
            const double s = std::clamp(a + j * h, a + 1e-12, b - 1e-12);
            total += (j == 0 || j == n ? 1.0 : j % 2 ? 4.0 : 2.0) * h / 3 * f(s);
        }
    }
    return total;
}

// The law of a step is the exact covariance of the factors' moves over it:
// the rate factors', each with its alpha, and that of log(X N_f / N_d),
// with -H_d alpha_d, H_f alpha_f and the FX volatility on the three motions;
// the foreign factor drifts by its drift under the domestic measure
// integrated over the step.
TEST(LgmMarketModelPaths, StepLawIsTheExactLawOfTheStep) {
    const double ld = 0.03, lf = 0.08, vol = 0.12;
    // Rows run in factor order: domestic rate, foreign rate, FX. The drift check passes the same
    // numbers, -0.2 for foreign rate against FX and 0.5 for the two rates.
    const std::vector<std::vector<double>> rho{{1.0, 0.5, 0.3}, {0.5, 1.0, -0.2}, {0.3, -0.2, 1.0}};
    // step counts from 0 and spans times[step] to times[step + 1], so step 1 of the second case
    // runs from year 1 to year 10 and crosses the change of sigma at year 4.
    const struct Case {
        const char* name;
        std::vector<double> years;
        std::size_t step;
    } cases[] = {
        {"one ten-year step", {10.0}, 0},
        {"a nine-year step over a change of sigma", {1.0, 10.0}, 1},
        {"a month", {4.0, 4.0 + 1.0 / 12}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoCurrencyMarket market(Inputs{.sigma_f = 0.008, .lambda = ld, .lambda_f = lf, .fx_vol = vol});
        LgmMarketModel& model = market.model;
        model.rate_models.at(sofr).sigma_schedule = {{0.0, Dual(0.01)}, {4.0, Dual(0.015)}};
        // The full matrix takes over from the single rho in Inputs, which is 0.9 here: the
        // expected covariances below use the matrix entries alone.
        model.correlation = rho;
        std::vector<Date> dates;
        for (double y : c.years) dates.push_back(years_after_reference(y));
        model.set_evaluation_dates(dates);
        const double t0 = model.times[c.step], t1 = model.times[c.step + 1];

        // These lambdas restate the model independently: alpha is sigma times e^(lambda s), and H
        // is (1 - e^(-lambda s)) / lambda. With lambda 0.03 and s = 10, H is about 8.64.
        auto sigma_d = [](double s) { return s < 4.0 ? 0.01 : 0.015; };
        auto alpha_d = [&](double s) { return sigma_d(s) * std::exp(ld * s); };
        auto alpha_f = [&](double s) { return 0.008 * std::exp(lf * s); };
        auto h_alpha_d = [&](double s) { return (1 - std::exp(-ld * s)) / ld * alpha_d(s); };
        auto h_alpha_f = [&](double s) { return (1 - std::exp(-lf * s)) / lf * alpha_f(s); };
        auto loading = [&](std::size_t a, double s) -> std::array<double, 3> {
            if (a == 0) return {alpha_d(s), 0.0, 0.0};
            if (a == 1) return {0.0, alpha_f(s), 0.0};
            return {-h_alpha_d(s), h_alpha_f(s), vol};
        };
        const LgmStepLaw law = *model.step_law(c.step);
        ASSERT_EQ(law.cholesky.size(), 6u);
        // The Cholesky factor is a packed lower triangle, stored row by row: 3 * 4 / 2 = 6
        // entries, with entry (2, 1) at index 2 * 3 / 2 + 1 = 4.
        auto l = [&](std::size_t a, std::size_t b) { return law.cholesky[a * (a + 1) / 2 + b].value(); };
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b <= a; ++b) {
                const double expected = simpson(
                    [&](double s) {
                        const auto u = loading(a, s), v = loading(b, s);
                        double sum = 0.0;
                        for (std::size_t i = 0; i < 3; ++i)
                            for (std::size_t j = 0; j < 3; ++j) sum += rho[i][j] * u[i] * v[j];
                        return sum;
                    },
                    t0, t1, {4.0});
                // Rebuilds the covariance entry from L times its transpose. Since b is not above
                // a, terms beyond g = b are zero and the sum can stop there.
                double got = 0.0;
                for (std::size_t g = 0; g <= b; ++g) got += l(a, g) * l(b, g);
                EXPECT_NEAR(got, expected, 1e-9 * std::abs(expected)) << a << " " << b;
            }
        const LgmRateModel<Dual>& domestic = model.rate_models.at(sofr);
        const LgmRateModel<Dual>& foreign = model.rate_models.at(estr);
        const double drift = simpson(
            [&](double s) { return foreign.gamma_under_domestic_measure(domestic, s, vol, -0.2, 0.5).value(); }, t0,
            t1, {4.0});
        EXPECT_NEAR(law.drift[1].value(), drift, 1e-9 * std::abs(drift));
        // The domestic factor has no drift under its own measure, which the mirrored paths rely
        // on, so the comparison is exact.
        EXPECT_EQ(law.drift[0].value(), 0.0);
    }
}

// Plain averages over the paths reprice the curves of both currencies at
// any spacing of the dates: domestic bonds, and foreign bonds and FX
// forwards held in domestic money, each deflated by the numeraire.
TEST(LgmMarketModelPaths, BondsAndFxForwardsRepriceAtAnySpacing) {
    const struct Case {
        const char* name;
        Inputs in;
        std::vector<double> years;
    } cases[] = {
        {"one ten-year step", {.sigma_d = 0.02, .sigma_f = 0.015, .lambda = 0.03, .lambda_f = 0.03}, {10.0}},
        {"one ten-year step, strong mean reversion",
         {.sigma_d = 0.02, .sigma_f = 0.015, .lambda = 0.1, .lambda_f = 0.05, .rho = -0.4},
         {10.0}},
        {"yearly steps",
         {.sigma_d = 0.02, .sigma_f = 0.015, .lambda = 0.1, .lambda_f = 0.05},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"monthly, then nine years", {.sigma_d = 0.02, .sigma_f = 0.015, .lambda = 0.05, .lambda_f = 0.1, .rho = 0.9},
         {1.0 / 12, 2.0 / 12, 3.0 / 12, 0.5, 1.0, 10.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoCurrencyMarket market(c.in);
        LgmMarketModel& model = market.model;
        std::vector<Date> dates;
        for (double y : c.years) dates.push_back(years_after_reference(y));
        model.set_evaluation_dates(dates);
        // The bonds mature five years after the last simulated date, so their simulated prices
        // still depend on the rate factors there.
        const Date last = dates.back(), later = years_after_reference(c.years.back() + 5);
        SimulationRequest foreign_bond = fx_request(Currency::EUR), domestic_bond;
        foreign_bond.discount = DiscountRequest{estr, later};
        domestic_bond.discount = DiscountRequest{sofr, later};
        model.set_requests({foreign_bond, domestic_bond});
        // Both requests are dated at the last date, so path.back() holds the answers and earlier
        // dates are simulated without being asked for prices.
        model.set_request_dates({last, last});
        model.prepare_step_laws();

        const std::size_t pairs = 4096;
        std::array<double, 4> sum{}, sum2{};
        // Steps by two, because paths p and p + 1 mirror each other. They are averaged into one
        // sample first: counted as independent draws they would give a wrong standard error.
        for (std::uint64_t p = 0; p < 2 * pairs; p += 2) {
            std::array<double, 4> pair{};
            for (std::uint64_t q : {p, p + 1}) {
                const auto path = *model.generate_path(q);
                const SimulationResponse &f = path.back()[0], &d = path.back()[1];
                const double n = f.numeraire->value(), x = f.fx_rate->value();
                // Payoffs in domestic money over the numeraire: one unit of foreign money, the
                // foreign bond converted at the simulated rate, the domestic bond, and one unit of
                // domestic money.
                const std::array<double, 4> y{x / n, x * f.discount_factor->value() / n,
                                              d.discount_factor->value() / n, 1 / n};
                for (std::size_t i = 0; i < 4; ++i) pair[i] += y[i] / 2;
            }
            for (std::size_t i = 0; i < 4; ++i) {
                sum[i] += pair[i];
                sum2[i] += pair[i] * pair[i];
            }
        }
        const double t = model.times.back(), te = year_fraction(DayCounter::Actual365, reference, later);
        // The average of a deflated payoff must equal today's price. Foreign claims are therefore
        // the spot times the EUR curve, domestic ones the USD curve, at t for money paid on the
        // last date and at te for the bonds.
        const std::array<double, 4> expected{
            c.in.spot * market.eur.discount_factor_from_time(t)->value(),
            c.in.spot * market.eur.discount_factor_from_time(te)->value(),
            market.usd.discount_factor_from_time(te)->value(), market.usd.discount_factor_from_time(t)->value()};
        const char* names[] = {"FX forward", "foreign bond", "domestic bond", "numeraire"};
        for (std::size_t i = 0; i < 4; ++i) {
            // The variance is the mean square less the squared mean, and dividing it by the number
            // of pairs gives the squared error of the mean. Paths are fixed by their number, so
            // the outcome does not vary between runs.
            const double mean = sum[i] / pairs, se = std::sqrt((sum2[i] / pairs - mean * mean) / pairs);
            EXPECT_LT(std::abs(mean - expected[i]), 3 * se)
                << names[i] << ": mean " << mean << " expected " << expected[i] << " se " << se;
        }
    }
}

// Everything a path's responses depend on, summed with their numeraires.
double path_total(const std::vector<std::vector<SimulationResponse>>& path, Dual* total) {
    // Empty fields are skipped, so requests that are expired or not due add nothing.
    Dual sum;
    for (const auto& date : path)
        for (const SimulationResponse& r : date)
            for (const auto* field : {&r.discount_factor, &r.forward_rate, &r.fx_rate, &r.numeraire})
                if (*field) sum += **field;
    // Hands the recorded sum to callers that sweep backward from it. Callers that need just the
    // value pass nullptr.
    if (total != nullptr) *total = sum;
    return sum.value();
}

// Values and adjoints of paths first..last: the same on any thread, in any split.
struct PathResult {
    double value;
    std::vector<double> adjoints;
    // The defaulted comparison is exact on value and adjoints, so a result that depended on the
    // thread in its last digit would fail.
    friend bool operator==(const PathResult&, const PathResult&) = default;
};

// Records in the calling thread and builds its own market, so concurrent calls share no model. The
// range is half open: last is not run.
std::vector<PathResult> run_paths(std::uint64_t first, std::uint64_t last) {
    start_recording_fwd();
    TwoCurrencyMarket market(Inputs{.months = 6});
    market.model.set_requests(three_requests(market.model.evaluation_dates[3]));
    std::vector<PathResult> out;
    for (std::uint64_t p = first; p < last; ++p) {
        // The mark comes before the inputs are registered, so the sweep back to it reaches them
        // and the rewind removes them. Each path thus starts with new inputs and zero adjoints,
        // and its result does not depend on the paths before it.
        set_mark_fwd();
        market.inputs_on_tape();
        Dual total;
        const double value = path_total(*market.model.generate_path(p), &total);
        PathResult result{value, {}};
        if (total.backward_to_mark()) {
            // Adjoints are copied out as plain numbers here, since the rewind below discards the
            // nodes that hold them.
            for (const Dual& f : market.usd.discount_factors()) result.adjoints.push_back(f.adjoint()->val.val);
            for (const Dual& f : market.eur.discount_factors()) result.adjoints.push_back(f.adjoint()->val.val);
        }
        out.push_back(std::move(result));
        rewind_to_mark_fwd();
    }
    stop_recording_fwd();
    // Clears the tape for whatever runs next on this thread, which otherwise would start with
    // these nodes still on it.
    rewind_to_init_fwd();
    return out;
}

TEST(LgmMarketModelPaths, PathsDoNotDependOnTheirThread) {
    const std::uint64_t n = 4096;
    const std::vector<PathResult> alone = run_paths(0, n);
    std::vector<std::vector<PathResult>> chunks(4);
    std::vector<std::thread> threads;
    // c is captured by value because the loop goes on changing it. Each thread writes its own
    // element of a vector already at full size, and run_paths(1024, 2048), for example, fills
    // chunks[1].
    for (std::uint64_t c = 0; c < 4; ++c)
        threads.emplace_back([&, c] { chunks[c] = run_paths(c * n / 4, (c + 1) * n / 4); });
    for (std::thread& t : threads) t.join();
    std::vector<PathResult> split;
    for (const auto& chunk : chunks) split.insert(split.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(split.size(), alone.size());
    // Guards the comparison: if no sweep had run, both sides would hold empty adjoints and agree
    // without testing anything.
    EXPECT_FALSE(alone[0].adjoints.empty());
    for (std::size_t p = 0; p < n; ++p) ASSERT_EQ(split[p], alone[p]) << "path " << p;
}

// Laws prepared once, below the mark, step every path as laws recorded on
// the path do: the same values, and the same derivatives summed over paths.
TEST(LgmMarketModelPaths, PreparedStepLawsStepAlike) {
    const Inputs in{.sigma_d = 0.02, .lambda = 0.05, .months = 6};
    start_recording_fwd();
    TwoCurrencyMarket recorded(in), prepared(in);
    for (TwoCurrencyMarket* m : {&recorded, &prepared}) {
        m->model.set_requests(three_requests(m->model.evaluation_dates[4]));
        // Here the inputs are registered before the mark, so they survive the rewind after each
        // path and their adjoints add up over the paths.
        m->inputs_on_tape();
    }
    // Must come after the inputs are on the tape and before the mark. The laws then depend on
    // those inputs, and the rewinds leave them in place for the next path.
    prepared.model.prepare_step_laws();
    set_mark_fwd();
    for (std::uint64_t p = 0; p < 6; ++p) {
        SCOPED_TRACE(p);
        Dual a, b;
        const auto path_a = *recorded.model.generate_path(p), path_b = *prepared.model.generate_path(p);
        EXPECT_EQ(path_total(path_a, &a), path_total(path_b, &b));
        // Sweeps back to the mark and no further, leaving adjoints on the nodes below it for later
        // paths to add to.
        ASSERT_TRUE(a.backward_to_mark());
        ASSERT_TRUE(b.backward_to_mark());
        rewind_to_mark_fwd();
    }
    // Carries the summed adjoints from the mark down to the inputs in a single pass. Doing it
    // inside the loop would pass on the earlier paths' share again.
    propagate_mark_to_start_fwd();
    auto adjoints = [](const TwoCurrencyMarket& m) {
        return std::array<double, 3>{m.model.rate_models.at(sofr).sigma_schedule[0].second.adjoint()->val.val,
                                     m.model.fx_models.at(Currency::EUR).initial_spot.adjoint()->val.val,
                                     m.eur.discount_factors()[1].adjoint()->val.val};
    };
    const auto a = adjoints(recorded), b = adjoints(prepared);
    for (std::size_t i = 0; i < 3; ++i) {
        // Requires nonzero derivatives first, since two zeros would satisfy the comparison below
        // without showing anything.
        EXPECT_NE(a[i], 0.0) << i;
        EXPECT_NEAR(b[i], a[i], 1e-12 * std::abs(a[i])) << i;
    }
    stop_recording_fwd();
    rewind_to_init_fwd();
}

// Prepared path constants and a reused response list: the same answers, the
// same derivatives, each date handed over once and in order.
TEST(LgmMarketModelPaths, PreparedConstantsAndReusedStorageAnswerAlike) {
    const Inputs in{.months = 6};
    auto requests = [](const LgmMarketModel& model) {
        std::vector<SimulationRequest> out = three_requests(model.evaluation_dates[4]);
        SimulationRequest mixed;
        mixed.discount = DiscountRequest{sofr, model.evaluation_dates[5]};
        mixed.forward = ForwardRateRequest{estr, model.evaluation_dates[1], model.evaluation_dates[1],
                                           model.evaluation_dates[3]};
        mixed.fx = FxRequest{std::nullopt, std::nullopt, Currency::EUR};
        // From the fourth date on this request has no answer, so the reused list must have its old
        // values cleared there, not merely overwritten.
        mixed.horizon_date = model.evaluation_dates[3];
        out.push_back(mixed);
        return out;
    };
    start_recording_fwd();
    TwoCurrencyMarket plain(in), prepared(in);
    plain.model.set_requests(requests(plain.model));
    prepared.model.set_requests(requests(prepared.model));
    plain.inputs_on_tape();
    prepared.inputs_on_tape();
    // As with the step laws, the constants are prepared between registering the inputs and setting
    // the mark, so that they outlive each rewind and still lead back to the inputs.
    prepared.model.prepare_path_constants();
    set_mark_fwd();
    // A list left over from other answers: every part of it is stale.
    SimulationResponse stale;
    for (auto part : {&SimulationResponse::discount_factor, &SimulationResponse::forward_rate,
                      &SimulationResponse::fx_rate, &SimulationResponse::spot, &SimulationResponse::path_dependent,
                      &SimulationResponse::numeraire})
        stale.*part = Dual(42.0);
    // Nine stale answers per date against four requests: the list has to shrink as well as be
    // refilled.
    PathAnswers reused{std::vector<std::vector<SimulationResponse>>(6, std::vector<SimulationResponse>(9, stale))};
    for (std::uint64_t p = 0; p < 5; ++p) {
        SCOPED_TRACE(p);
        const auto expected = *plain.model.generate_path(p);
        std::vector<std::size_t> seen;
        // The callback receives the index of each finished date. An empty Result lets the path go
        // on, and an error stops it.
        ASSERT_TRUE(prepared.model.generate_path_into(p, reused, [&](std::size_t k) -> Result<void> {
            seen.push_back(k);
            return {};
        }));
        EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
        ASSERT_EQ(reused.by_date.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k)
            for (std::size_t i = 0; i < expected[k].size(); ++i) {
                const SimulationResponse &a = expected[k][i], &b = reused.by_date[k][i];
                ASSERT_EQ(reused.by_date[k].size(), expected[k].size());
                for (auto part : {&SimulationResponse::discount_factor, &SimulationResponse::forward_rate,
                                  &SimulationResponse::fx_rate, &SimulationResponse::spot,
                                  &SimulationResponse::path_dependent, &SimulationResponse::numeraire}) {
                    // Checks presence before value, which catches a leftover 42 in a field that
                    // should now be empty.
                    ASSERT_EQ((a.*part).has_value(), (b.*part).has_value()) << k << " " << i;
                    if ((a.*part)) {
                        EXPECT_NEAR((b.*part)->value(), (a.*part)->value(), 1e-14) << k << " " << i;
                    }
                }
            }
        // One answer's derivatives, summed over the paths both ways.
        ASSERT_TRUE(expected[3][1].discount_factor->backward_to_mark());
        // Sweeps the ESTR discount factor at the fourth date in both markets, so the sums compared
        // after the loop cover the same five answers.
        ASSERT_TRUE(reused.by_date[3][1].discount_factor->backward_to_mark());
        rewind_to_mark_fwd();
    }
    // The prefix once, as a chunk sweeps it after its last path.
    propagate_mark_to_start_fwd();
    auto sigma = [](const TwoCurrencyMarket& m) {
        return m.model.rate_models.at(estr).sigma_schedule[0].second.adjoint()->val.val;
    };
    auto curve = [](const TwoCurrencyMarket& m) { return m.eur.discount_factors()[1].adjoint()->val.val; };
    EXPECT_NE(sigma(plain), 0.0);
    EXPECT_NEAR(sigma(prepared), sigma(plain), 1e-12 * std::abs(sigma(plain)));
    EXPECT_NEAR(curve(prepared), curve(plain), 1e-12 * std::abs(curve(plain)));
    // An error of the date's consumer ends the path.
    const auto stopped = prepared.model.generate_path_into(
        0, reused, [](std::size_t k) -> Result<void> {
            if (k == 2) return Unexpected(RVError::evaluation("enough"));
            return {};
        });
    // The consumer's own error comes back unchanged from generate_path_into.
    EXPECT_EQ(stopped.error(), RVError::evaluation("enough"));
    stop_recording_fwd();
    rewind_to_init_fwd();
}

// Adjoints of the responses of a few fixed paths against central differences
// of plain revaluations.
TEST(LgmMarketModelPaths, SensitivitiesMatchCentralDifferences) {
    // Builds a new market for each set of inputs, so that a bump also passes through the curves
    // and everything derived from them.
    auto total_of = [](const Inputs& in) {
        TwoCurrencyMarket market(in);
        market.model.set_requests(three_requests(market.model.evaluation_dates[4]));
        double v = 0;
        for (std::uint64_t p = 0; p < 4; ++p) v += path_total(*market.model.generate_path(p), nullptr);
        return v;
    };
    const Inputs base{.months = 6};
    start_recording_fwd();
    // The mark is set before the market is built, so the inputs lie above it and one sweep back to
    // the mark reaches them.
    set_mark_fwd();
    TwoCurrencyMarket market(base);
    market.model.set_requests(three_requests(market.model.evaluation_dates[4]));
    market.inputs_on_tape();
    Dual total;
    double value = 0;
    for (std::uint64_t p = 0; p < 4; ++p) {
        Dual path;
        value += path_total(*market.model.generate_path(p), &path);
        // The four paths are summed into one Dual and swept once, so nothing is rewound between
        // them.
        total += path;
    }
    ASSERT_TRUE(total.backward_to_mark());
    EXPECT_NEAR(value, total_of(base), 1e-12);
    const double spot_adjoint = market.model.fx_models.at(Currency::EUR).initial_spot.adjoint()->val.val;
    const double sigma_adjoint = market.model.rate_models.at(sofr).sigma_schedule[0].second.adjoint()->val.val;
    // A parallel shift of a zero rate moves every pillar factor of its curve.
    auto rate_adjoint = [](const DiscountTermStructure<Dual>& curve) {
        // Applies the chain rule to a flat curve, whose factor at year y is e^(-r y) with
        // derivative -y times the factor. At 4% and two years the factor is 0.923 and its weight
        // -1.846. Year 0 is left out, as its factor does not move with the rate.
        double sum = 0;
        const auto& factors = curve.discount_factors();
        for (std::size_t y = 1; y < factors.size(); ++y)
            sum += factors[y].adjoint()->val.val * -double(y) * factors[y].value();
        return sum;
    };
    const double usd_adjoint = rate_adjoint(market.usd), eur_adjoint = rate_adjoint(market.eur);
    // Recording ends after the last adjoint has been read and before the bumped runs, which need
    // values alone.
    stop_recording_fwd();
    rewind_to_init_fwd();

    // Reprices with the input moved up and down by h and divides by 2h, which cancels the
    // even-order error terms. The paths are the same in both runs, so sampling noise does not
    // enter the difference.
    auto central = [&](auto bump, double h) {
        Inputs up = base, down = base;
        bump(up, h);
        bump(down, -h);
        return (total_of(up) - total_of(down)) / (2 * h);
    };
    EXPECT_NEAR(spot_adjoint, central([](Inputs& in, double d) { in.spot += d; }, 1e-6), 1e-6);
    EXPECT_NEAR(sigma_adjoint, central([](Inputs& in, double d) { in.sigma_d += d; }, 1e-6), 1e-5);
    // Larger rate bumps: the curve's instantaneous forward is a difference quotient over 1e-6 years.
    EXPECT_NEAR(usd_adjoint, central([](Inputs& in, double d) { in.usd_rate += d; }, 1e-4), 1e-5);
    EXPECT_NEAR(eur_adjoint, central([](Inputs& in, double d) { in.eur_rate += d; }, 1e-4), 1e-5);
}

}  // namespace
}  // namespace ravelind
