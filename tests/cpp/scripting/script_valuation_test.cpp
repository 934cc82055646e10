/*
 * Drives ScriptEngine from compiled script to averaged values, cashflows and adjoints, with
 * TestModel answering each path by a known formula so that expected numbers can be worked out by
 * hand. The tests follow a valuation through its stages: the bound on its size, pilot paths that
 * fix the control coefficients, valuation paths, averaging and the grouping of cashflows. Others
 * call the control and payment methods directly, with hand-built responses. The tape is the state
 * they share: a valuation must return its mark to 0 whether it ends, fails or is stopped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/interruption_check.hpp"
#include "script_support.hpp"

namespace ravelind {
namespace {

using namespace testing_support;

std::size_t tape_len() {
    return TapeHolder::with_tape([](Tape& t) { return t.len(); });
}
// A mark left above 0 would carry over into the next valuation; the tests therefore expect 0 after
// success, failure and interruption alike.
std::size_t tape_mark() {
    return TapeHolder::with_tape([](Tape& t) { return t.mark(); });
}
// Needs x to be on the tape: value() takes the adjoint's result as given. The fields after it
// strip the nested number down to its plain double.
double plain_adjoint(const Dual& x) { return x.adjoint().value().val.val; }

std::vector<std::uint64_t> numbers(std::uint64_t from, std::uint64_t to) {
    // Half open: numbers(20, 40) is 20 to 39. With to below from, the unsigned difference would
    // wrap to a huge size.
    std::vector<std::uint64_t> out(to - from);
    std::iota(out.begin(), out.end(), from);
    return out;
}

std::vector<std::uint64_t> concat(std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The value of a request kind on a path, 0 for the other kinds.
struct PathValues {
    std::function<double(std::uint64_t)> df = [](std::uint64_t) { return 0.9; };
    std::function<double(std::uint64_t)> fwd = [](std::uint64_t) { return 0.03; };
    std::function<double(std::uint64_t)> fx = [](std::uint64_t) { return 1.25; };
    std::function<double(std::uint64_t)> spot = [](std::uint64_t) { return 100.0; };

    auto rule() const {
        // Captures the rules by value, so the function stays usable after a temporary, as in
        // PathValues{}.rule(), is gone. A request with several parts is answered by the first that
        // matches, discount before forward before fx.
        return [v = *this](std::uint64_t path, Date, std::size_t, const SimulationRequest& r) {
            if (r.discount) return v.df(path);
            if (r.forward) return v.fwd(path);
            if (r.fx) return v.fx(path);
            return v.spot(path);
        };
    }
};

class ScriptValuation : public TapeTest {};

TEST_F(ScriptValuation, PilotPathsFollowTheValuationPaths) {
    struct Case {
        std::string code;
        std::uint64_t paths;
        std::optional<std::string> result;
        std::vector<std::uint64_t> generated;
    };
    const std::string reads_df = "y = Df(\"2031-01-01\");";
    // Pilots number the smaller of the path count and 64, start right after the last valuation
    // path and run first. 16 paths is the least that brings them; they also need a result name and
    // a discount or forward request to serve as control.
    const Case cases[] = {
        {reads_df, 20, "y", concat(numbers(20, 40), numbers(0, 20))},
        {reads_df, 100, "y", concat(numbers(100, 164), numbers(0, 100))},
        {reads_df, 16, "y", concat(numbers(16, 32), numbers(0, 16))},
        {reads_df, 15, "y", numbers(0, 15)},
        {reads_df, 20, std::nullopt, numbers(0, 20)},
        {"y = RateIndex(\"SOFR\", \"2030-03-01\", \"2030-06-01\");", 20, "y", concat(numbers(20, 40), numbers(0, 20))},
        {"y = Spot(\"ABC\");", 20, "y", numbers(0, 20)},  // neither discount factors nor forwards
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " paths " << c.paths << " result " << c.result.value_or("none"));
        auto engine = compile({{c.code, d(2030, 1, 1)}}).value();
        TestModel model;
        model.paths = c.paths;
        auto out = engine.evaluate(model, c.result);
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(model.generated, c.generated);
    }
}

// Paths x events x requests (each at least one) above 10^8 is refused
// before the first path; at the bound the run starts (here its first path
// fails, which shows it did).
TEST_F(ScriptValuation, RunsAboveTheAnswerBoundAreRefusedBeforeTheirFirstPath) {
    struct Case {
        std::vector<CodedEvent> events;
        std::uint64_t dates;
        std::uint64_t requests;
    };
    const Case cases[] = {
        {{{"v = 1;", d(2030, 1, 1)}}, 1, 0},
        {{{"v = Df(\"2031-01-01\");", d(2030, 1, 1)}, {"w = Df(\"2032-01-01\") + Df(\"2033-01-01\");", d(2030, 6, 1)}},
         2,
         3},
    };
    for (const Case& c : cases) {
        // Rounds down: with 2 dates and 3 requests, 100000000 / 6 gives 16666666 paths, and one
        // more is already over.
        const std::uint64_t fits = ScriptEngine::max_answers / (c.dates * std::max<std::uint64_t>(c.requests, 1));
        // 2^63 paths x 2 dates x 3 requests wrap to 0 without saturation.
        for (const std::uint64_t paths : {fits, fits + 1, std::uint64_t{1} << 62, std::uint64_t{1} << 63}) {
            SCOPED_TRACE(testing::Message() << c.dates << " events, " << paths << " paths");
            auto engine = compile(c.events).value();
            ASSERT_EQ(engine.requests.size(), c.requests);
            TestModel model;
            model.paths = paths;
            model.fail_at = 0;
            const auto out = engine.evaluate(model, std::nullopt);
            ASSERT_FALSE(out);
            if (paths == fits) {
                EXPECT_EQ(out.error().to_string(), "generating script path 0: Evaluation error: no such path");
                continue;
            }
            EXPECT_TRUE(model.generated.empty());
            EXPECT_EQ(out.error().to_string(),
                      fmt::format("Invalid value error: Script run of {} paths x {} dates x {} requests exceeds the "
                                  "bound of 100000000 answers, counted with at least one date and one request",
                                  paths, c.dates, c.requests));
        }
    }
}

// The pilot paths and the valuation's paths are polled one by one: a stop
// ends the valuation before its next path, as any failure does; a check that
// never stops changes no number.
TEST_F(ScriptValuation, AStopEndsTheValuationBeforeItsNextPath) {
    auto engine = compile({{"y = Df(\"2031-01-01\");", d(2030, 1, 1)}}).value();
    // Installs the check, if there is one, only for this valuation: the scoped object leaves with
    // the lambda. The model is new each time, so its list of paths starts empty.
    const auto valued = [&](InterruptionCheck* check) {
        std::optional<ScopedInterruptionCheck> installed;
        // The zero duration puts no wait between polls, as the count of 40 below needs.
        if (check) installed.emplace(*check, std::chrono::steady_clock::duration::zero());
        TestModel model;
        model.paths = 20;
        model.value = PathValues{.df = [](std::uint64_t p) { return 0.9 + 0.001 * static_cast<double>(p); }}.rule();
        auto out = engine.evaluate_with_cashflows(model, "y");
        return std::pair(std::move(out), model.generated);
    };
    const auto [plain, all_paths] = valued(nullptr);
    ASSERT_TRUE(plain) << plain.error().to_string();
    interruption_testing::CountingCheck never;
    const auto [watched, watched_paths] = valued(&never);
    ASSERT_TRUE(watched) << watched.error().to_string();
    EXPECT_EQ(watched->averages, plain->averages);
    EXPECT_EQ(watched_paths, all_paths);
    EXPECT_EQ(never.asked(), 40u);

    // The 20 pilot paths, then 4 of the valuation's.
    interruption_testing::CountingCheck at_25(25);
    const auto [stopped, stopped_paths] = valued(&at_25);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().to_string(), "Evaluation error: Interrupted");
    // The 25th poll stops before the 25th path, so 24 have been generated.
    EXPECT_EQ(stopped_paths, concat(numbers(20, 40), numbers(0, 4)));
    EXPECT_EQ(tape_mark(), 0u);
}

TEST(ControlBetas, RegressionOnTheTwoControls) {
    struct Case {
        std::vector<ControlSample> samples;
        ControlCoefficients betas;
    };
    // Each sample is the value, x1, x2. In the first case Sy1 = 4 and S11 = 2, so β1 = 2. In the
    // third S11 = 2, S22 = 5, S12 = 1, Sy1 = 2 and Sy2 = 4, whose plain solution is 6 / 9 for both
    // betas; the expected numbers are 6 / 9.00001, a hair lower.
    const Case cases[] = {
        {{{1, 1, 5}, {3, 2, 5}, {5, 3, 5}}, {2.0, 0.0}},  // x2 constant: β1 = Sy1 / S11
        {{{1, 5, 1}, {3, 5, 2}, {5, 5, 3}}, {0.0, 2.0}},
        {{{1, 1, 0}, {2, 0, 1}, {4, 2, 2}, {3, 1, 3}}, {0.6666659259267488, 0.6666659259267489}},
        {{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {0.0, 0.0}},  // all equal
        {{{1, 2, 3}}, {0.0, 0.0}},
        {{}, {0.0, 0.0}},
        {{{1, NAN, 3}, {2, 1, 4}}, {0.0, 1.0}},  // a spread that is no number counts as none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples.size() << " samples");
        const ControlCoefficients got = estimate_control_betas(c.samples);
        // Degenerate samples give zero betas, not an error: with 0 the controlled estimate falls
        // back to the plain one.
        EXPECT_EQ(got.bond, c.betas.bond);
        EXPECT_EQ(got.forward, c.betas.forward);
    }
}

TEST_F(ScriptValuation, VariablesAreAveragedOverAllPaths) {
    // The weight is set only on the paths where the spot is above 100.
    auto engine = compile({{"s = Spot(\"ABC\"); if s > 100 { w = s; } t = \"text\";", d(2030, 1, 1)}}).value();
    TestModel model;
    model.paths = 4;
    PathValues values;
    // Even paths leave w unset and count as 0 in its average: (0 + 110 + 0 + 110) / 4 = 55.
    values.spot = [](std::uint64_t path) { return path % 2 == 0 ? 90.0 : 110.0; };
    model.value = values.rule();
    auto out = engine.evaluate(model, std::nullopt);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(*out, (std::map<std::string, double>{{"s", 100.0}, {"w", 55.0}}));
}

// y is its own bond control, so its adjusted value is the control's
// expectation on every path; z keeps the plain average.
TEST_F(ScriptValuation, OnlyTheResultIsControlAdjusted) {
    auto engine = compile({{"y = Df(\"2031-01-01\"); z = y;", d(2030, 1, 1)}}).value();
    // Spreads the factor over the paths, for without variance the control would have a zero
    // coefficient.
    const auto df = [](std::uint64_t path) { return 0.9 + 0.001 * static_cast<double>(path % 7); };
    double plain = 0.0;
    for (std::uint64_t i = 0; i < 20; ++i) plain += df(i) / 20.0;
    // The model's curve 365 days on, about 0.9512. The path values average about 0.903, so the
    // adjusted and the plain outcome cannot be confused.
    const double expected_bond = std::exp(-0.05);
    struct Case {
        std::uint64_t paths;
        std::optional<std::string> result;
        double y;
    };
    double plain15 = 0.0;
    for (std::uint64_t i = 0; i < 15; ++i) plain15 += df(i) / 15.0;
    // At 15 paths no pilots run, so naming y changes nothing; at 20 the coefficient is 1 and y -
    // (y - E) leaves E.
    const Case cases[] = {{20, "y", expected_bond}, {20, std::nullopt, plain}, {15, "y", plain15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.paths << " paths, result " << c.result.value_or("none"));
        TestModel model;
        model.paths = c.paths;
        PathValues values;
        values.df = df;
        model.value = values.rule();
        auto out = engine.evaluate(model, c.result);
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_NEAR(out->at("y"), c.y, 1e-15);
        EXPECT_NEAR(out->at("z"), c.paths == 20 ? plain : plain15, 1e-15);
    }
}

TEST_F(ScriptValuation, CashflowsByDateAndCurrencyInFirstSeenOrder) {
    // The payment dated last comes first in the script, so date order and script order can be told
    // apart. The two EUR payments on one date must merge into 6.
    auto engine = compile({{"pays Spot(\"ABC\") on \"2031-01-01\"; pays 2 on \"2030-09-01\" in \"EUR\";"
                            "pays 3 on \"2030-09-01\"; pays 4 on \"2030-09-01\" in \"EUR\";"
                            "pays 5 on \"2030-09-01\" in \"GBP\";",
                            d(2030, 7, 1)}})
                      .value();
    TestModel model;
    model.paths = 4;
    PathValues values;
    values.spot = [](std::uint64_t path) { return static_cast<double>(path + 1); };
    model.value = values.rule();
    auto out = engine.evaluate_with_cashflows(model, std::nullopt);
    ASSERT_TRUE(out) << out.error().to_string();
    // The event pays after the reference date: its numeraire is 1 / P(0, 2030-07-01).
    const double numeraire = 1.0 / std::exp(-0.05 * 181.0 / 365.0);
    // Amounts are undiscounted and in the payment's own currency. Present values carry the factor
    // 0.9, the rate 1.25 for foreign currencies and the division by the numeraire, about 1.0251: 6
    // × 0.9 × 1.25 / 1.0251 is about 6.58.
    const std::vector<ExpectedCashflow> expected{
        {6.0, 6.0 * 0.9 * 1.25 / numeraire, d(2030, 9, 1), Currency::EUR},
        {3.0, 3.0 * 0.9 / numeraire, d(2030, 9, 1), Currency::USD},
        {5.0, 5.0 * 0.9 * 1.25 / numeraire, d(2030, 9, 1), Currency::GBP},
        {2.5, 2.5 * 0.9 / numeraire, d(2031, 1, 1), Currency::USD},
    };
    ASSERT_EQ(out->cashflows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const ExpectedCashflow& got = out->cashflows[i];
        EXPECT_EQ(got.payment_date, expected[i].payment_date);
        EXPECT_EQ(got.currency, expected[i].currency);
        EXPECT_NEAR(got.amount, expected[i].amount, 1e-14);
        EXPECT_NEAR(got.present_value, expected[i].present_value, 1e-14);
    }
}

// Enough cashflows that an unstable sort would reorder equal dates.
TEST_F(ScriptValuation, ManyCashflowsOnEqualDatesKeepTheirOrder) {
    const std::vector<std::string> codes{"EUR", "JPY", "ZAR", "CLP", "CHF", "BRL", "COP", "MXN", "AUD", "CAD",
                                         "CNY", "GBP", "NZD", "NOK", "SEK", "PEN", "INR", "TWD", "HKD", "KRW"};
    std::string code;
    // Alternates late and early dates, so the sort has to move payments while keeping the
    // currencies in script order within each date.
    for (const std::string& c : codes)
        code += "pays 1 on \"2031-01-01\" in \"" + c + "\"; pays 1 on \"2030-09-01\" in \"" + c + "\";";
    auto engine = compile({{code, d(2030, 7, 1)}}).value();
    TestModel model;
    model.value = PathValues{}.rule();
    auto out = engine.evaluate_with_cashflows(model, std::nullopt);
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_EQ(out->cashflows.size(), 2 * codes.size());
    for (std::size_t i = 0; i < out->cashflows.size(); ++i) {
        const ExpectedCashflow& c = out->cashflows[i];
        // The first 20 entries are the September ones, the other 20 the January ones; both halves
        // run through the same currencies, hence the remainder.
        EXPECT_EQ(c.payment_date, i < codes.size() ? d(2030, 9, 1) : d(2031, 1, 1)) << i;
        EXPECT_EQ(as_str(c.currency), codes[i % codes.size()]) << i;
    }
}

TEST_F(ScriptValuation, PaymentValueAfterTheCutoff) {
    // Payments are numbered through all events: 0 pays 10, 1 pays 20 and 2 pays 5 × 100. The
    // payoff takes the engine as a shared pointer.
    auto engine = std::make_shared<const ScriptEngine>(
        compile({{"a = 0; a pays 10;", d(2030, 1, 1)}, {"b = 0; b pays 20; b pays 5 * Spot(\"ABC\");", d(2030, 6, 30)}})
            .value());
    const auto block = responses_for(*engine, {});
    struct Case {
        std::size_t payment;
        Date cutoff;
        double value;
    };
    const Case cases[] = {
        {1, Date(), 20.0},
        {2, Date(), 500.0},
        {0, Date(), 10.0},
        {0, d(2030, 1, 1), 0.0},      // paid on the cutoff date
        {1, d(2030, 1, 1), 20.0},     // paid after it
        {1, d(2030, 6, 30), 0.0},
        {7, Date(), 0.0},             // never reached
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "payment " << c.payment << " cutoff " << c.cutoff.to_string());
        auto value = engine->evaluate_payment(c.payment, c.cutoff, block);
        ASSERT_TRUE(value) << value.error().to_string();
        EXPECT_EQ(value->value(), c.value);
        // A payment that is cut off or never reached gives a constant, so it carries no tape node
        // although recording is on.
        if (c.value == 0.0) {
            EXPECT_FALSE(value->has_node());
        }
        const ScriptedPayoff payoff{engine, c.payment};
        auto through_payoff = payoff.evaluate(c.cutoff, block);
        ASSERT_TRUE(through_payoff);
        EXPECT_EQ(through_payoff->value(), c.value);
    }
    const ScriptedPayoff payoff{engine, 1};
    // The empty list fails at the first lookup; the payoff puts the payment number and the date it
    // was given in front of the engine's message.
    auto failed = payoff.evaluate(d(2030, 3, 1), {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "evaluating scripted payment 1 on 2030-03-01: Not found error: missing discount response 0 for event 0");
}

TEST_F(ScriptValuation, Failures) {
    const std::string reads_df = "y = Df(\"2031-01-01\");";
    struct Case {
        std::vector<CodedEvent> events;
        std::optional<std::string> result;
        std::function<void(TestModel&)> setup;
        std::string message;
    };
    const auto paths = [](std::uint64_t n) { return [n](TestModel& m) { m.paths = n; }; };
    // Each message shows the stage that failed, by its prefix or wording: the name check, the path
    // count, generation, the answer's shape, pilots, numeraires, control expectations or the
    // script itself.
    const Case cases[] = {
        {{{"y = 1;", d(2030, 1, 1)}}, "z", paths(20), "Not found error: result variable 'z' is not defined by the script"},
        {{{reads_df, d(2030, 1, 1)}}, "y", paths(0), "Invalid value error: market model exposes no paths"},
        {{{reads_df, d(2030, 1, 1)}},
         std::nullopt,
         [](TestModel& m) {
             m.paths = 5;
             m.fail_at = 3;
         },
         "generating script path 3: Evaluation error: no such path"},
        {{{reads_df, d(2030, 1, 1)}},
         "y",
         [](TestModel& m) {
             m.paths = 20;
             // With 20 paths the pilots are 20 to 39, so 21 is the second pilot, and the message
             // says so.
             m.fail_at = 21;
         },
         "generating script pilot path 21: Evaluation error: no such path"},
        {{{reads_df, d(2030, 1, 1)}, {"x = 1;", d(2030, 2, 1)}},
         std::nullopt,
         [](TestModel& m) {
             m.paths = 2;
             m.dates_returned = 1;
         },
         "Evaluation error: model returned 1 dates for 2 scripted events"},
        {{{"s = Spot(\"ABC\") + Df(\"2031-01-01\"); if s > 100 { w = s; }", d(2030, 1, 1)}},
         "w",
         [](TestModel& m) {
             m.paths = 20;
             PathValues v;
             // Only valuation paths lie above 100. On the pilots, 20 to 39, w is never set, so
             // there is no number to regress on.
             v.spot = [](std::uint64_t path) { return path < 20 ? 110.0 : 90.0; };
             m.value = v.rule();
         },
         "Evaluation error: result variable did not produce a numeric pilot value"},
        {{{"pays 1;", d(2031, 1, 1)}},
         std::nullopt,
         [](TestModel& m) { m.fail_discount = true; },
         "resolving numeraire for script event dated 2031-01-01: Evaluation error: no curve"},
        {{{"y = RateIndex(\"SOFR\", \"2030-03-01\", \"2030-06-01\");", d(2030, 1, 1)}},
         std::nullopt,
         [](TestModel& m) { m.fail_forward = true; },
         "Evaluation error: no forward"},
        {{{"y = Df(\"2031-01-01\") + \"a\";", d(2030, 1, 1)}},
         std::nullopt,
         paths(3),
         "evaluating script event 0 dated 2030-01-01: Evaluation error: expected a number, found a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto engine = compile(c.events);
        ASSERT_TRUE(engine) << engine.error().to_string();
        TestModel model;
        c.setup(model);
        auto out = engine->evaluate_with_cashflows(model, c.result);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().to_string(), c.message);
        // An error returns early from different depths, yet the mark must be back at 0 each time.
        EXPECT_EQ(tape_mark(), 0u);
    }
}

TEST_F(ScriptValuation, ControlResponsesMissing) {
    auto engine =
        compile({{"y = Df(\"2031-01-01\") + RateIndex(\"SOFR\", \"2030-03-01\", \"2030-06-01\");", d(2030, 1, 1)}}).value();
    // The engine's requests are, by position, the discount factor, the forward, and the discount
    // to the date the forward is paid, which the script does not write itself.
    SimulationResponse df, fwd;
    df.discount_factor = Dual(0.9);
    fwd.forward_rate = Dual(0.03);
    const std::vector<Dual> numeraires{Dual::constant(nested_constant(1.25))};
    struct Case {
        std::vector<SimulationResponse> responses;
        std::string message;
    };
    // A wrong kind counts as missing: in {df, df} position 1 has an answer but no forward rate,
    // and in {df, fwd, fwd} position 2 has no discount factor.
    const Case cases[] = {
        {{}, "Not found error: missing bond control response 0 for event 0"},
        {{fwd}, "Not found error: missing bond control response 0 for event 0"},
        {{df}, "Not found error: missing forward control response 1 for event 0"},
        {{df, df}, "Not found error: missing forward control response 1 for event 0"},
        {{df, fwd}, "Not found error: missing forward discount response 2 for event 0"},
        {{df, fwd, fwd}, "Not found error: missing forward discount response 2 for event 0"},
    };
    for (const Case& c : cases) {
        auto controls = engine.path_controls({c.responses}, numeraires, false);
        ASSERT_FALSE(controls);
        EXPECT_EQ(controls.error().to_string(), c.message);
    }
    SimulationResponse end_df;
    end_df.discount_factor = Dual(0.95);
    auto controls = engine.path_controls({{df, fwd, end_df}}, numeraires, false);
    ASSERT_TRUE(controls) << controls.error().to_string();
    // 0.9 / 1.25 = 0.72, and the forward control is 0.03 × 0.95 / 1.25 = 0.0228: each is divided
    // by the event's numeraire.
    EXPECT_DOUBLE_EQ(controls->bond.value(), 0.9 / 1.25);
    EXPECT_DOUBLE_EQ(controls->forward.value(), 0.03 * 0.95 / 1.25);
}

// Two events on one date: with compact dated requests the date's list holds
// both events' requests and the second reads from the date's first request,
// as its scenario does.
TEST_F(ScriptValuation, ControlsReadCompactListsLikeTheScenario) {
    auto engine = compile({{"a = Df(\"2030-02-01\");", d(2030, 1, 1)},
                           {"b = RateIndex(\"SOFR\", \"2030-02-01\", \"2030-05-01\");", d(2030, 1, 1)},
                           {"c = Df(\"2030-06-01\");", d(2030, 1, 3)}})
                      .value();
    auto expectations = engine.control_expectations(TestModel{});
    ASSERT_TRUE(expectations);
    // Both discount factors add up in one bond control, each taken from the reference date: 31 and
    // 151 days. The forward pays at its end date, 120 days on.
    EXPECT_DOUBLE_EQ(expectations->bond.value(), std::exp(-0.05 * 31 / 365.0) + std::exp(-0.05 * 151 / 365.0));
    EXPECT_DOUBLE_EQ(expectations->forward.value(), 0.03 * std::exp(-0.05 * 120 / 365.0));
    const std::vector<Dual> numeraires(3, Dual::constant(nested_constant(1.0)));
    std::vector<double> bonds, forwards;
    for (const bool compact : {false, true}) {
        TestModel model;
        model.compact_dates = compact;
        // The date is listed once per event, twice for 2030-01-01, so the path has three lists in
        // both modes.
        model.set_evaluation_dates({d(2030, 1, 1), d(2030, 1, 1), d(2030, 1, 3)});
        model.set_requests(engine.requests);
        // In full form each list has all four answers. In compact form the two for 2030-01-01 hold
        // requests 0, 1 and 2 and the last holds request 3 alone, so a lookup by overall position
        // would miss it.
        model.set_request_dates({engine.request_dates.begin(), engine.request_dates.end()});
        ASSERT_EQ(model.uses_compact_dated_requests(), compact);
        auto path = model.generate_path(0).value();
        auto controls = engine.path_controls(path, numeraires, compact);
        ASSERT_TRUE(controls) << controls.error().to_string();
        bonds.push_back(controls->bond.value());
        forwards.push_back(controls->forward.value());
    }
    // Tags: positions 0 (a), 1 and 2 (b's forward and its discount), 3 (c, two days on).
    EXPECT_EQ(bonds, std::vector<double>(2, 0.0 + 2003.0));
    EXPECT_EQ(forwards, std::vector<double>(2, 1.0 * 2.0));
}

// Path sweeps accumulate below the mark; a second valuation must not start
// from what the first left there.
TEST_F(ScriptValuation, TwoValuationsOnOneTapeGiveEqualAdjoints) {
    auto engine = compile({{"y = 100 * Df(\"2031-01-01\") + Spot(\"ABC\");", d(2030, 1, 1)}}).value();
    const auto df = [](std::uint64_t path) { return 0.9 + 0.01 * static_cast<double>(path % 5); };
    struct Case {
        std::uint64_t paths;
        double adjoint;
    };
    // Without controls d(average)/d(level) is the average at level 1; with
    // them the bond part is replaced by its expectation and only the spot's
    // 100 is left.
    double mean10 = 0.0;
    // The factors average 0.92 over 10 paths, so this comes to 192.
    for (std::uint64_t i = 0; i < 10; ++i) mean10 += (100.0 * df(i) + 100.0) / 10.0;
    // With 20 paths the bond coefficient is 100, which takes the discount part out path by path.
    // Its expectation comes from the model's curve, where level does not enter.
    const Case cases[] = {{10, mean10}, {20, 100.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.paths << " paths");
        const Dual level(1.0);
        TestModel model;
        model.paths = c.paths;
        model.level = level;
        PathValues values;
        values.df = df;
        model.value = values.rule();
        ASSERT_TRUE(engine.evaluate(model, "y"));
        const double first = plain_adjoint(level);
        EXPECT_NEAR(first, c.adjoint, 1e-12);
        ASSERT_TRUE(engine.evaluate(model, "y"));
        // Exact equality: anything left over from the first sweep would be added in.
        EXPECT_EQ(plain_adjoint(level), first);
        EXPECT_EQ(tape_mark(), 0u);
    }
}

TEST_F(ScriptValuation, TapeLengthDoesNotGrowWithThePathCount) {
    auto engine = compile({{"y = Df(\"2031-01-01\"); v = 0; v pays y on \"2031-06-01\";", d(2030, 6, 1)}}).value();
    std::vector<std::size_t> lengths;
    // Both counts run pilots, 16 and 64 of them, so the pilot stage is covered too.
    for (const std::uint64_t n : {16, 4096}) {
        // Starts each count from an empty tape; the lengths could not be compared otherwise.
        rewind_to_init_fwd();
        TestModel model;
        model.paths = n;
        auto out = engine.evaluate(model, "y");
        ASSERT_TRUE(out) << out.error().to_string();
        lengths.push_back(tape_len());
        EXPECT_EQ(tape_mark(), 0u);
    }
    // Growth here would mean that path records are kept instead of being rewound, and memory would
    // rise with the path count.
    EXPECT_EQ(lengths[0], lengths[1]);
}

TEST(ScriptValuationIdle, AResultNameWithoutRecordingSweepsNothing) {
    stop_recording_fwd();
    auto engine = compile({{"y = Df(\"2031-01-01\");", d(2030, 1, 1)}}).value();
    TestModel model;
    model.paths = 20;
    model.value = PathValues{}.rule();
    auto out = engine.evaluate(model, "y");
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_NEAR(out->at("y"), 0.9, 1e-15);  // the same on every path: no spread, no adjustment
    // A result is named, yet with recording off neither the pilots nor the paths leave a node.
    EXPECT_EQ(tape_len(), 0u);
}

}  // namespace
}  // namespace ravelind
