/*
 * Checks how a script is compiled into a flat list of market requests and how simulated responses
 * find their way back to the events. Compiling validates the dates, runs the tree passes and gives
 * each event a response map of ranges into the flat list. A scenario is then built by reading
 * responses through those maps, either from lists per date or from one flat block, together with a
 * numeraire for each event. The maps hold flat positions, so the compact layout, where a date's
 * list holds just its own requests, needs them shifted. The remaining tests cover the numeraires
 * themselves and the errors for missing observations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "script_support.hpp"

namespace ravelind {
namespace {

using namespace testing_support;

TEST(ScriptEngine, DateChecks) {
    struct Case {
        std::vector<CodedEvent> events;
        std::string message;
    };
    // The last case breaks both date rules, since its second event is out of order and also before
    // the reference date. The reference date error is the one reported.
    const Case cases[] = {
        {{}, "Invalid value error: a script must contain at least one event"},
        {{{"x = 1;", d(2029, 12, 31)}}, "Invalid value error: scripted event dates cannot precede the reference date"},
        {{{"x = 1;", d(2030, 6, 30)}, {"x = 2;", d(2030, 1, 2)}}, "Invalid value error: scripted events must be ordered by date"},
        {{{"x = 1;", d(2030, 6, 30)}, {"x = 2;", d(2029, 1, 1)}},
         "Invalid value error: scripted event dates cannot precede the reference date"},
    };
    for (const Case& c : cases) {
        auto engine = compile(c.events);
        ASSERT_FALSE(engine);
        EXPECT_EQ(engine.error().to_string(), c.message);
        EXPECT_EQ(engine.error().kind().code, "invalid_value");
    }
    // Equal dates count as ordered, and an event may fall on 2030-01-01 itself. The three events
    // write the same `x`, so they share one variable.
    auto accepted = compile({{"x = 1;", d(2030, 1, 1)}, {"x = 2;", d(2030, 1, 1)}, {"x = 3;", d(2030, 6, 30)}});
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    EXPECT_EQ(accepted->n_variables, 1u);
}

TEST(ScriptEngine, RequestLayoutOfOneEvent) {
    auto engine = compile({
        {"x = 1;", d(2030, 1, 1)},
        {"a = Df(\"2030-06-30\") + Df(\"2031-01-01\") * RateIndex(\"EURIBOR6M\", \"2030-06-30\", \"2030-12-31\");"
         "v pays Spot(\"ABC\") * a in \"EUR\";",
         d(2030, 3, 1)},
    });
    ASSERT_TRUE(engine) << engine.error().to_string();
    ASSERT_EQ(engine->response_maps.size(), 2u);
    // An event that asks for nothing keeps a default map and takes no room in the flat list, which
    // is why the second event still starts at 0.
    EXPECT_EQ(engine->response_maps[0], EventResponseMap{});
    const EventResponseMap& map = engine->response_maps[1];
    EXPECT_EQ(map.first_request, 0u);
    // Each range is a start and a count, and the groups follow one another in a fixed order
    // whatever order the script reads them in: 3 discounts from 0, then one forward at 3, its
    // discount at 4, the exchange rate at 5 and the spot at 6, making 7 requests.
    EXPECT_EQ(map.discount, (ResponseRange{0, 3}));
    EXPECT_EQ(map.forward, (ResponseRange{3, 1}));
    EXPECT_EQ(map.forward_discount, (ResponseRange{4, 1}));
    EXPECT_EQ(map.fx, (ResponseRange{5, 1}));
    EXPECT_EQ(map.spot, (ResponseRange{6, 1}));
    ASSERT_EQ(engine->requests.size(), 7u);
    // Requests are dated by the event that observes them, not by the maturity they ask about, and
    // this list runs parallel to `requests`.
    EXPECT_EQ(engine->request_dates, std::vector<Date>(7, d(2030, 3, 1)));
    const auto& r = engine->requests;
    EXPECT_EQ(r[0].discount, (DiscountRequest{sofr(), d(2030, 6, 30)}));
    EXPECT_EQ(r[1].discount, (DiscountRequest{sofr(), d(2031, 1, 1)}));
    EXPECT_EQ(r[2].discount, (DiscountRequest{sofr(), d(2030, 3, 1)}));  // the payment's own
    EXPECT_EQ(r[3].forward->market_index, MarketIndex::from_str("EURIBOR6M"));
    EXPECT_EQ(r[4].discount, (DiscountRequest{sofr(), d(2030, 12, 31)}));  // at the accrual end
    EXPECT_EQ(r[5].fx, (FxRequest{d(2030, 3, 1), Currency::USD, Currency::EUR}));
    EXPECT_EQ(r[6].spot, (SpotRequest{MarketIndex::equity("ABC"), d(2030, 3, 1)}));
    for (const SimulationRequest& q : r) {
        // Each request carries exactly one kind of observation, so its response position
        // identifies a single value.
        const int parts = q.discount.has_value() + q.forward.has_value() + q.fx.has_value() + q.spot.has_value();
        EXPECT_EQ(parts, 1);
        EXPECT_FALSE(q.horizon_date);
        EXPECT_FALSE(q.path_dependent);
    }
    EXPECT_FALSE(engine->event_requests[0].has_payment);
    EXPECT_TRUE(engine->event_requests[1].has_payment);
    EXPECT_EQ(engine->max_if_depth, 0u);
}

TEST(ScriptEngine, IfDepthAndSharedSlots) {
    auto nested = compile({{"if a > 1 { if b > 1 { c = 1; } }", d(2030, 1, 1)}, {"c = a + 1;", d(2030, 2, 1)}});
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->max_if_depth, 2u);
    // `a` and `c` appear in both events but keep one slot across the script, leaving three
    // variables with `b`.
    EXPECT_EQ(nested->n_variables, 3u);
    // The compiled trees carry the rewritten conditions.
    const Node& outer = nested->events.events[0].node.children()[0];
    EXPECT_TRUE(outer.children()[0].children()[0].is(NodeKind::Sub));
    // The assignment to `c` sits in the inner if, yet the outer one lists it too.
    EXPECT_EQ(outer.if_data().assigned, std::vector<std::size_t>{nested->variable_indexes.at("c")});
}

// Two events on one date and one later: the compact lists of the shared
// date hold both events' requests, read from the first event's start.
TEST(ScenarioFromPath, CompactAndFullLayouts) {
    auto engine = compile({
        {"a = Df(\"2030-02-01\") + Df(\"2030-03-01\");", d(2030, 1, 1)},
        {"b = Df(\"2030-04-01\") + Spot(\"ABC\");", d(2030, 1, 1)},
        {"c = Spot(\"ABC\") + Df(\"2030-05-01\");", d(2030, 1, 3)},
    });
    ASSERT_TRUE(engine);
    // The first two events make two requests each, so the third starts at position 4.
    EXPECT_EQ(engine->response_maps[2].first_request, 4u);
    const std::vector<Dual> numeraires(3, Dual::constant(nested_constant(1.0)));
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "full");
        TestModel model;
        std::vector<Date> dates;
        for (const Event& e : engine->events.events) dates.push_back(e.date);
        model.set_evaluation_dates(dates);
        model.set_requests(engine->requests);
        // Giving the model request dates selects the compact layout. The engine is told through
        // uses_compact_dated_requests(), so the model's lists and the engine's reading of them
        // cannot disagree here.
        if (compact) model.set_request_dates({engine->request_dates.begin(), engine->request_dates.end()});
        auto path = model.generate_path(0).value();
        auto scenario = engine->scenario_from_path(path, numeraires, model.uses_compact_dated_requests());
        ASSERT_TRUE(scenario) << scenario.error().to_string();
        // Each value tags its request position (plus 1000 per day after the first date).
        ASSERT_EQ(scenario->size(), 3u);
        EXPECT_EQ((*scenario)[0].discount_factors[0].value(), 0.0);
        EXPECT_EQ((*scenario)[0].discount_factors[1].value(), 1.0);
        EXPECT_EQ((*scenario)[1].discount_factors[0].value(), 2.0);
        EXPECT_EQ((*scenario)[1].spots[0].value(), 3.0);
        // Two days after the start at flat position 4 gives 2000 + 4. The full layout reads index
        // 4 directly, while the compact list for this date starts with this event's requests, so
        // the same value is at index 4 - 4 = 0. Both layouts must therefore give equal scenarios.
        EXPECT_EQ((*scenario)[2].discount_factors[0].value(), 2004.0);
        // The script reads the spot before the discount factor, but discounts come first in the
        // request list, so the spot is at position 5.
        EXPECT_EQ((*scenario)[2].spots[0].value(), 2005.0);
        EXPECT_EQ((*scenario)[2].numeraire.value(), 1.0);
    }
}

TEST(ScenarioFromPath, NumeraireOfAResponseOverridesTheEventNumeraire) {
    auto engine = compile({{"a = Df(\"2030-02-01\") + Df(\"2030-03-01\");", d(2030, 1, 1)}, {"x = 1;", d(2030, 2, 1)}});
    ASSERT_TRUE(engine);
    SimulationResponse plain, with_a, with_b;
    plain.discount_factor = with_a.discount_factor = Dual(0.9);
    with_a.numeraire = Dual(1.5);
    with_b.discount_factor = Dual(0.8);
    with_b.numeraire = Dual(2.5);
    const std::vector<Dual> numeraires{Dual(1.2), Dual(1.3)};
    // The first event made two requests, so it reads `plain` and `with_a`, and the 1.5 found there
    // replaces its own 1.2. `with_b` is at position 2, outside its ranges, so 2.5 has no effect.
    // The second event reads no responses and keeps 1.3.
    auto scenario = engine->scenario_from_path({{plain, with_a, with_b}, {}}, numeraires, false);
    ASSERT_TRUE(scenario) << scenario.error().to_string();
    EXPECT_EQ((*scenario)[0].numeraire.value(), 1.5);
    EXPECT_EQ((*scenario)[1].numeraire.value(), 1.3);
    EXPECT_TRUE((*scenario)[1].discount_factors.empty());  // count 0 never fails, even on an empty list
}

TEST(ScenarioFromPath, MissingResponses) {
    // The second event's requests start at position 1 of the flat list.
    auto engine = compile({{"y = Df(\"2030-02-01\");", d(2030, 1, 1)}, {"a = Spot(\"ABC\") + Df(\"2030-03-01\");", d(2030, 1, 2)}});
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->response_maps[1].first_request, 1u);
    const std::vector<Dual> numeraires(2, Dual::constant(nested_constant(1.0)));
    SimulationResponse df_only;
    df_only.discount_factor = Dual(0.9);
    struct Case {
        std::vector<std::vector<SimulationResponse>> path;
        bool compact;
        std::string message;
    };
    // The second event's discount and spot are at flat positions 1 and 2. The compact layout
    // subtracts its start of 1, so errors there name positions 0 and 1, while the full layout
    // names 1 and 2. A response that exists without the wanted kind of value fails just like one
    // past the end: in the fourth case position 1 is present but has no spot.
    const Case cases[] = {
        {{{df_only}, {}}, true, "Not found error: missing discount response 0 for event 1"},
        {{{df_only}, {}}, false, "Not found error: missing discount response 1 for event 1"},
        {{{df_only}, {df_only}}, true, "Not found error: missing spot response 1 for event 1"},
        {{{df_only}, {df_only, df_only}}, true, "Not found error: missing spot response 1 for event 1"},
        {{{df_only}, {df_only, df_only}}, false, "Not found error: missing spot response 2 for event 1"},
        {{{}, {df_only, df_only}}, true, "Not found error: missing discount response 0 for event 0"},
    };
    for (const Case& c : cases) {
        auto scenario = engine->scenario_from_path(c.path, numeraires, c.compact);
        ASSERT_FALSE(scenario);
        EXPECT_EQ(scenario.error().to_string(), c.message);
    }
}

TEST(ScenarioFromResponses, BlockUsesAbsolutePositionsAndNumeraireOne) {
    auto engine = compile({{"a = Df(\"2030-02-01\");", d(2030, 1, 1)}, {"b = Df(\"2030-03-01\");", d(2030, 1, 2)}});
    ASSERT_TRUE(engine);
    SimulationResponse r0, r1;
    r0.discount_factor = Dual(0.9);
    r0.numeraire = Dual(7.0);
    r1.discount_factor = Dual(0.8);
    // A single block has no lists per date, so the second event reads position 1 directly. The
    // numeraire of 7 on the first response is ignored here, unlike in scenario_from_path, and a
    // constant 1 without a tape node is used instead.
    auto scenario = engine->scenario_from_responses(std::vector<SimulationResponse>{r0, r1});
    ASSERT_TRUE(scenario);
    EXPECT_EQ((*scenario)[1].discount_factors[0].value(), 0.8);
    EXPECT_EQ((*scenario)[0].numeraire.value(), 1.0);
    EXPECT_FALSE((*scenario)[0].numeraire.has_node());
    auto short_block = engine->scenario_from_responses(std::vector<SimulationResponse>{r0});
    ASSERT_FALSE(short_block);
    EXPECT_EQ(short_block.error().to_string(), "Not found error: missing discount response 1 for event 1");
}

// The tape fixture is needed because the test checks whether a numeraire was recorded as a node.
class EventNumeraires : public TapeTest {};

TEST_F(EventNumeraires, OneOverTheDiscountFactorForLaterPayingEvents) {
    auto engine = compile({
        {"pays 1;", d(2030, 1, 1)},
        {"x = 1;", d(2030, 7, 1)},
        {"v pays 2;", d(2031, 1, 1)},
    });
    ASSERT_TRUE(engine);
    TestModel model;
    auto numeraires = engine->event_numeraires(model);
    ASSERT_TRUE(numeraires) << numeraires.error().to_string();
    ASSERT_EQ(numeraires->size(), 3u);
    // The first event pays, but on the first date, so its numeraire is a plain constant 1. The
    // second is later but pays nothing and gets the same. The third both pays and lies a year
    // ahead, so its value is 1 / exp(-0.05) = exp(0.05), recorded on the tape so that
    // sensitivities can flow through it.
    EXPECT_EQ((*numeraires)[0].value(), 1.0);
    EXPECT_FALSE((*numeraires)[0].has_node());
    EXPECT_EQ((*numeraires)[1].value(), 1.0);
    EXPECT_FALSE((*numeraires)[1].has_node());
    EXPECT_DOUBLE_EQ((*numeraires)[2].value(), std::exp(0.05));
    EXPECT_TRUE((*numeraires)[2].has_node());
    // With discounting failing, the error names the 2031 event because the two before it need no
    // discount factor.
    model.fail_discount = true;
    auto failed = engine->event_numeraires(model);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "resolving numeraire for script event dated 2031-01-01: Evaluation error: no curve");
}

TEST(SimulationData, GetterMessages) {
    SimulationData data;
    data.fx_rates = {Dual(1.0), Dual(2.0)};
    data.discount_factors = {Dual(0.9)};
    struct Case {
        Result<Dual> got;
        std::string message;
    };
    // Indexes start at 0, so asking for index 1 of a single discount factor is already out of
    // range. Each message gives the requested index and the number of observations held, including
    // when the list is empty.
    const Case cases[] = {
        {data.get_df(1), "Not found error: discount factor at index 1; scenario contains 1 discount factor observations"},
        {data.get_fwd(0), "Not found error: forward rate at index 0; scenario contains 0 forward rate observations"},
        {data.get_fx(2), "Not found error: FX rate at index 2; scenario contains 2 FX rate observations"},
        {data.get_spot(0), "Not found error: spot at index 0; scenario contains 0 spot observations"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.got);
        EXPECT_EQ(c.got.error().to_string(), c.message);
    }
    // The last valid index still works. The first value() unwraps the result and the second takes
    // the number out of the Dual.
    EXPECT_EQ(data.get_fx(1).value().value(), 2.0);
}

}  // namespace
}  // namespace ravelind
