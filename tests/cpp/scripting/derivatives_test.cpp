/*
 * Compares the derivatives that the tape gives for whole scripts with finite differences of the
 * same scripts. A script is compiled once, then priced repeatedly: market values become tape
 * leaves, the evaluator runs over the resulting scenario, and a backward pass from the result
 * variable fills the adjoints. Each pricing rewinds the shared tape and leaves recording on, so
 * results are carried out as plain doubles and the tests themselves switch recording off at the
 * end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "script_support.hpp"

namespace ravelind {
namespace {

using namespace testing_support;

// Responses whose every value is a tape leaf, one per request position.
std::vector<SimulationResponse> leaf_responses(const ScriptEngine& engine, const std::vector<double>& values,
                                               std::vector<Dual>& leaves) {
    // Values are matched to requests by position with no bounds check, so there must be at least
    // as many values as requests. Recording has to be on already, or the leaves would have no
    // adjoints to read.
    std::vector<SimulationResponse> out;
    leaves.clear();
    for (std::size_t i = 0; i < engine.requests.size(); ++i) {
        const SimulationRequest& r = engine.requests[i];
        SimulationResponse s;
        Dual leaf(values[i]);
        // This copy refers to the same tape entry as the one placed in the response, which is how
        // the caller later reads the adjoint of a value used deep inside the script.
        leaves.push_back(leaf);
        if (r.discount) s.discount_factor = leaf;
        if (r.forward) s.forward_rate = leaf;
        if (r.fx) s.fx_rate = leaf;
        if (r.spot) s.spot = leaf;
        out.push_back(s);
    }
    return out;
}

// After a successful pricing, adjoints holds one more entry than there are requests, the last
// being the numeraire's.
struct Priced {
    double value;
    std::vector<double> adjoints;
};

// The result variable and its adjoints to every market value; the numeraire
// of each event is a leaf too (its adjoint last).
Priced price(const ScriptEngine& engine, const std::vector<double>& values, double numeraire, bool smoothed,
             const std::string& result) {
    // Discards the entries of the previous pricing, so that repeated calls do not pile up on the
    // tape.
    rewind_to_init_fwd();
    start_recording_fwd();
    std::vector<Dual> leaves;
    auto scenario = engine.scenario_from_responses(leaf_responses(engine, values, leaves)).value();
    const Dual n(numeraire);
    // All events share one leaf, so its adjoint sums the effect of the numeraire over all of them.
    for (SimulationData& data : scenario) data.numeraire = n;
    EvaluatorSetup setup;
    setup.force = true;
    setup.smoothed = smoothed;
    const Outcome out = evaluate(engine, scenario, setup);
    EXPECT_TRUE(out.values) << out.error();
    // NaN makes a later closeness check fail instead of reading a result that does not exist.
    if (!out.values) return {std::nan(""), {}};
    const Dual& y = out.dual(result);
    EXPECT_TRUE(y.backward_to_mark());
    Priced p{y.value(), {}};
    for (const Dual& leaf : leaves) p.adjoints.push_back(leaf.adjoint().value().val.val);
    p.adjoints.push_back(n.adjoint().value().val.val);
    return p;
}

TEST(ScriptDerivatives, AdjointsMatchFiniteDifferences) {
    struct Case {
        std::string code;
        bool smoothed;
        std::vector<double> values;  // one per request, in layout order
    };
    // The first payment reaches four inputs at once: with the values below it is worth 0.97 * 1.1
    // * 101 / 1.02, about 105.65.
    const std::string pays = "v = 0; v pays 100 * Spot(\"ABC\") / 100 in \"EUR\"; v pays 3 on \"2030-06-30\";";
    // With s = 100.7 the fif argument is 0.7, inside its band from -2 to 2, so the two branches
    // mix with weights 0.675 and 0.325. There min takes the constant 100.5 and passes nothing to
    // s, while max takes s itself.
    const Case cases[] = {
        // payment with FX: discount, discount, fx, spot
        {pays, false, {0.97, 0.95, 1.1, 101.0}},
        {pays, true, {0.97, 0.95, 1.1, 101.0}},
        {"s = Spot(\"ABC\"); v = fif(s - 100, 2 * s, s * s / 100, 4) + min(s, 100.5) + max(s, 99, 98);", false, {100.7}},
        {"s = Spot(\"ABC\"); v = fif(s - 100, 2 * s, s * s / 100, 4) + min(s, 100.5) + max(s, 99, 98);", true, {100.7}},
        {"s = Spot(\"ABC\"); v = exp(s / 100) + ln(s) + pow(s / 100, 1.5) + s ** 0.5 - -s;", false, {101.3}},
        // Blended ifs. The smoothing width is a plain number (2 here, from
        // the larger side 100), so finite differences see the same band.
        {"s = Spot(\"ABC\"); k = Spot(\"K\"); v = 0; if s > 100 { v = (s - k) * Df(\"2031-01-01\"); } else { v = ln(k) - s / k; }",
         true, {0.93, 99.5, 98.0}},
        {"s = Spot(\"ABC\"); k = Spot(\"K\"); v = 1; if s > 100 and s == 100 { v = s * k; } else { v = s + k; }", true, {99.5, 98.0}},
        {"r = RateIndex(\"ESTR\", \"2030-01-01\", \"2030-07-01\"); m = [r, 2 * r, r * r].mean(); s = [r, 3 * r].std(); v = m + s;",
         false, {0.031, 0.99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.smoothed ? "smoothed: " : "exact: ") << c.code);
        auto engine = compile_one(c.code);
        ASSERT_TRUE(engine) << engine.error().to_string();
        ASSERT_EQ(engine->requests.size(), c.values.size());
        const double numeraire = 1.02;
        const Priced base = price(*engine, c.values, numeraire, c.smoothed, "v");
        ASSERT_EQ(base.adjoints.size(), c.values.size() + 1);
        // The bound is inclusive because the step after the last market value bumps the numeraire.
        for (std::size_t i = 0; i <= c.values.size(); ++i) {
            std::vector<double> up = c.values, down = c.values;
            double n_up = numeraire, n_down = numeraire;
            const double x = i < c.values.size() ? c.values[i] : numeraire;
            // The step scales with large inputs, about 1e-4 for a spot of 101, but stays at 1e-6
            // for rates and discount factors.
            const double h = 1e-6 * std::max(1.0, std::abs(x));
            if (i < c.values.size()) {
                up[i] += h;
                down[i] -= h;
            } else {
                n_up += h;
                n_down -= h;
            }
            const double fd = (price(*engine, up, n_up, c.smoothed, "v").value -
                               price(*engine, down, n_down, c.smoothed, "v").value) /
                              (2 * h);
            // The tolerance is relative for slopes above 1 and absolute below, so slopes near zero
            // can still be compared.
            EXPECT_NEAR(base.adjoints[i], fd, 1e-6 * std::max(1.0, std::abs(fd))) << "input " << i;
        }
    }
    stop_recording_fwd();
    rewind_to_init_fwd();
}

// With both spots at 2 neither argument wins, and the two adjoints must be exactly zero.
TEST(ScriptDerivatives, TiesOfMinAndMaxGiveNoPartial) {
    auto engine = compile_one("a = Spot(\"A\"); b = Spot(\"B\"); v = min(a, b) + max(a, b);").value();
    const Priced p = price(engine, {2.0, 2.0}, 1.0, false, "v");
    EXPECT_EQ(p.value, 4.0);
    EXPECT_EQ(p.adjoints[0], 0.0);
    EXPECT_EQ(p.adjoints[1], 0.0);
    // At fif's corners the partials are those of the linear segment.
    auto corner = compile_one("x = Spot(\"A\"); v = fif(x, 3, 1, 2);").value();
    // The band of width 2 runs from -1 to 1, and its slope is (3 - 1) / 2 = 1. Both ends already
    // have the flat branch's value but must still report that slope.
    const Priced upper = price(corner, {1.0}, 1.0, false, "v");
    EXPECT_EQ(upper.value, 3.0);
    EXPECT_DOUBLE_EQ(upper.adjoints[0], 1.0);
    const Priced lower = price(corner, {-1.0}, 1.0, false, "v");
    EXPECT_EQ(lower.value, 1.0);
    EXPECT_DOUBLE_EQ(lower.adjoints[0], 1.0);
    stop_recording_fwd();
    rewind_to_init_fwd();
}

}  // namespace
}  // namespace ravelind
