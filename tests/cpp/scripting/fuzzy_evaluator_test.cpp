/*
 * Checks that an if on a comparison is smoothed: near the boundary both branches run and their
 * results are blended by a weight between 0 and 1, while far from it one branch runs alone. Most
 * tests build a market of fixed spots, run a script through run_one and read variables from the
 * Outcome. The weight functions are also called directly. The last test parses, indexes and
 * evaluates by hand, because it needs a tree that has not been through the usual compilation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "script_support.hpp"
#include "scripting/visitors/var_indexer.hpp"

namespace ravelind {
namespace {

using namespace testing_support;

class Fuzzy : public TapeTest {};

// Spots by name: Spot("X") reads spots.at("X").
Market spots(std::map<std::string, double> values) {
    Market m;
    // The map is captured by value because the function outlives this call. A name not in the map
    // makes at throw std::out_of_range.
    m.spot = [values](const SpotRequest& r) { return values.at(r.market_index.name()); };
    return m;
}

TEST_F(Fuzzy, CallSpreadOfAGreaterThan) {
    const std::string code = "x = Spot(\"X\"); y = Spot(\"Y\"); z = 0; if x > y { z = 1; } else { z = 2; }";
    // The difference 0.5 over the width 2, plus one half, gives the weight 0.75, and 0.75 * 1 +
    // 0.25 * 2 = 1.25.
    const Outcome inside = run_one(code, spots({{"X", 100}, {"Y", 99.5}}));
    ASSERT_TRUE(inside.values) << inside.error();
    EXPECT_DOUBLE_EQ(inside.number("z"), 1.25);  // width 2, weight 0.75
    // A positive arity shows that z was computed from other tape nodes, so sensitivities can flow
    // back through the weight.
    EXPECT_GT(inside.dual("z").node()->arity, 0u);

    // A difference of 1 is half the width, the point where the weight reaches 1.
    const Outcome crisp = run_one(code, spots({{"X", 100}, {"Y", 99}}));
    ASSERT_TRUE(crisp.values) << crisp.error();
    EXPECT_EQ(crisp.number("z"), 1.0);
    // The weight is exactly 1: only the then branch ran, z is the constant's own leaf.
    EXPECT_EQ(crisp.dual("z").node()->arity, 0u);
}

TEST_F(Fuzzy, Weights) {
    struct Case {
        std::string condition;
        std::map<std::string, double> spots;
        double weight;
    };
    // The then branch sets 1 and the else branch 0, so z is the weight itself. The widths agree
    // with 2 percent of the larger side: 4 for 199 against 200, where the butterfly falls from 1
    // to 0 over half the width, giving 1 - 1 / 2 = 0.5. Two conditions of weight 0.5 combine to
    // 0.5 * 0.5 = 0.25 under and, and to 0.5 + 0.5 - 0.25 = 0.75 under or.
    const Case cases[] = {
        {"a > 0", {{"A", 1e-10}}, 0.51},  // the width's lower limit 1e-8
        {"a >= 0", {{"A", 0.0}}, 0.5},
        {"a < b", {{"A", 1.0}, {"B", 1.0}}, 0.5},
        {"a == b", {{"A", 7.0}, {"B", 7.0}}, 1.0},  // the butterfly's peak
        {"a == b", {{"A", 199.0}, {"B", 200.0}}, 0.5},  // a quarter of the width away
        {"a == b", {{"A", 190.0}, {"B", 200.0}}, 0.0},
        {"a != b", {{"A", 198.5}, {"B", 200.0}}, 0.75},  // not of a butterfly weight 0.25
        {"a >= b and a <= b", {{"A", 1.0}, {"B", 1.0}}, 0.25},
        {"a >= b or a <= b", {{"A", 1.0}, {"B", 1.0}}, 0.75},
        {"true", {}, 1.0},
        {"false or a > b", {{"A", 3.0}, {"B", 1.0}}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        std::string code;
        // Each spot goes into a variable with the lower-case name, so "A" is read into a. The cast
        // is needed because tolower returns an int, which would be formatted as a number.
        for (const auto& [name, value] : c.spots) code += fmt::format("{} = Spot(\"{}\"); ", char(std::tolower(name[0])), name);
        code += "z = 0; if " + c.condition + " { z = 1; } else { z = 0; }";
        const Outcome out = run_one(code, spots(c.spots));
        ASSERT_TRUE(out.values) << out.error();
        EXPECT_NEAR(out.number("z"), c.weight, 1e-12);
    }
}

TEST_F(Fuzzy, WeightFunctions) {
    EXPECT_EQ(FuzzyEvaluator::c_spr(Dual(-1.5), 2.0).value(), 0.0);
    EXPECT_EQ(FuzzyEvaluator::c_spr(Dual(-1.0), 2.0).value(), 0.0);  // the linear piece at the corner
    EXPECT_EQ(FuzzyEvaluator::c_spr(Dual(1.0), 2.0).value(), 1.0);
    // Beyond the spread the weight is a plain constant with no tape node, so it carries no
    // sensitivity.
    EXPECT_FALSE(FuzzyEvaluator::c_spr(Dual(3.0), 2.0).has_node());
    EXPECT_EQ(FuzzyEvaluator::bfly(Dual(-0.5), 2.0).value(), 0.5);
    EXPECT_EQ(FuzzyEvaluator::bfly(Dual(1.5), 2.0).value(), 0.0);
    // With separate bounds the call spread rises from the lower to the upper one: (0.5 + 1) / (3 +
    // 1) = 0.375.
    EXPECT_EQ(FuzzyEvaluator::c_spr_bounds(Dual(0.5), -1.0, 3.0).value(), 0.375);
    EXPECT_EQ(FuzzyEvaluator::c_spr_bounds(Dual(4.0), -1.0, 3.0).value(), 1.0);
    // Each side of the peak at 0 has its own slope: -0.5 is halfway to -1 and 1.0 is halfway to 2,
    // so both give 0.5.
    EXPECT_EQ(FuzzyEvaluator::bfly_bounds(Dual(-0.5), -1.0, 2.0).value(), 0.5);
    EXPECT_EQ(FuzzyEvaluator::bfly_bounds(Dual(1.0), -1.0, 2.0).value(), 0.5);
    EXPECT_EQ(FuzzyEvaluator::bfly_bounds(Dual(2.5), -1.0, 2.0).value(), 0.0);
}

TEST_F(Fuzzy, NestedIfsBlendAndWeightPayments) {
    const std::string code =
        "a = Spot(\"A\"); b = Spot(\"B\"); z = 0; v = 0;"
        "if a > 0 { if b > 0 { z = 1; v pays 10; } else { z = 2; v pays 20; } } else { z = 3; }";
    auto engine = compile_one(code).value();
    EXPECT_EQ(engine.max_if_depth, 2u);
    // A at 0 gives the outer weight 0.5. B at -1e-9 over the least width 1e-8 gives 0.5 - 0.1 =
    // 0.4 for the inner one. So z is 0.5 * (0.4 * 1 + 0.6 * 2) + 0.5 * 3 = 2.3.
    auto scenario = engine.scenario_from_responses(responses_for(engine, spots({{"A", 0.0}, {"B", -1e-9}}))).value();
    // The blended variables must not depend on which payment is singled out. A payment is scaled
    // by the product of the weights on its path: 0.5 * 0.4 for the first and 0.5 * 0.6 for the
    // second.
    for (std::size_t payment : {0u, 1u}) {
        EvaluatorSetup setup;
        setup.payment_number = payment;
        setup.collect = true;
        const Outcome out = evaluate(engine, scenario, setup);
        ASSERT_TRUE(out.values) << out.error();
        EXPECT_NEAR(out.number("z"), 2.3, 1e-12);
        EXPECT_NEAR(out.number("v"), 0.5 * (0.4 * 10 + 0.6 * 20), 1e-12);
        ASSERT_TRUE(out.payment_amount);
        EXPECT_NEAR(out.payment_amount->value(), payment == 0 ? 0.2 * 10 : 0.3 * 20, 1e-12);
        ASSERT_EQ(out.payments.size(), 2u);
        EXPECT_NEAR(out.payments[0].amount, 2.0, 1e-12);
        EXPECT_NEAR(out.payments[0].present_value, 2.0, 1e-12);
        EXPECT_NEAR(out.payments[1].amount, 6.0, 1e-12);
    }
}

TEST_F(Fuzzy, DecisionsOnTypesAndUnassignedVariables) {
    const Market market = spots({{"S", 100.0}, {"K", 99.5}});
    const std::string prices = "S = Spot(\"S\"); K = Spot(\"K\"); ";
    // An unassigned variable blends as 0.
    const Outcome call = run_one(prices + "if S > K { p = S - K; } else { p = 0; }", market);
    ASSERT_TRUE(call.values) << call.error();
    EXPECT_DOUBLE_EQ(call.number("p"), 0.75 * 0.5);
    // Without an else branch the other side of the blend is the value from before the if, here an
    // unassigned p counted as 0.
    const Outcome then_only = run_one(prices + "if S > K { p = S - K; }", market);
    ASSERT_TRUE(then_only.values) << then_only.error();
    EXPECT_DOUBLE_EQ(then_only.number("p"), 0.75 * 0.5);

    struct Case {
        std::string code;
        std::string message;
    };
    const std::string at = "evaluating script event 0 dated 2030-01-01: Evaluation error: ";
    // The spots give a weight of 0.75, so an if on S > K has to blend, which works for numbers
    // only. Outside a condition, < and <= are reported as not implemented, and an array of texts
    // has no numbers to take a statistic of, so it counts as empty.
    const Case failures[] = {
        {"if S > K { flag = true; } else { flag = false; }", at + "smoothed if cannot blend non-numeric variable flag"},
        {"t = \"a\"; if S > K { t = \"b\"; }", at + "smoothed if cannot blend non-numeric variable t"},
        {"if S > K { r.append(1); }", at + "smoothed if cannot blend non-numeric variable r"},
        {"if S > K { x = 1; } y = S < K;", at + "Node not implemented"},
        {"if S > K { x = 1; } y = S <= K;", at + "Node not implemented"},
        {"if S > K { x = 1; } y = [\"a\", \"b\"].mean();", at + "statistic of empty array"},
        {"if S > K { x = 1; } y = [\"a\"].std();", at + "statistic of empty array"},
        {"if S + \"a\" > K { x = 1; }", at + "expected a number, found a text"},
        {"if \"a\" > K { x = 1; }", at + "comparison left side produced no numeric value"},
        {"if S > true { x = 1; }", at + "comparison right side produced no numeric value"},
        {"if S { x = 1; }", at + "expected a boolean, found a number"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.code);
        const Outcome out = run_one(prices + c.code, market);
        ASSERT_FALSE(out.values);
        EXPECT_EQ(out.error(), c.message);
    }

    // A condition that leaves a boolean is crisp; outside conditions the
    // comparisons keep their exact meaning.
    const Outcome crisp = run_one(prices + "b = S > K; e = S == S; g = S >= K; if b { z = 1; } else { z = 2; }", market);
    ASSERT_TRUE(crisp.values) << crisp.error();
    EXPECT_TRUE(crisp.values->at("b").as_bool());
    EXPECT_TRUE(crisp.values->at("e").as_bool());
    EXPECT_TRUE(crisp.values->at("g").as_bool());
    EXPECT_EQ(crisp.number("z"), 1.0);
    EXPECT_EQ(crisp.dual("z").node()->arity, 0u);
    const Outcome statistics = run_one(prices + "if S > K { x = 1; } m = [1, 2, 3, 4].std();", market);
    ASSERT_TRUE(statistics.values) << statistics.error();
    // The squared deviations from 2.5 add up to 5 and are divided by 4, the full count, not by 3.
    EXPECT_DOUBLE_EQ(statistics.number("m"), std::sqrt(1.25));
}

TEST_F(Fuzzy, DefaultWidthForAComparisonOfNoDifference) {
    // A tree whose comparison was not rewritten: the default width 1e-12.
    auto stream = EventStream::try_from({{"z = 0; if x > 0 { z = 1; } else { z = 0; }", d(2030, 1, 1)}}).value();
    // Variables need their indexes before evaluation, and the indexer also supplies the name map
    // that visit_events takes.
    VarIndexer indexer;
    ASSERT_TRUE(indexer.visit_events(stream));
    Node& if_node = stream.events[0].node.children_mut()[1];
    // The list of variables to blend is filled in by hand, as this tree skips the compilation
    // step.
    if_node.if_data().assigned = {indexer.variables.at("z")};
    FuzzyEvaluator e(indexer.variables.size(), 1);
    // One empty entry for the single event is enough, since the script asks for no market data.
    const std::vector<SimulationData> scenario(1);
    e.set_scenario(&scenario);
    // x is set directly because no statement assigns it: 0.25e-12 / 1e-12 + 0.5 = 0.75.
    e.set_variable(indexer.variables.at("x"), Value::number(Dual(0.25e-12)));
    auto r = e.visit_events(stream.events, indexer.get_variable_indexes());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_NEAR(r->at("z").as_number().value(), 0.75, 1e-9);
}

}  // namespace
}  // namespace ravelind
