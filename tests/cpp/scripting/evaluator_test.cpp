/*
 * Runs small scripts through the exact and the fuzzy evaluator and pins down values, error texts
 * and payments. Most tests let the helpers compile, index and evaluate a script in one go. Others
 * parse events without indexing, or edit the tree by hand, to reach checks that a compiled script
 * would not trigger. Evaluation order matters throughout: events run one after another over shared
 * variable slots, and an error carries the index and date of the event that raised it. Bad scripts
 * come back as error results, while broken internal invariants throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "script_support.hpp"
#include "scripting/visitors/if_condition_transform.hpp"

namespace ravelind {
namespace {

using namespace testing_support;

class Evaluator : public TapeTest {};

// Several rows fix rules that are easy to change by accident. A fractional index rounds with
// halves going up, so 1.5 reads element 2 and 0.5 reads element 1; -3 counts from the end. Ranges
// include both ends and round them too: range(1.5, 3.5) runs over 2, 3, 4 and sums to 9, while
// range(3, 1) is empty.
TEST_F(Evaluator, NumericResults) {
    struct Case {
        std::string code;
        std::string variable;
        double expected;
    };
    // The std row divides by the count, not by one less: the squares sum to 5, and the root of 5 /
    // 4 is 1.118. The mean of a mixed array uses just its numbers, (1 + 3) / 2. Assigning an array
    // copies it, so z keeps its single element after y grows.
    const Case cases[] = {
        {"x = 1;", "x", 1.0},
        {"x = 1 + 2 * 3 ** 2;", "x", 19.0},
        {"x = (0 - 2) ** 2 + 0 * -2 ** 0.5;", "x", NAN},  // powers are exp(y ln x): NaN for a negative base
        {"x = 7 / 2 - 1;", "x", 2.5},
        {"x = [10, 20, 30][1.5];", "x", 30.0},
        {"x = [10, 20, 30][-3];", "x", 10.0},
        {"x = [10, 20, 30][0.5];", "x", 20.0},
        {"x = [1, 2, 3, 4].mean();", "x", 2.5},
        {"x = [1, 2, 3, 4].std();", "x", 1.118033988749895},
        {"x = [1, \"a\", true, 3].mean();", "x", 2.0},
        {"x = min(3, 1, 2);", "x", 1.0},
        {"x = max(3, 1, 2);", "x", 3.0},
        {"x = fif(0, 1, 0, 2);", "x", 0.5},
        {"x = fif(1, 1, 0, 2);", "x", 1.0},
        {"x = fif(-1, 1, 0, 2);", "x", 0.0},
        {"x = fif(5, 3, 1, 2);", "x", 3.0},
        {"x = cvg(\"2024-01-01\", \"2024-07-01\", \"Actual360\");", "x", 182.0 / 360.0},
        {"x = exp(0) + ln(1) + pow(2, 10);", "x", 1025.0},
        {"s = 0; for i in range(1.5, 3.5) { s += i; }", "s", 9.0},
        {"s = 0; for i in range(3, 1) { s += 1; }", "s", 0.0},
        {"s = 0; for i in [1, 2, 3] { s = s * 10 + i; }", "s", 123.0},
        {"y.append(5); x = y[0];", "x", 5.0},
        {"y = [1]; z = y; y.append(2); x = z.mean();", "x", 1.0},
        {"x = 1 / 0;", "x", INFINITY},
        {"x = 2; x *= 3; x -= 1; x /= 5;", "x", 1.0},
        {"x = -(1 + 2);", "x", -3.0},
        {"x = Spot(\"ABC\") + Df(\"2030-06-01\") + RateIndex(\"ESTR\", \"2030-01-01\", \"2030-02-01\");", "x", 101.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Outcome out = run_one(c.code);
        ASSERT_TRUE(out.values) << out.error();
        // NaN is unequal even to itself, so it needs its own test. The infinite row checks for
        // infinity without looking at the sign.
        if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(out.number(c.variable)));
        else if (std::isinf(c.expected)) EXPECT_TRUE(std::isinf(out.number(c.variable)));
        else EXPECT_DOUBLE_EQ(out.number(c.variable), c.expected);
    }
}

TEST_F(Evaluator, ValuesOfOtherTypes) {
    // The left side of `and` is true, so the right side decides the result and the unset variable
    // has to be read.
    const Outcome out = run_one("b = 1 < 2 and not_set_yet_is_fine == 0; ", {}, {});
    EXPECT_EQ(out.error(), "evaluating script event 0 dated 2030-01-01: Value not set error: Variable not_set_yet_is_fine not initialized");
    // Equality allows for rounding but not much more: 0.1 + 0.2 misses 0.3 by about 5.6e-17 and
    // counts as equal, while 1e-15 does not equal 0.
    const Outcome ok = run_one("e1 = 0.1 + 0.2 == 0.3; e2 = 0.000000000000001 == 0; b = 1 < 2 and 2 <= 2; s = \"text\"; r = range(0, 2); f = false or 1 != 1; u = 3 >= 4;");
    ASSERT_TRUE(ok.values) << ok.error();
    EXPECT_TRUE(ok.values->at("e1").as_bool());
    EXPECT_FALSE(ok.values->at("e2").as_bool());
    EXPECT_TRUE(ok.values->at("b").as_bool());
    EXPECT_FALSE(ok.values->at("f").as_bool());
    EXPECT_FALSE(ok.values->at("u").as_bool());
    EXPECT_EQ(ok.values->at("s").as_string(), "text");
    // Three elements, because range(0, 2) includes its upper end.
    ASSERT_EQ(ok.values->at("r").as_array().size(), 3u);
    EXPECT_EQ(ok.values->at("r").as_array()[2].as_number().value(), 2.0);
    // A name that is read only in a later event is still listed, uninitialized.
    const Outcome later = run_script({{"x = 1;", d(2030, 1, 1)}, {"y = 2; if false { z = 1; }", d(2030, 1, 2)}});
    // The branch that assigns z is not taken, yet z has its slot, so looking it up finds an
    // uninitialized value instead of no entry.
    ASSERT_TRUE(later.values) << later.error();
    EXPECT_TRUE(later.values->at("z").is(Value::Kind::Uninitialized));
}

// Even a literal gets a tape entry, so a backward pass can start from a variable that depends on
// no market data; its derivative with respect to itself is 1.
TEST_F(Evaluator, ConstantsAreLeavesOfTheTape) {
    const Outcome out = run_one("x = 1;");
    ASSERT_TRUE(out.values);
    EXPECT_TRUE(out.dual("x").has_node());
    ASSERT_TRUE(out.dual("x").backward_to_mark());
    EXPECT_EQ(out.dual("x").adjoint().value().val.val, 1.0);
}

// Text and code are both checked, since callers can tell errors apart by code: an unset variable
// is missing_value, whereas type, index and size errors are evaluation.
TEST_F(Evaluator, Messages) {
    struct Case {
        std::string code;
        std::string message;
        std::string code_name;
    };
    // The event index in this prefix counts from zero.
    const std::string at = "evaluating script event 0 dated 2030-01-01: ";
    // The size rows guard against scripts that would exhaust memory or the stack. The range over
    // the full 64-bit span must be refused although its length does not fit a signed 64-bit
    // integer, and an infinite end must not reach an integer conversion unchecked. In the doubling
    // loop each array has two direct elements, but the innermost values number 2 to the power 20,
    // or 1048576, after twenty rounds, so the limit has to count nested contents as well.
    const Case cases[] = {
        {"x = [10, 20, 30][3];", at + "Evaluation error: Array index 3 is out of bounds for 3 elements", "evaluation"},
        {"x = [\"a\"].mean();", at + "Evaluation error: mean of empty array", "evaluation"},
        {"x = [\"a\"].std();", at + "Evaluation error: std of empty array", "evaluation"},
        {"y = 1; y.append(5);", at + "Evaluation error: Append on non-array", "evaluation"},
        {"x = y + 1;", at + "Value not set error: Variable y not initialized", "missing_value"},
        {"x = cvg(\"2024-01-01\", \"2024-07-01\", \"Actual360\"); y = x + \"a\";", at + "Evaluation error: expected a number, found a text",
         "evaluation"},
        {"x = 1 + true;", at + "Evaluation error: expected a number, found a boolean", "evaluation"},
        {"x = [1] * 2;", at + "Evaluation error: expected a number, found an array", "evaluation"},
        {"if 1 { x = 1; }", at + "Evaluation error: expected a boolean, found a number", "evaluation"},
        {"x = 1 and true;", at + "Evaluation error: expected a boolean, found a number", "evaluation"},
        {"x = y.append(1);", at + "Evaluation error: expected a value, found nothing", "evaluation"},
        {"pays;", at + "Evaluation error: payment expression produced no numeric value", "evaluation"},
        {"pays \"abc\";", at + "Evaluation error: payment expression produced no numeric value", "evaluation"},
        {"x = range(0, 1000000000000);", at + "Evaluation error: range would hold more than 1000000 elements", "evaluation"},
        {"x = range(-9223372036854775808, 9223372036854775807);", at + "Evaluation error: range would hold more than 1000000 elements",
         "evaluation"},
        {"x = range(0, 1 / 0);", at + "Evaluation error: range would hold more than 1000000 elements", "evaluation"},
        {"a = [1]; for i in range(1, 300) { a = [a]; }", at + "Evaluation error: array nesting exceeds 256 levels", "evaluation"},
        {"a = []; for i in range(1, 300) { a.append([1]); c = a; a.append(c); }",
         at + "Evaluation error: array would hold more than 1000000 elements", "evaluation"},
        {"a = [1]; for i in range(1, 30) { a = [a, a]; }", at + "Evaluation error: array would hold more than 1000000 elements",
         "evaluation"},
        {"a = range(1, 1000000); a.append(1);", at + "Evaluation error: array would hold more than 1000000 elements", "evaluation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Outcome out = run_one(c.code);
        ASSERT_FALSE(out.values);
        EXPECT_EQ(out.error(), c.message);
        EXPECT_EQ(out.values.error().kind().code, c.code_name);
    }
    // The widest range allowed is exactly a million elements.
    const Outcome deepest = run_one("a = 1; for i in range(1, 256) { a = [a]; } b.append(a[0]);");
    EXPECT_TRUE(deepest.values) << deepest.error();
    const Outcome widest = run_one("r = range(1, 1000000); n = r.mean();");
    ASSERT_TRUE(widest.values) << widest.error();
    // The mean of 1 to 1000000 is (1 + 1000000) / 2, which shows that both ends are really in the
    // range.
    EXPECT_DOUBLE_EQ(widest.number("n"), 500000.5);
}

// Indexing gives a variable one slot for the whole script, so a name is known before the event
// that assigns it, but its value exists only once that assignment has run.
TEST_F(Evaluator, VariableReadBeforeItsEventAssignsIt) {
    const Outcome out = run_script({{"x = y;", d(2030, 1, 1)}, {"y = 1;", d(2030, 1, 2)}});
    EXPECT_EQ(out.error(), "evaluating script event 0 dated 2030-01-01: Value not set error: Variable y not initialized");
    // Here the first event succeeds, so the error must name event 1 and its own date.
    const Outcome second = run_script({{"y = 1;", d(2030, 1, 1)}, {"x = z;", d(2030, 1, 2)}, {"z = 1;", d(2030, 1, 3)}});
    EXPECT_EQ(second.error(), "evaluating script event 1 dated 2030-01-02: Value not set error: Variable z not initialized");
}

// These events are parsed but not indexed, so slots are still unset. Each kind of node that needs
// a slot must report this under its own name rather than read slot 0.
TEST_F(Evaluator, TreesTheIndexerDidNotAnnotate) {
    struct Case {
        std::string code;
        std::string message;
    };
    const std::string at = "evaluating script event 0 dated 2030-01-01: ";
    const Case cases[] = {
        {"x = 1;", at + "Value not set error: Variable x not indexed"},
        {"Spot(\"ABC\");", at + "Value not set error: Spot not indexed"},
        {"Df(\"2030-01-01\");", at + "Value not set error: Df not indexed"},
        {"RateIndex(\"E\", \"2030-01-01\", \"2030-02-01\");", at + "Value not set error: RateIndex not indexed"},
        {"pays 1;", at + "Value not set error: Pays not indexed"},
        {"for i in [1] { }", at + "Value not set error: Loop variable not indexed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<Event> events{Event::try_from({c.code, d(2030, 1, 1)}).value()};
        // One default entry matches the one event, so a lack of scenario data cannot be what
        // fails.
        const std::vector<SimulationData> scenario(1);
        SingleScenarioEvaluator e(1);
        e.set_scenario(&scenario);
        auto r = e.visit_events(events, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.message);
    }
}

// The three failures follow the path of a lookup: first a scenario must be set, then it must have
// an entry for the event, and then that entry must hold the requested observation.
TEST_F(Evaluator, MarketDataMessages) {
    auto engine = compile_one("x = Df(\"2030-01-01\");").value();
    SingleScenarioEvaluator no_scenario(engine.n_variables);
    auto r = no_scenario.visit_events(engine.events.events, engine.variable_indexes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "evaluating script event 0 dated 2030-01-01: Value not set error: No scenario set");
    // Setting an empty scenario differs from setting none: the message now gives the number of
    // events it holds.
    const std::vector<SimulationData> empty;
    SingleScenarioEvaluator short_scenario(engine.n_variables);
    short_scenario.set_scenario(&empty);
    r = short_scenario.visit_events(engine.events.events, engine.variable_indexes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "evaluating script event 0 dated 2030-01-01: Not found error: market data for script event 0; scenario contains 0 events");
    // The event entry now exists but has no discount factors, so index 0 is already out of range.
    const std::vector<SimulationData> no_df(1);
    SingleScenarioEvaluator missing(engine.n_variables);
    missing.set_scenario(&no_df);
    r = missing.visit_events(engine.events.events, engine.variable_indexes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "evaluating script event 0 dated 2030-01-01: Not found error: discount factor at index 0; "
                                     "scenario contains 0 discount factor observations");
}

TEST_F(Evaluator, CvgFailuresAtRunTime) {
    // Texts held in variables reach cvg only at run time.
    std::vector<Event> events{Event::try_from({"x = 1;", d(2030, 1, 1)}).value()};
    // The call is built by hand with its three texts as children, and 30 February is well-formed
    // text but not a date.
    Node bad = Node(NodeKind::Cvg);
    bad.add_child(Node::string("2024-01-01"));
    bad.add_child(Node::string("2024-02-30"));
    bad.add_child(Node::string("Actual360"));
    // The first child of an assignment is its target and the second its value. This is a reference
    // into the event, so the edits below change the tree that is evaluated.
    Node& assign = events[0].node.children_mut()[0];
    // No indexer has run, so the target gets its slot by hand; otherwise the missing index could
    // be reported in place of the date.
    assign.children_mut()[0].var().slot = 0;
    assign.children_mut()[1] = bad;
    SingleScenarioEvaluator e(1);
    auto r = e.visit_events(events, {{"x", 0}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind().code, "date_parsing");
    // With a valid date in place, evaluation gets as far as the day counter name, and `Act/360` is
    // not an accepted spelling.
    assign.children_mut()[1].children_mut()[1].text() = "2024-02-01";
    assign.children_mut()[1].children_mut()[2].text() = "Act/360";
    // A new evaluator starts without anything left over from the failed run.
    SingleScenarioEvaluator e2(1);
    r = e2.visit_events(events, {{"x", 0}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "evaluating script event 0 dated 2030-01-01: Invalid value error: Invalid day counter: Act/360");
}

// Each statement leaves the stack as it found it: a leftover boolean, text
// or array never becomes the next statement's value.
TEST_F(Evaluator, StatementsLeaveNothingBehind) {
    // The comparison, the text, the array and the payment all produce values that nobody takes. If
    // one stayed behind, x or y could pick it up in place of 5.
    const Outcome out = run_one("a = 1; b = 2; a > b; \"t\"; [1, 2]; pays 7 on \"2030-01-01\"; x = 5; y = [x][0];");
    ASSERT_TRUE(out.values) << out.error();
    EXPECT_EQ(out.number("x"), 5.0);
    EXPECT_EQ(out.number("y"), 5.0);
    const Outcome two = run_one("x = pays 1 2;");  // several amounts: the last is paid
    ASSERT_TRUE(two.values) << two.error();
    EXPECT_EQ(two.number("x"), 2.0);
}

// A payment's value is amount times discount factor, times the FX rate when a currency is named,
// divided by the numeraire. For v that is 1.1 * 98 / 1.25 = 86.24, and for w 0.95 * 50 / 1.25 =
// 38.
TEST_F(Evaluator, PaymentsWithFxAndNumeraire) {
    auto engine = compile({{"v = 0; w = 0; v pays 100 in \"EUR\"; w pays 50 on \"2030-06-30\";", d(2030, 3, 1)}}).value();
    SimulationData data;
    // The order matters: the first factor serves the payment on the event date, the second the one
    // dated 2030-06-30.
    data.discount_factors = {Dual(0.98), Dual(0.95)};
    data.fx_rates = {Dual(1.1)};
    data.numeraire = Dual(1.25);
    const std::vector<SimulationData> scenario{data};
    EvaluatorSetup setup;
    // Without this flag the test could not rely on finding the individual payments in the outcome.
    setup.collect = true;
    const Outcome out = evaluate(engine, scenario, setup);
    ASSERT_TRUE(out.values) << out.error();
    EXPECT_DOUBLE_EQ(out.number("v"), 1.1 * (0.98 * 100) / 1.25);
    EXPECT_DOUBLE_EQ(out.number("w"), 0.95 * 50 / 1.25);
    ASSERT_EQ(out.payments.size(), 2u);
    // The recorded amount is the one in the payment's own currency, before FX, discounting and
    // numeraire.
    EXPECT_EQ(out.payments[0].amount, 100.0);
    // A payment without an `on` date takes the date of its event.
    EXPECT_EQ(out.payments[0].date, d(2030, 3, 1));
    EXPECT_EQ(out.payments[0].currency, Currency::EUR);
    EXPECT_DOUBLE_EQ(out.payments[0].present_value, 1.1 * 98 / 1.25);
    EXPECT_EQ(out.payments[1].date, d(2030, 6, 30));
    // No `in` clause leaves the currency empty rather than filling in a default.
    EXPECT_FALSE(out.payments[1].currency);
}

TEST_F(Evaluator, CutoffAndCapturedPayments) {
    // Payments are numbered from zero in script order, across events: a is 0, b is 1 and c is 2.
    // The statement in the loop keeps one number however often it runs, so capturing payment 2
    // gives 1 + 2 + 3 = 6.
    const std::vector<CodedEvent> coded{
        {"a = 0; a pays 10;", d(2030, 1, 1)},
        {"b = 0; c = 0; b pays 20; for i in range(1, 3) { c pays i; }", d(2030, 1, 2)},
    };
    auto engine = compile(coded).value();
    auto scenario = engine.scenario_from_responses(responses_for(engine, {})).value();
    struct Case {
        std::size_t payment;
        // The empty date stands for no cutoff.
        Date cutoff;
        double captured;
        // Separates a payment that was not captured from one captured with amount zero; the
        // captured figure is not looked at when this is set.
        bool absent;
        double a;
    };
    const Case cases[] = {
        {0, Date(), 10.0, false, 10.0},
        {1, Date(), 20.0, false, 10.0},
        {2, Date(), 6.0, false, 10.0},  // the loop's payment, captured as the sum of its amounts
        {0, d(2030, 1, 1), 0.0, true, 0.0},  // on the cutoff date: worth nothing, not captured
        {1, d(2030, 1, 1), 20.0, false, 0.0},  // the day after: captured
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "payment " << c.payment << " cutoff " << c.cutoff.to_string());
        EvaluatorSetup setup;
        setup.payment_number = c.payment;
        setup.cutoff = c.cutoff;
        setup.collect = true;
        const Outcome out = evaluate(engine, scenario, setup);
        ASSERT_TRUE(out.values) << out.error();
        EXPECT_EQ(out.payment_amount.has_value(), !c.absent);
        if (out.payment_amount) {
            EXPECT_DOUBLE_EQ(out.payment_amount->value(), c.captured);
        }
        // The cutoff affects variables too: a payment on the cutoff date adds nothing to a,
        // whichever payment is being captured.
        EXPECT_EQ(out.number("a"), c.a);
        // The loop is recorded once per pass, so there are 1 + 1 + 3 = 5 payments, and 4 when the
        // cutoff drops the one on the first date.
        EXPECT_EQ(out.payments.size(), c.cutoff.is_empty() ? 5u : 4u);
    }
}

}  // namespace
}  // namespace ravelind

namespace ravelind {
namespace {

using namespace testing_support;

class EvaluatorTrees : public TapeTest {};

// Trees no parser builds, and payments whose FX request was never indexed.
TEST_F(EvaluatorTrees, MisshapenTargetsAndUnindexedFx) {
    const std::string at = "evaluating script event 0 dated 2030-01-01: ";
    std::vector<Event> events{Event::try_from({"x = 1;", d(2030, 1, 1)}).value()};
    // A constant stands where the variable belongs, so the evaluator has to check the kind of the
    // target before using it.
    events[0].node.children_mut()[0] = Node::binary(NodeKind::Assign, Node::constant(1, "1"), Node::constant(2, "2"));
    SingleScenarioEvaluator assign(1);
    auto r = assign.visit_events(events, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), at + "Evaluation error: Invalid variable assignment");

    events[0].node.children_mut()[0] = Node::binary(NodeKind::Append, Node::constant(1, "1"), Node::constant(2, "2"));
    SingleScenarioEvaluator append(1);
    r = append.visit_events(events, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), at + "Evaluation error: Invalid append target");

    std::vector<Event> pays{Event::try_from({"pays 1 in \"EUR\";", d(2030, 1, 1)}).value()};
    // Setting the discount slot by hand takes evaluation past the "Pays not indexed" check, so the
    // FX slot is the one found missing.
    pays[0].node.children_mut()[0].pays_data().discount_slot = 0;
    std::vector<SimulationData> scenario(1);
    // The discount lookup must succeed as well, or its error would come before the FX one.
    scenario[0].discount_factors = {Dual(1.0)};
    SingleScenarioEvaluator fx(0);
    fx.set_scenario(&scenario);
    r = fx.visit_events(pays, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), at + "Value not set error: Pays FX not indexed");
    EXPECT_EQ(r.error().kind().code, "missing_value");

    // A comparison that is no difference, reading a text: the default-width path.
    std::vector<Event> text{Event::try_from({"if \"a\" > 0 { }", d(2030, 1, 1)}).value()};
    // The arguments give no variable slots and one nesting row, enough for this single `if`, so
    // the text operand is what fails.
    FuzzyEvaluator fuzzy(0, 1);
    r = fuzzy.visit_events(text, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), at + "Evaluation error: comparison produced no numeric value");
}

// A slot outside the allotted range or a missing nesting row cannot come from a script's content,
// so these raise InternalFault instead of returning an error that a script author would see.
TEST_F(EvaluatorTrees, BrokenInvariantsStop) {
    std::vector<Event> events{Event::try_from({"x = 1;", d(2030, 1, 1)}).value()};
    events[0].node.children_mut()[0].children_mut()[0].var().slot = 5;  // beyond the one slot
    SingleScenarioEvaluator e(1);
    // The cast drops the result, since the call is expected to throw before there is one.
    EXPECT_THROW((void)e.visit_events(events, {}), InternalFault);

    std::vector<Event> nested{Event::try_from({"if 1 > 0 { if 1 > 0 { } }", d(2030, 1, 1)}).value()};
    // The transform has to run before the edit below, which reaches one level deeper into the
    // condition than the parsed `1 > 0` goes.
    IfConditionTransform().visit(nested[0].node);
    // Weights inside the band need a nesting row; none were allotted.
    nested[0].node.children_mut()[0].if_children()[0].children_mut()[0].children_mut()[0].var().value = 0.0;
    // Setting the left value to 0 puts the outer condition right on its threshold, so its branch
    // is blended rather than simply taken or skipped, and blending is what needs the row. The
    // second argument allots none.
    FuzzyEvaluator f(0, 0);
    EXPECT_THROW((void)f.visit_events(nested, {}), InternalFault);
}

}  // namespace
}  // namespace ravelind
