/*
 * Checks the passes that prepare a parsed script tree before it is run, and the tree nodes they
 * work on. The indexer comes first: it writes variable, request and payment slots into the nodes
 * and collects what each event needs from the market. Comparisons inside conditions are then
 * rewritten as differences with zero, the if pass stores the slots its branches assign and the
 * nesting depth, and the domain pass works out which variables end up as known constants. The
 * passes edit the stream in place, so tests look at the stream after a visit as well as at the
 * pass object. The last tests cover copying nodes and reaching their children.
 */
#include <gtest/gtest.h>

#include <string>

#include "scripting/nodes/event.hpp"
#include "scripting/visitors/domain_processor.hpp"
#include "scripting/visitors/if_condition_transform.hpp"
#include "scripting/visitors/if_processor.hpp"
#include "scripting/visitors/var_indexer.hpp"
#include "script_support.hpp"
#include "tree_text.hpp"

namespace ravelind {
namespace {

using namespace testing_support;

// Event i is dated i days after `first`, so the third code of a default stream falls on
// 2030-01-03. Expected dates in the tests below rest on this spacing. The result is unwrapped
// directly, so the codes passed in must parse.
EventStream stream_of(const std::vector<std::string>& codes, Date first = d(2030, 1, 1)) {
    std::vector<CodedEvent> coded;
    for (std::size_t i = 0; i < codes.size(); ++i) coded.push_back({codes[i], first + static_cast<std::int64_t>(i)});
    return EventStream::try_from(coded).value();
}

// The stream is taken by reference because indexing writes slots into its nodes, which callers
// then inspect. Scripts run in USD with sofr() as the index for discount factors that name none.
// The check is an EXPECT because gtest's ASSERT macros need a function returning void.
VarIndexer indexed(EventStream& stream) {
    VarIndexer indexer = VarIndexer().with_local_market_index(sofr());
    indexer.local_currency = Currency::USD;
    auto r = indexer.visit_events(stream);
    EXPECT_TRUE(r) << r.error().to_string();
    return indexer;
}

TEST(VarIndexer, SlotsFollowFirstAppearance) {
    // In the last event the range bound `n` gets its slot before the loop variable `i`, and the
    // body's `s` comes after both. In the first, `y` takes slot 1 as an assignment target, ahead
    // of `z` on the right-hand side.
    auto stream = stream_of({"x = 1; y = x + z;", "w = y;", "for i in range(0, n) { s += i; }"});
    auto indexer = indexed(stream);
    const auto slots = indexer.get_variable_indexes();
    const std::pair<const char*, std::size_t> expected[] = {{"x", 0}, {"y", 1}, {"z", 2}, {"w", 3}, {"n", 4}, {"i", 5}, {"s", 6}};
    EXPECT_EQ(slots.size(), 7u);
    for (const auto& [name, slot] : expected) EXPECT_EQ(slots.at(name), slot) << name;
    // The second event's `y` is the first event's slot.
    EXPECT_EQ(stream.events[1].node.children()[0].children()[1].var().slot, 1u);
}

TEST(VarIndexer, RequestsOfMarketDataAndPayments) {
    auto stream = stream_of({
        "a = Df(\"2030-01-01\"); b = Df(\"2030-01-01\", \"ESTR\");",
        "pays 100 on \"2030-06-30\" in \"EUR\"; pays 1;",
        "v pays Spot(\"ABC\") * Df(\"2031-01-01\");",
        "x = Spot(\"EUR\", \"JPY\") + Spot(\"GBP\", \"USD\", \"2030-03-31\") + RateIndex(\"EURIBOR6M\", \"2030-01-01\", \"2030-07-01\");",
        "pays 5 in \"USD\";",
    });
    auto indexer = indexed(stream);
    // There is one entry per event, in stream order, and slots stored in the nodes count within
    // that event's lists.
    ASSERT_EQ(indexer.requests.size(), 5u);
    const auto& e0 = indexer.requests[0];
    ASSERT_EQ(e0.discount_requests.size(), 2u);
    // A Df without an index name falls back to the local market index, while the second one keeps
    // the index it names.
    EXPECT_EQ(e0.discount_requests[0], (DiscountRequest{sofr(), d(2030, 1, 1)}));
    EXPECT_EQ(e0.discount_requests[1], (DiscountRequest{MarketIndex::from_str("ESTR"), d(2030, 1, 1)}));
    EXPECT_FALSE(e0.has_payment);
    EXPECT_EQ(stream.events[0].node.children()[1].children()[1].df_data().slot, 1u);

    const auto& e1 = indexer.requests[1];
    ASSERT_EQ(e1.discount_requests.size(), 2u);
    EXPECT_EQ(e1.discount_requests[0], (DiscountRequest{sofr(), d(2030, 6, 30)}));
    // A payment without an `on` date is discounted from its event's date, here 2030-01-02 for the
    // second event.
    EXPECT_EQ(e1.discount_requests[1], (DiscountRequest{sofr(), d(2030, 1, 2)}));
    ASSERT_EQ(e1.fx_requests.size(), 1u);
    // EUR paid in a USD script: the value of one EUR in USD.
    EXPECT_EQ(e1.fx_requests[0], (FxRequest{d(2030, 6, 30), Currency::USD, Currency::EUR}));
    EXPECT_TRUE(e1.has_payment);
    const Node& first_pays = stream.events[1].node.children()[0];
    EXPECT_EQ(first_pays.pays_data().payment, 0u);
    // The two numbers have different scopes: `payment` counts through the whole stream, while
    // `fx_slot` is a position in this event's fx_requests.
    EXPECT_EQ(first_pays.pays_data().fx_slot, 0u);
    EXPECT_EQ(stream.events[1].node.children()[1].pays_data().payment, 1u);
    // A payment that names no currency asks for no exchange rate, so the slot stays empty. That
    // differs from naming the local currency, which the last event covers.
    EXPECT_FALSE(stream.events[1].node.children()[1].pays_data().fx_slot);

    const auto& e2 = indexer.requests[2];
    ASSERT_EQ(e2.spot_requests.size(), 1u);
    EXPECT_EQ(e2.spot_requests[0], (SpotRequest{MarketIndex::equity("ABC"), d(2030, 1, 3)}));
    ASSERT_EQ(e2.discount_requests.size(), 2u);
    EXPECT_EQ(e2.discount_requests[0].date, d(2031, 1, 1));  // the amount's own Df first
    EXPECT_EQ(e2.discount_requests[1].date, d(2030, 1, 3));  // then the payment's
    // The third payment visited is number 2.
    EXPECT_EQ(stream.events[2].node.children()[0].children()[1].children()[1].pays_data().payment, 2u);
    EXPECT_EQ(indexer.payments, 4u);

    const auto& e3 = indexer.requests[3];
    ASSERT_EQ(e3.fx_requests.size(), 2u);
    // Two currency arguments make Spot an exchange rate request rather than a spot request, and
    // the pair is stored reversed: Spot("EUR", "JPY") puts JPY before EUR. Without a date it takes
    // the event's, 2030-01-04.
    EXPECT_EQ(e3.fx_requests[0], (FxRequest{d(2030, 1, 4), Currency::JPY, Currency::EUR}));
    EXPECT_EQ(e3.fx_requests[1], (FxRequest{d(2030, 3, 31), Currency::USD, Currency::GBP}));
    EXPECT_TRUE(e3.spot_requests.empty());
    ASSERT_EQ(e3.forward_requests.size(), 1u);
    // The accrual start given in the script fills the first two date fields, and the accrual end
    // fills the last.
    EXPECT_EQ(e3.forward_requests[0], (ForwardRateRequest{MarketIndex::from_str("EURIBOR6M"), d(2030, 1, 1), d(2030, 1, 1), d(2030, 7, 1)}));

    // A payment in the script's own currency still asks for its rate.
    ASSERT_EQ(indexer.requests[4].fx_requests.size(), 1u);
    EXPECT_EQ(indexer.requests[4].fx_requests[0], (FxRequest{d(2030, 1, 5), Currency::USD, Currency::USD}));
}

TEST(VarIndexer, PaymentNumbersAlreadyGivenRaiseTheCounter) {
    auto stream = stream_of({"pays 1; pays 2;"});
    // The counter must stay above numbers already in the tree, or two payments would share one.
    // With 7 preset on the first payment, the second gets 8 and the counter ends at 9, so
    // `payments` is one past the highest number and not a count of the two payments here.
    stream.events[0].node.children_mut()[0].pays_data().payment = 7;
    auto indexer = indexed(stream);
    EXPECT_EQ(stream.events[0].node.children()[1].pays_data().payment, 8u);
    EXPECT_EQ(indexer.payments, 9u);
}

TEST(VarIndexer, Failures) {
    struct Case {
        std::string code;
        bool local_index;
        bool local_currency;
        bool inside_events;
        std::string message;
    };
    // The first three cases go through visit_events, whose errors carry the event date as a
    // prefix. The others visit a bare node, where no event date or request list has been set up.
    // The spot case fails on the event date even though the script supplies a date of its own.
    const Case cases[] = {
        {"x = Df(\"2030-01-01\");", false, true, true,
         "indexing script event dated 2030-01-01: Value not set error: Local market index is not set"},
        {"pays 1;", false, true, true, "indexing script event dated 2030-01-01: Value not set error: Local market index is not set"},
        {"pays 1 in \"EUR\";", true, false, true,
         "indexing script event dated 2030-01-01: Value not set error: Local currency is not set"},
        {"x = Spot(\"ABC\", \"2030-03-31\");", true, true, false, "Value not set error: Event date is not set"},
        {"x = Df(\"2030-01-01\");", true, true, false, "Not found error: No market requests found"},
        {"x = RateIndex(\"E\", \"2030-01-01\", \"2030-02-01\");", true, true, false, "Not found error: No market requests found"},
        {"pays 1 on \"2030-01-01\";", true, true, false, "Not found error: No market requests found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto stream = stream_of({c.code});
        VarIndexer indexer;
        // The two settings have opposite defaults: the index has to be cleared to be missing,
        // while a new indexer has no local currency until one is set.
        if (!c.local_index) indexer.local_market_index.reset();
        if (c.local_currency) indexer.local_currency = Currency::USD;
        Result<void> r = c.inside_events ? indexer.visit_events(stream) : indexer.visit(stream.events[0].node);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.message);
    }
}

// The code must begin with an if statement, since the condition is read from the first statement.
// It is child 0 of the list returned by if_children(); children_mut() throws on an if node.
std::string rewritten_condition(const std::string& code) {
    auto node = Node::try_from(code).value();
    IfConditionTransform().visit(node);
    return tree_text(node.children_mut()[0].if_children()[0]);
}

TEST(IfConditionTransform, ComparisonsBecomeDifferencesWithZero) {
    struct Case {
        std::string code;
        std::string condition;
    };
    // Less-than forms swap their operands so that the result is still compared from above: for a =
    // 1 and b = 3, `a < b` becomes 3 - 1 = 2 > 0. `!=` has no form of its own and turns into the
    // negation of an equality. Boolean literals and bare variables pass through unchanged, and
    // `and` and `or` keep their structure around the rewritten operands.
    const Case cases[] = {
        {"if a < b { x = 1; }", "Superior[Sub[Variable(b), Variable(a)], Constant(0)]"},
        {"if a <= b { }", "SuperiorOrEqual[Sub[Variable(b), Variable(a)], Constant(0)]"},
        {"if a >= b { }", "SuperiorOrEqual[Sub[Variable(a), Variable(b)], Constant(0)]"},
        {"if a == b { }", "Equal[Sub[Variable(a), Variable(b)], Constant(0)]"},
        {"if a > 1 and b != 2 { }",
         "And[Superior[Sub[Variable(a), Constant(1)], Constant(0)], Not[Equal[Sub[Variable(b), Constant(2)], Constant(0)]]]"},
        {"if true or x { }", "Or[True, Variable(x)]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(rewritten_condition(c.code), c.condition);
    }
}

TEST(IfConditionTransform, ComparisonsOutsideConditionsStayAndNestedIfsAreReached) {
    auto node = Node::try_from("y = a < b; for i in range(0, 2) { if c <= d { if e < f { } } }").value();
    IfConditionTransform().visit(node);
    // Here the comparison is a value to be assigned, not a condition, so it keeps its operator and
    // operand order.
    EXPECT_EQ(tree_text(node.children()[0].children()[1]), "Inferior[Variable(a), Variable(b)]");
    Node& outer = node.children_mut()[1].children_mut()[0];
    EXPECT_EQ(tree_text(outer.if_children()[0]), "SuperiorOrEqual[Sub[Variable(d), Variable(c)], Constant(0)]");
    // Child 0 of an if is its condition, so index 1 is the first statement of the then-branch,
    // here the inner if.
    EXPECT_EQ(tree_text(outer.if_children()[1].if_children()[0]), "Superior[Sub[Variable(f), Variable(e)], Constant(0)]");
}

TEST(IfProcessor, AssignedSlotsAndDepth) {
    auto stream = stream_of({"if c > 0 { x = 1; if d > 0 { y = 2; } } else { z = 3; }", "if c > 0 { s += q; }"});
    auto indexer = indexed(stream);
    const auto slots = indexer.get_variable_indexes();
    IfProcessor processor;
    // One processor visits both events, so its maximum depth covers the whole script: the second
    // event nests one level, yet the result remains 2.
    for (Event& e : stream.events) ASSERT_TRUE(processor.visit(e.node));
    Node& outer = stream.events[0].node.children_mut()[0];
    // The outer if lists targets from both branches and from the nested if, in ascending slot
    // order. Sorting the expected slots avoids relying on the order in which the indexer met the
    // names.
    std::vector<std::size_t> xyz{slots.at("x"), slots.at("y"), slots.at("z")};
    std::sort(xyz.begin(), xyz.end());
    EXPECT_EQ(outer.if_data().assigned, xyz);
    EXPECT_EQ(outer.if_children()[2].if_data().assigned, std::vector<std::size_t>{slots.at("y")});
    // `s += q` assigns `s` but merely reads `q`, so `q` is left out, as is the condition's `c`.
    EXPECT_EQ(stream.events[1].node.children_mut()[0].if_data().assigned, std::vector<std::size_t>{slots.at("s")});
    EXPECT_EQ(processor.max_depth(), 2u);

    auto flat = stream_of({"x = 1;"});
    IfProcessor none;
    // This stream was never indexed; a tree without an if can still be visited, and its depth is
    // 0.
    ASSERT_TRUE(none.visit(flat.events[0].node));
    EXPECT_EQ(none.max_depth(), 0u);
}

TEST(DomainProcessor, KnownConstantsFollowTheBranchesThatCanRun) {
    struct Case {
        std::string code;
        std::optional<double> y;
    };
    // With x = 2 the condition is 2 - 1 = 1 > 0, so the else branch cannot run and y is 1. A spot
    // is unknown, so both branches may run: y then stays known if they agree, as with 3 and 3, and
    // is lost if they give 1 and 2. min(4, 6) - exp(0) folds to 4 - 1 = 3, but an unknown discount
    // factor times 0 is not folded to 0.
    const Case cases[] = {
        {"x = 2; if x > 1 { y = 1; } else { y = 2; }", 1.0},
        {"x = 0; if x > 1 { y = 1; } else { y = 2; }", 2.0},
        {"s = Spot(\"ABC\"); if s > 1 { y = 1; } else { y = 2; }", std::nullopt},
        {"s = Spot(\"ABC\"); if s > 1 { y = 3; } else { y = 3; }", 3.0},
        {"y = min(4, 2 * 3) - exp(0);", 3.0},
        {"y = Df(\"2030-01-01\") * 0;", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto stream = stream_of({c.code});
        auto indexer = indexed(stream);
        IfConditionTransform().visit(stream.events[0].node);
        IfProcessor processor;
        ASSERT_TRUE(processor.visit(stream.events[0].node));
        // The number of indexed variables sizes the domain table, and the result for `y` is read
        // back by slot, so indexing has to come before this pass.
        DomainProcessor domains(indexer.variables.size());
        ASSERT_TRUE(domains.visit(stream.events[0].node));
        EXPECT_EQ(domains.variable_domains()[indexer.variables.at("y")], c.y);
    }
}

TEST(Node, CopiesAreDeep) {
    auto parsed = Node::try_from("if x > 1 { y = [1, 2][i]; } else { for k in range(0, 2) { } }").value();
    Node& source = parsed.children_mut()[0];
    source.if_data().assigned = {1, 2};
    Node copy = source;
    EXPECT_EQ(copy.if_data().else_start, 2u);
    EXPECT_EQ(copy.if_data().assigned, (std::vector<std::size_t>{1, 2}));
    // The edits below touch three things a node holds outside its plain child list: the position
    // subtree of an index, the iterable of a loop and the assigned slots of an if. A copy that
    // shared one of them would change the source too.
    Node& index = copy.if_children()[1].children_mut()[1];
    index.index_data().position->var().name = "j";
    copy.if_children()[2].for_data().iterable->children_mut()[0].var().value = 9.0;
    copy.if_data().assigned.push_back(3);
    EXPECT_EQ(tree_text(source), "If(else 2)[Superior[Variable(x), Constant(1)], Assign[Variable(y), Index(at Variable(i))"
                                 "[Array[Constant(1), Constant(2)]]], For(k in Range[Constant(0), Constant(2)])]");
    EXPECT_EQ(source.if_children()[2].for_data().iterable->children()[0].var().value, 0.0);
    EXPECT_EQ(source.if_data().assigned.size(), 2u);
}

TEST(Node, ChildrenOfIndexForAndIf) {
    auto parsed = Node::try_from("x = y[1]; for i in r { a = 1; b = 2; } if c > 1 { d = 1; } else { }").value();
    Node& index = parsed.children_mut()[0].children_mut()[1];
    // The position inside the brackets is not a child of the index node, so a pass that walks
    // children alone would miss it. It is reached through index_data().
    ASSERT_EQ(index.children_mut().size(), 1u);
    EXPECT_EQ(tree_text(index.children_mut()[0]), "Variable(y)");
    EXPECT_EQ(parsed.children_mut()[1].children_mut().size(), 2u);
    Node& if_node = parsed.children_mut()[2];
    // An if keeps its condition and both branches in one list, split at else_start. Here the list
    // holds the condition and `d = 1`, so else_start is 2 and the else branch is empty. The added
    // node lands at index 2, which makes it the first else statement.
    if_node.add_child(Node::variable("e"));
    EXPECT_EQ(if_node.if_children().size(), 3u);
    EXPECT_EQ(if_node.if_data().else_start, 2u);
    EXPECT_EQ(tree_text(if_node.if_children()[2]), "Variable(e)");
}

TEST(Node, MisuseOfLeavesStops) {
    struct Case {
        Node node;
        std::string children;
        std::string add;
    };
    const Case cases[] = {
        {Node::constant(1, "1"), "Cannot get children from constant node", "Cannot add child to constant node"},
        {Node::string("a"), "Cannot get children from string node", "Cannot add child to string node"},
        {Node::spot({}), "Cannot get children from spot node", "Cannot add child to spot node"},
        {Node::df({}), "Cannot get children from df node", "Cannot add child to df node"},
        {Node::rate_index({}), "Cannot get children from rate index node", "Cannot add child to rate index node"},
        {Node(NodeKind::True), "Cannot get children from true node", "Cannot add child to true node"},
        {Node(NodeKind::False), "Cannot get children from false node", "Cannot add child to false node"},
    };
    for (const Case& c : cases) {
        // The table is const and both calls need a mutable node, so each case works on a copy.
        Node n = c.node;
        try {
            n.children_mut();
            ADD_FAILURE() << "no stop for " << c.children;
        } catch (const InternalFault& e) {
            EXPECT_EQ(std::string(e.what()), c.children);
        }
        try {
            n.add_child(Node::variable("x"));
            ADD_FAILURE() << "no stop for " << c.add;
        } catch (const InternalFault& e) {
            EXPECT_EQ(std::string(e.what()), c.add);
        }
    }
    // An if does have children, but the general accessor refuses them because the condition and
    // the two branches share one list. Callers must use if_children() and else_start.
    Node if_node = Node::if_node({}, {});
    try {
        if_node.children_mut();
        ADD_FAILURE() << "no stop for if";
    } catch (const InternalFault& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot get children from if node directly");
    }
}

}  // namespace
}  // namespace ravelind
