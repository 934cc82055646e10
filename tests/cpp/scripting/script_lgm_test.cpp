// Scripts valued over the LGM market model: values against closed forms,
// the control variates' effect across independently scrambled seeds, and
// sensitivities against central differences.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "../models/model_support.hpp"
#include "models/lgm_market_model.hpp"
#include "script_support.hpp"

namespace ravelind {
namespace {

using namespace testing_support;
using model_test::curve_of;
using model_test::normal_cdf;
using model_test::pillar_dates;
using model_test::pillar_factors;
using model_test::reference;

const MarketIndex sofr_index = MarketIndex::Kind::SOFR;

// Pillar k is k years (of 365 days) after the reference date.
std::string year(int k) { return pillar_dates()[static_cast<std::size_t>(k)].to_string(); }
Date year_date(int k) { return pillar_dates()[static_cast<std::size_t>(k)]; }

// Hands pillar_factors a rate that does not depend on time, so element k of the result is the
// discount factor for year k, as factors[2] and factors[5] are used below.
std::vector<double> flat_factors(double rate) {
    return pillar_factors([rate](double) { return rate; });
}

struct ModelSetup {
    double sigma = 0.01;
    double lambda = 0.0;
    std::uint64_t paths = 256;
    std::uint64_t seed = 42;
};

// A USD model discounting on SOFR; the model points at the curve it holds,
// so the market stays where it was made.
struct LgmMarket {
    // Members are built in declaration order, so the curve exists before the rate model is given
    // it. The seed is a bare field assigned directly; the layout is rebuilt last so that it sees
    // both the path count and the seed.
    LgmMarket(const std::vector<double>& factors, const ModelSetup& s)
        : curve(curve_of<Dual>(factors)), model(Currency::USD, sofr_index, reference, DayCounter::Actual365) {
        model.rate_models.emplace(sofr_index,
                                  *LgmRateModel<Dual>::new_piecewise(Dual(s.lambda), {{0.0, Dual(s.sigma)}}, curve));
        model.currency_rate_indices.insert_or_assign(Currency::USD, sofr_index);
        model.set_n_paths(s.paths);
        model.seed = s.seed;
        model.rebuild_path_layout();
    }
    // A copied model would still point at the curve of the market it came from. Declaring this
    // also removes the implicit move constructor, so a market cannot be returned from a named
    // local.
    LgmMarket(const LgmMarket&) = delete;

    // Returns the model's own number, not a copy, so an adjoint read through it belongs to the
    // input the valuation used. The schedule has one entry, from time 0, which is why index 0 is
    // the whole volatility.
    const Dual& sigma() const { return model.rate_models.at(sofr_index).sigma_schedule[0].second; }
    const Dual& lambda() const { return model.rate_models.at(sofr_index).lambda; }

    // Has to stay above the model: it is then constructed first and destroyed last.
    DiscountTermStructure<Dual> curve;
    LgmMarketModel model;
};

ScriptEngine compile_at(const std::string& code, int event_year) {
    return compile({{code, year_date(event_year)}}, reference).value();
}

// Builds its own market on each call. The result name selects what the engine adjusts with
// controls; the variable is what is read back, so "v" can be read as a plain average with no
// result named. A failed valuation is recorded and gives NaN, which also fails the comparisons
// made with it.
double value_of(const ScriptEngine& engine, const std::vector<double>& factors, const ModelSetup& setup,
                std::optional<std::string> result, const std::string& variable = "v") {
    LgmMarket market(factors, setup);
    auto out = engine.evaluate(market.model, result);
    if (!out) {
        ADD_FAILURE() << out.error().to_string();
        return std::nan("");
    }
    return out->at(variable);
}

// The estimates of 32 independently scrambled seeds: their mean and the
// standard error of that mean.
struct SeedSpread {
    double mean = 0.0;
    double deviation = 0.0;
    double error() const { return deviation / std::sqrt(32.0); }
};

// Takes the setup by value because it overwrites the seed; whatever seed the caller put there is
// ignored.
SeedSpread over_seeds(const ScriptEngine& engine, const std::vector<double>& factors, ModelSetup setup,
                      std::optional<std::string> result) {
    std::vector<double> estimates;
    for (std::uint64_t seed = 1; seed <= 32; ++seed) {
        setup.seed = seed;
        estimates.push_back(value_of(engine, factors, setup, result));
    }
    SeedSpread s;
    s.mean = std::accumulate(estimates.begin(), estimates.end(), 0.0) / 32.0;
    // Holds the sum of squares until the root below. Dividing by 31, one less than the 32
    // estimates, allows for the mean being taken from the same estimates.
    for (double e : estimates) s.deviation += (e - s.mean) * (e - s.mean) / 31.0;
    s.deviation = std::sqrt(s.deviation);
    return s;
}

TEST(ScriptOverLgm, AFixedFlowIsTheDiscountedAmount) {
    const auto factors = flat_factors(0.03);
    const ScriptEngine engine = compile_at("v = 0; v pays 100 on \"" + year(5) + "\";", 2);
    const double expected = 100.0 * factors[5];
    EXPECT_NEAR(value_of(engine, factors, {.sigma = 0.0}, std::nullopt), expected, 1e-12 * expected);
    const SeedSpread plain = over_seeds(engine, factors, {}, std::nullopt);
    EXPECT_GT(plain.deviation, 0.0);
    EXPECT_LT(std::abs(plain.mean - expected), 3.0 * plain.error()) << plain.mean << " vs " << expected;
    // The bond control is the flow itself: the adjusted value is its expectation.
    for (std::uint64_t seed : {1, 7}) {
        ModelSetup setup;
        setup.seed = seed;
        EXPECT_NEAR(value_of(engine, factors, setup, "v"), expected, 1e-12 * expected);
    }
}

// E[max(P(S, T) - K, 0) / N(S)] for LGM without mean reversion: a call on a
// lognormal forward bond of volatility sigma (T - S) sqrt(S).
double zero_bond_call(double sigma, double s, double t, double ps, double pt, double strike) {
    // Needs sigma > 0 and t > s > 0, since vol divides in the next line. For sigma 0.01, expiry 2
    // and maturity 5 it is 0.01 × 3 × 1.4142 = 0.0424.
    const double vol = sigma * (t - s) * std::sqrt(s);
    const double d1 = std::log(pt / (strike * ps)) / vol + 0.5 * vol;
    return pt * normal_cdf(d1) - strike * ps * normal_cdf(d1 - vol);
}

TEST(ScriptOverLgm, ACallOnAZeroBondIsTheGaussianPrice) {
    const auto factors = flat_factors(0.03);
    // The strike goes into the script through std::to_string, which keeps six decimals; one with
    // more would make the script and the closed form price different options.
    const double strike = 0.91;
    const ScriptEngine engine =
        compile_at("c = max(Df(\"" + year(5) + "\") - " + std::to_string(strike) + ", 0); v = 0; v pays 100 * c;", 2);
    const double expected = 100.0 * zero_bond_call(0.01, 2.0, 5.0, factors[2], factors[5], strike);
    for (const std::optional<std::string>& result : {std::optional<std::string>(), std::optional<std::string>("v")}) {
        SCOPED_TRACE(result ? "with the controls" : "plain");
        const SeedSpread s = over_seeds(engine, factors, {}, result);
        EXPECT_LT(std::abs(s.mean - expected), 3.0 * s.error()) << s.mean << " vs " << expected << " ± " << s.error();
    }
}

TEST(ScriptOverLgm, ControlsCutTheSpreadOfFlowsTheyTrack) {
    const auto factors = flat_factors(0.03);
    const ScriptEngine engine = compile_at("v = 0; v pays 100 on \"" + year(5) + "\"; v pays 100 * RateIndex(\"SOFR\", \"" +
                                               year(2) + "\", \"" + year(3) + "\") on \"" + year(3) + "\";",
                                           2);
    const SeedSpread plain = over_seeds(engine, factors, {}, std::nullopt);
    const SeedSpread controlled = over_seeds(engine, factors, {}, "v");
    // A tenfold cut in deviation is what a hundredfold number of independent paths would bring.
    // The means are then compared on the plain error alone, since the controlled one is less than
    // a tenth of it.
    EXPECT_LT(controlled.deviation, plain.deviation / 10.0) << controlled.deviation << " vs " << plain.deviation;
    EXPECT_LT(std::abs(controlled.mean - plain.mean), 3.0 * plain.error());
}

class ScriptOverLgmAd : public TapeTest {};

// The inputs of one sensitivity check: a pillar, sigma, or lambda.
enum class Input { Pillar2, Pillar3, Pillar5, Pillar6, Sigma, Lambda };

struct Inputs {
    std::vector<double> factors;
    ModelSetup setup;

    // Works on a copy and leaves the base as it was; h may be negative, which gives the lower
    // point of a central difference.
    Inputs bumped(Input input, double h) const {
        Inputs out = *this;
        switch (input) {
            case Input::Pillar2: out.factors[2] += h; break;
            case Input::Pillar3: out.factors[3] += h; break;
            case Input::Pillar5: out.factors[5] += h; break;
            case Input::Pillar6: out.factors[6] += h; break;
            case Input::Sigma: out.setup.sigma += h; break;
            case Input::Lambda: out.setup.lambda += h; break;
        }
        return out;
    }
};

// Reads what the last valuation left on the market's own curve, sigma and lambda, so it needs the
// very market that was valued, with its pillars on the tape beforehand.
double adjoint_of(const LgmMarket& market, Input input) {
    const auto pillar = [&](std::size_t k) { return market.curve.discount_factors()[k].adjoint().value().val.val; };
    switch (input) {
        case Input::Pillar2: return pillar(2);
        case Input::Pillar3: return pillar(3);
        case Input::Pillar5: return pillar(5);
        case Input::Pillar6: return pillar(6);
        case Input::Sigma: return market.sigma().adjoint().value().val.val;
        case Input::Lambda: return market.lambda().adjoint().value().val.val;
    }
    return std::nan("");
}

// Runs parallel to input_names: an index found here picks the label there, and positions 0, 4 and
// 5 are used by number in the nonzero checks.
constexpr Input all_inputs[] = {Input::Pillar2, Input::Pillar3, Input::Pillar5, Input::Pillar6, Input::Sigma,
                                Input::Lambda};
const char* const input_names[] = {"pillar 2Y", "pillar 3Y", "pillar 5Y", "pillar 6Y", "sigma", "lambda"};

// A call expiring in 2Y on the 5Y bond, and a coupon on a 2Y-3Y forward.
const std::string ad_script = "c = max(Df(\"" + year(5) + "\") - 0.9, 0); v = 0; v pays 100 * c; v pays 100 * "
                              "RateIndex(\"SOFR\", \"" + year(2) + "\", \"" + year(3) + "\") on \"" + year(3) + "\";";

// Without controls (12 paths) the adjoints are the derivatives of the same
// paths' average; one valuation after another on the tape gives them again.
TEST_F(ScriptOverLgmAd, AdjointsAreCentralDifferencesOfTheSamePaths) {
    const ScriptEngine engine = compile_at(ad_script, 2);
    // A sloping curve and a nonzero lambda keep the inputs away from special values. Twelve paths
    // are too few for pilots, so naming "v" gives the same plain average that value_of takes with
    // no name.
    const Inputs base{pillar_factors([](double t) { return 0.02 + 0.002 * t; }), {.sigma = 0.01, .lambda = 0.03, .paths = 12}};
    LgmMarket market(base.factors, base.setup);
    market.curve.put_pillars_on_tape();
    ASSERT_TRUE(engine.evaluate(market.model, "v"));
    std::vector<double> first;
    for (Input input : all_inputs) first.push_back(adjoint_of(market, input));
    ASSERT_TRUE(engine.evaluate(market.model, "v"));
    for (std::size_t i = 0; i < std::size(all_inputs); ++i) EXPECT_EQ(adjoint_of(market, all_inputs[i]), first[i]);
    // Each valuation owns the adjoints: read them before the next one.
    for (std::size_t i = 0; i < std::size(all_inputs); ++i) {
        SCOPED_TRACE(input_names[i]);
        const double h = 1e-6;
        // Both runs keep the seed, so the path noise is common to them and cancels in the
        // difference.
        const Inputs up = base.bumped(all_inputs[i], h), down = base.bumped(all_inputs[i], -h);
        const double difference = (value_of(engine, up.factors, up.setup, std::nullopt) -
                                   value_of(engine, down.factors, down.setup, std::nullopt)) /
                                  (2 * h);
        EXPECT_NEAR(first[i], difference, 1e-6 * std::abs(difference) + 1e-9);
    }
    // Guards against both sides agreeing on zero, which would pass the loop above without testing
    // the option.
    EXPECT_NE(first[0], 0.0);
    EXPECT_NE(first[4], 0.0);
    EXPECT_NE(first[5], 0.0);
}

// The model set up for the script's dates and requests, as a valuation does.
void configure(const ScriptEngine& engine, MarketModel& model) {
    std::vector<Date> dates;
    for (const Event& e : engine.events.events) dates.push_back(e.date);
    model.set_evaluation_dates(dates);
    model.set_requests(engine.requests);
    model.set_request_dates({engine.request_dates.begin(), engine.request_dates.end()});
}

// The adjusted average y - β1 (x1 - E1) - β2 (x2 - E2), everything but β
// recomputed at the inputs, β that of the unbumped inputs.
struct FrozenBetaValue {
    const ScriptEngine& engine;
    ControlCoefficients betas;

    double at(const Inputs& inputs) const {
        LgmMarket market(inputs.factors, inputs.setup);
        // Path generation needs the model configured. value_of builds another market from the same
        // inputs, which has the same seed and so the same paths.
        configure(engine, market.model);
        const std::uint64_t n = inputs.setup.paths;
        const double plain = value_of(engine, inputs.factors, inputs.setup, std::nullopt);
        const ScriptControls expected = engine.control_expectations(market.model).value();
        const std::vector<Dual> numeraires = engine.event_numeraires(market.model).value();
        double x1 = 0.0, x2 = 0.0;
        for (std::uint64_t i = 0; i < n; ++i) {
            // Averages paths 0 to n - 1, those of the valuation itself, and not the pilots.
            const auto path = market.model.generate_path(i).value();
            const ScriptControls x = engine.path_controls(path, numeraires, market.model.uses_compact_dated_requests()).value();
            x1 += x.bond.value() / static_cast<double>(n);
            x2 += x.forward.value() / static_cast<double>(n);
        }
        // With a plain value of 10, a bond beta of 2, x1 = 0.95 and an expectation of 0.94, the
        // bond term takes off 0.02 and leaves 9.98.
        return plain - betas.bond * (x1 - expected.bond.value()) - betas.forward * (x2 - expected.forward.value());
    }
};

// Repeats the engine's pilot stage. The market must have been valued or configured first, since
// path generation relies on its dates and requests.
ControlCoefficients pilot_betas(const ScriptEngine& engine, LgmMarket& market) {
    const std::uint64_t n = market.model.n_paths();
    const std::vector<Dual> numeraires = engine.event_numeraires(market.model).value();
    std::vector<ControlSample> samples;
    // Pilots are numbered from n on and capped at 64: 20 valuation paths give pilots 20 to 39, 100
    // give 100 to 163.
    for (std::uint64_t j = 0; j < std::min<std::uint64_t>(n, 64); ++j) {
        const auto path = market.model.generate_path(n + j).value();
        const bool compact = market.model.uses_compact_dated_requests();
        const auto values = engine.evaluate_scenario(engine.scenario_from_path(path, numeraires, compact).value()).value();
        const ScriptControls x = engine.path_controls(path, numeraires, compact).value();
        samples.push_back({values.at("v").as_number().value(), x.bond.value(), x.forward.value()});
    }
    return estimate_control_betas(samples);
}

TEST_F(ScriptOverLgmAd, WithControlsTheAdjointsHoldTheCoefficientsFixed) {
    const ScriptEngine engine = compile_at(ad_script, 2);
    const Inputs base{pillar_factors([](double t) { return 0.02 + 0.002 * t; }), {.sigma = 0.01, .lambda = 0.03, .paths = 20}};
    LgmMarket market(base.factors, base.setup);
    market.curve.put_pillars_on_tape();
    auto out = engine.evaluate(market.model, "v");
    ASSERT_TRUE(out) << out.error().to_string();
    std::vector<double> adjoints;
    for (Input input : all_inputs) adjoints.push_back(adjoint_of(market, input));

    // The adjoints are already copied out; what follows needs values only, so nothing more is
    // recorded.
    stop_recording_fwd();
    const FrozenBetaValue frozen{engine, pilot_betas(engine, market)};
    // Ties the reference to the engine: only if both give the same value at the base do their
    // derivatives describe the same function.
    EXPECT_NEAR(out->at("v"), frozen.at(base), 1e-12 * std::abs(out->at("v")));
    for (std::size_t i = 0; i < std::size(all_inputs); ++i) {
        SCOPED_TRACE(input_names[i]);
        const double h = 1e-6;
        // The betas inside frozen stay put while the inputs move. Estimating them anew at each
        // bump would add their own sensitivity, which the adjoints leave out.
        const double difference =
            (frozen.at(base.bumped(all_inputs[i], h)) - frozen.at(base.bumped(all_inputs[i], -h))) / (2 * h);
        EXPECT_NEAR(adjoints[i], difference, 1e-6 * std::abs(difference) + 1e-9);
    }
}

}  // namespace
}  // namespace ravelind
