/*
 * Turns script text into a ScriptEngine and feeds it market numbers, either for one scenario or
 * through a path-generating model. In the first route coded events are compiled, requests are
 * answered from the Market rules, the answers become a scenario, and the chosen evaluator's values
 * and payments come back as an Outcome. In the second, TestModel takes the place of a market
 * model: it is given dates and requests, then asked for paths by number. Compile and scenario
 * errors travel inside the result until a test reads them. Tests that read adjoints derive from
 * TapeTest, which rewinds the tape before and after.
 */
#pragma once
// Compiling scripts and giving them market data in tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "scripting/script_engine.hpp"
#include "scripting/visitors/evaluator.hpp"
#include "scripting/visitors/fuzzyevaluator.hpp"

namespace ravelind::testing_support {

inline Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }
inline MarketIndex sofr() { return MarketIndex::from_str("SOFR"); }

inline Result<ScriptEngine> compile(const std::vector<CodedEvent>& coded, Date reference = Date::from_ymd(2030, 1, 1),
                                    Currency currency = Currency::USD) {
    // A parse failure returns from here with its own error; the engine is never made.
    auto stream = RV_TRY(EventStream::try_from(coded));
    return ScriptEngine::make(std::move(stream), reference, currency, sofr());
}

// One event on 2030-01-01 valued on 2030-01-01.
inline Result<ScriptEngine> compile_one(const std::string& code) { return compile({{code, Date::from_ymd(2030, 1, 1)}}); }

// Market values by request: a default of 1 for every part unless a rule says otherwise.
struct Market {
    std::function<double(const DiscountRequest&)> df = [](const DiscountRequest&) { return 1.0; };
    std::function<double(const ForwardRateRequest&)> fwd = [](const ForwardRateRequest&) { return 0.03; };
    std::function<double(const FxRequest&)> fx = [](const FxRequest&) { return 1.0; };
    std::function<double(const SpotRequest&)> spot = [](const SpotRequest&) { return 100.0; };
};

// Responses for every request of the engine, each value a new number (a
// tape leaf while the tape records).
inline std::vector<SimulationResponse> responses_for(const ScriptEngine& engine, const Market& market) {
    std::vector<SimulationResponse> out;
    for (const SimulationRequest& r : engine.requests) {
        SimulationResponse s;
        if (r.discount) s.discount_factor = Dual(market.df(*r.discount));
        if (r.forward) s.forward_rate = Dual(market.fwd(*r.forward));
        if (r.fx) s.fx_rate = Dual(market.fx(*r.fx));
        if (r.spot) s.spot = Dual(market.spot(*r.spot));
        out.push_back(s);
    }
    return out;
}

struct Outcome {
    Result<std::unordered_map<std::string, Value>> values;
    std::optional<Dual> payment_amount;
    std::vector<CollectedPayment> payments;

    // Records a failure and returns NaN, rather than throwing, for an evaluation that failed, an
    // unknown name or a value that is not a number, so the test goes on to its next check.
    double number(const std::string& name) const {
        if (!values) {
            ADD_FAILURE() << values.error().to_string();
            return std::nan("");
        }
        const auto it = values->find(name);
        if (it == values->end() || !it->second.is_number()) {
            ADD_FAILURE() << "no number " << name;
            return std::nan("");
        }
        return it->second.as_number().value();
    }
    // Has no checks of its own: call it only after a successful evaluation and for a name that
    // holds a number.
    const Dual& dual(const std::string& name) const { return values->at(name).as_number(); }
    // Gives a fixed text on success, so comparing it with an expected message fails readably.
    std::string error() const { return values ? std::string("no error") : values.error().to_string(); }
};

struct EvaluatorSetup {
    bool smoothed = false;  // the engine picks by max_if_depth unless forced
    bool force = false;
    std::optional<std::size_t> payment_number;
    Date cutoff;
    bool collect = false;
};

inline Outcome evaluate(const ScriptEngine& engine, const std::vector<SimulationData>& scenario, EvaluatorSetup setup = {}) {
    // max_if_depth above 0 means the script has conditions, and then the smoothing evaluator is
    // used; force makes smoothed decide instead.
    const bool smoothed = setup.force ? setup.smoothed : engine.max_if_depth > 0;
    auto run = [&](SingleScenarioEvaluator& e) {
        e.set_scenario(&scenario);
        e.payment_number = setup.payment_number;
        e.cutoff_date = setup.cutoff;
        e.collect_payments = setup.collect;
        auto values = e.visit_events(engine.events.events, engine.variable_indexes);
        // Read after visit_events, which fills the payment fields as it runs.
        return Outcome{std::move(values), e.payment_amount, e.collected_payments};
    };
    if (smoothed) {
        FuzzyEvaluator e(engine.n_variables, engine.max_if_depth);
        return run(e);
    }
    SingleScenarioEvaluator e(engine.n_variables);
    return run(e);
}

// Compiles, builds a scenario from the market (numeraire 1) and evaluates.
inline Outcome run_script(const std::vector<CodedEvent>& coded, const Market& market = {}, EvaluatorSetup setup = {}) {
    auto engine = compile(coded);
    // Compile and scenario errors are put in the Outcome, so tests read them through error() like
    // evaluation errors.
    if (!engine) return Outcome{Unexpected(engine.error()), std::nullopt, {}};
    auto scenario = engine->scenario_from_responses(responses_for(*engine, market));
    if (!scenario) return Outcome{Unexpected(scenario.error()), std::nullopt, {}};
    return evaluate(*engine, *scenario, setup);
}

inline Outcome run_one(const std::string& code, const Market& market = {}, EvaluatorSetup setup = {}) {
    return run_script({{code, Date::from_ymd(2030, 1, 1)}}, market, setup);
}

// A market model for tests. It keeps the path numbers asked for and answers
// request i of a path at an evaluation date with `value(path, date, i,
// request)`; by default the value tags the position: 1000 per day after
// 2030-01-01 plus i. With `level` every answer is that number times the
// value, so that the answers hang on a node recorded before the valuation.
// From a date, discount factors are exp(-5% × days / 365), forwards 3%.
class TestModel : public MarketModel {
public:
    std::uint64_t n_paths() const override { return paths; }
    Result<std::vector<std::vector<SimulationResponse>>> generate_path(std::uint64_t path) override {
        // Noted before the failure check, so a path that fails still appears in generated.
        generated.push_back(path);
        if (fail_at && *fail_at == path) return Unexpected(RVError::evaluation("no such path"));
        std::vector<std::vector<SimulationResponse>> out;
        for (std::size_t k = 0; k < dates.size() && k < dates_returned; ++k) {
            const Date& date = dates[k];
            std::vector<SimulationResponse> list;
            for (std::size_t i = 0; i < requests.size(); ++i) {
                // In compact form a date's list drops requests dated otherwise and keeps undated
                // ones, so its positions close up. The tag still uses i, the position among all
                // requests: request 3 on 2030-01-03 is 2 × 1000 + 3 = 2003.
                if (compact && request_dates[i] && *request_dates[i] != date) continue;
                const double v = value ? value(path, date, i, requests[i])
                                       : 1000.0 * static_cast<double>(date - Date::from_ymd(2030, 1, 1)) +
                                             static_cast<double>(i);
                // The product is recorded while the tape records, so the adjoints of a result can
                // reach level.
                const Dual x = level ? Dual(*level * v) : Dual(v);
                SimulationResponse r;
                if (requests[i].discount) r.discount_factor = x;
                if (requests[i].forward) r.forward_rate = x;
                if (requests[i].fx) r.fx_rate = x;
                if (requests[i].spot) r.spot = x;
                list.push_back(r);
            }
            out.push_back(std::move(list));
        }
        return out;
    }
    void set_evaluation_dates(std::vector<Date> d) override { dates = std::move(d); }
    // Clears the request dates, so these have to be set again after each change of requests.
    void set_requests(std::vector<SimulationRequest> r) override {
        requests = std::move(r);
        request_dates.assign(requests.size(), std::nullopt);
        compact = false;
    }
    void set_request_dates(std::vector<std::optional<Date>> d) override {
        // A list of the wrong length, or compact_dates switched off, leaves the full lists in use.
        if (d.size() != requests.size() || !compact_dates) return;
        request_dates = std::move(d);
        compact = true;
    }
    bool uses_compact_dated_requests() const override { return compact; }
    Result<SimulationResponse> resolve_request(const Date&, const SimulationRequest&) const override {
        return Unexpected(RVError::not_implemented("not in the test model"));
    }
    Result<Dual> resolve_discount_request(const Date& from, const DiscountRequest& r) const override {
        if (fail_discount) return Unexpected(RVError::evaluation("no curve"));
        // A date 365 days on gives exp(-0.05), about 0.9512.
        return Dual(std::exp(-0.05 * static_cast<double>(r.date - from) / 365.0));
    }
    Result<Dual> resolve_forward_rate_request(const Date&, const ForwardRateRequest&) const override {
        if (fail_forward) return Unexpected(RVError::evaluation("no forward"));
        return Dual(0.03);
    }
    Result<Dual> resolve_fx_request(const Date&, const FxRequest&) const override { return Dual(1.1); }
    Result<Dual> resolve_spot_request(const Date&, const SpotRequest&) const override { return Dual(100.0); }
    Result<Dual> resolve_path_dependent_request(const Date&, const PathDependentRequest&) const override {
        return Unexpected(RVError::not_implemented("Path-dependent request not supported"));
    }

    std::uint64_t paths = 1;
    std::function<double(std::uint64_t, Date, std::size_t, const SimulationRequest&)> value;
    std::optional<Dual> level;
    std::optional<std::uint64_t> fail_at;
    // The largest size_t, so no date is cut unless a test lowers it.
    std::size_t dates_returned = ~std::size_t{0};
    // Says whether compact lists are allowed; compact below tells whether they are in use.
    bool compact_dates = true;
    bool fail_discount = false;
    bool fail_forward = false;

    std::vector<std::uint64_t> generated;
    std::vector<Date> dates;
    std::vector<SimulationRequest> requests;
    std::vector<std::optional<Date>> request_dates;
    bool compact = false;
};

// Records on the tape for the test's duration.
class TapeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops what earlier code left on the tape, so lengths and marks start from the same point
        // for each test.
        rewind_to_init_fwd();
        start_recording_fwd();
    }
    void TearDown() override {
        // Recording ends before the rewind, so nothing is added to the emptied tape.
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

}  // namespace ravelind::testing_support
