/*
 * Compiles dated event trees into one flat list of market-data requests and values them by
 * averaging over a market model's paths. The layout built by make is the key to everything later:
 * each path's answers are cut back into per-event data by the same positions, then run through an
 * evaluator. With a named result, pilot paths first fit two control coefficients, which then
 * correct each valuation path. Sensitivities are swept path by path back to a tape mark and from
 * there once to the start. Each new path discards the tape nodes of the one before, so only plain
 * numbers may outlive a path.
 */
#include "scripting/script_engine.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "models/simulated_answers.hpp"
#include "scripting/visitors/domain_processor.hpp"
#include "scripting/visitors/evaluator.hpp"
#include "scripting/visitors/fuzzyevaluator.hpp"
#include "scripting/visitors/if_condition_transform.hpp"
#include "scripting/visitors/if_processor.hpp"
#include "scripting/visitors/var_indexer.hpp"
#include "utils/interruption.hpp"

namespace ravelind {

namespace {

Dual plain_one() { return Dual::constant(nested_constant(1.0)); }

// The numeraire of an event on a path: the first response that carries one,
// else the event numeraire.
const Dual& path_numeraire(const std::vector<SimulationResponse>& responses, const Dual& fallback) {
    // The returned reference points into one of the two arguments, so both must outlive its use.
    for (const SimulationResponse& r : responses)
        if (r.numeraire) return *r.numeraire;
    return fallback;
}

// Every exit of a valuation leaves the tape mark at zero.
struct MarkReset {
    MarkReset() = default;
    // A copy would reset the mark again when its own scope ends, so copying is ruled out.
    MarkReset(const MarkReset&) = delete;
    MarkReset& operator=(const MarkReset&) = delete;
    ~MarkReset() { reset_mark_fwd(); }
};

// The comparison is strict: 15 paths run without controls, 16 with them.
constexpr std::uint64_t control_min_paths = 15;
constexpr std::uint64_t max_pilot_paths = 64;
// Compared with the root of a sum of squared deviations that is not divided by the sample count.
constexpr double degenerate_spread = 1e-14;
// This bound and the regularisation keep the divisor of the two-control fit above zero. At a
// correlation of 0.999999 it is about 0.000002 + 0.000001 = 0.000003.
constexpr double max_correlation = 0.999999;
constexpr double regularisation = 1e-6;

// The member pointer picks the one optional that is filled; the other parts of the request keep
// their defaults.
template <class Part>
SimulationRequest request_of(std::optional<Part> SimulationRequest::*part, Part value) {
    SimulationRequest r;
    r.*part = std::move(value);
    return r;
}

}  // namespace

Result<ScriptEngine> ScriptEngine::make(EventStream events, Date reference_date, Currency currency,
                                        MarketIndex discount_index) {
    if (events.events.empty()) return Unexpected(RVError::invalid_value("a script must contain at least one event"));
    // An event on the reference date itself is accepted.
    for (const Event& e : events.events)
        if (e.date < reference_date)
            return Unexpected(RVError::invalid_value("scripted event dates cannot precede the reference date"));
    // Equal dates are allowed. The order also keeps events of one date next to each other, which
    // path_offset relies on when it walks back to the first of them.
    for (std::size_t i = 1; i < events.events.size(); ++i)
        if (events.events[i - 1].date > events.events[i].date)
            return Unexpected(RVError::invalid_value("scripted events must be ordered by date"));

    ScriptEngine engine(discount_index);
    // The requests are gathered here, before the condition passes further down visit the same
    // trees.
    VarIndexer indexer = VarIndexer().with_local_market_index(discount_index);
    indexer.local_currency = currency;
    RV_CHECK(indexer.visit_events(events));
    engine.event_requests = indexer.requests;

    // Each event takes one contiguous block, in the order discount, forward, forward discount, FX,
    // spot. If the first event has two discounts and one forward, its discounts start at 0, the
    // forward at 2 and the forward's discount at 3, and the second event's first_request is 4.
    for (std::size_t i = 0; i < events.events.size() && i < engine.event_requests.size(); ++i) {
        const SimulationDataRequest& r = engine.event_requests[i];
        EventResponseMap map;
        map.first_request = engine.requests.size();
        // Takes the current end of the list as the start, so it must be called before the requests
        // of its group are appended.
        const auto group = [&](ResponseRange& range, std::size_t count) {
            range.start = engine.requests.size();
            range.count = count;
        };
        group(map.discount, r.discount_requests.size());
        for (const DiscountRequest& d : r.discount_requests) engine.requests.push_back(request_of(&SimulationRequest::discount, d));
        group(map.forward, r.forward_requests.size());
        for (const ForwardRateRequest& f : r.forward_requests) engine.requests.push_back(request_of(&SimulationRequest::forward, f));
        // One discount factor per forward, in the same order, so path_controls can pair the two by
        // their index within the groups.
        group(map.forward_discount, r.forward_requests.size());
        // The fixing date stands in when a forward has no end date. control_expectations applies
        // the same rule; if the two differed, the forward control would be compared with the
        // expectation of something else.
        for (const ForwardRateRequest& f : r.forward_requests)
            engine.requests.push_back(
                request_of(&SimulationRequest::discount, DiscountRequest{discount_index, f.end.value_or(f.fixing_date)}));
        group(map.fx, r.fx_requests.size());
        for (const FxRequest& x : r.fx_requests) engine.requests.push_back(request_of(&SimulationRequest::fx, x));
        group(map.spot, r.spot_requests.size());
        for (const SpotRequest& s : r.spot_requests) engine.requests.push_back(request_of(&SimulationRequest::spot, s));
        // Only the entries added by this resize get the event's date, so request_dates stays
        // parallel to requests. An event without requests adds nothing.
        engine.request_dates.resize(engine.requests.size(), events.events[i].date);
        engine.response_maps.push_back(map);
    }

    // One processor visits all events before its depth is read below; a depth other than 0 later
    // selects the smoothed evaluator.
    IfConditionTransform transform;
    for (Event& e : events.events) transform.visit(e.node);
    IfProcessor if_processor;
    for (Event& e : events.events) RV_CHECK(if_processor.visit(e.node));
    engine.variable_indexes = indexer.get_variable_indexes();
    engine.n_variables = engine.variable_indexes.size();
    DomainProcessor domains(engine.n_variables);
    for (Event& e : events.events) RV_CHECK(domains.visit(e.node));

    engine.max_if_depth = if_processor.max_depth();
    // The move comes last because the passes above still work on these trees and the layout loop
    // reads their dates.
    engine.events = std::move(events);
    engine.reference_date = reference_date;
    engine.currency = currency;
    return engine;
}

// Positions in the map count from the start of the whole request list; subtracting the offset
// turns them into positions in the list given here. The offset must not exceed a group's start,
// since the subtraction is unsigned. The forward discounts are left out because only path_controls
// reads them, and the numeraire is left to the caller.
Result<SimulationData> ScriptEngine::collect_event(std::span<const SimulationResponse> responses,
                                                   const EventResponseMap& map, std::size_t offset,
                                                   std::size_t event_index) const {
    SimulationData data;
    data.discount_factors =
        RV_TRY(collect_responses(responses, map.discount.start - offset, map.discount.count, event_index, "discount"));
    data.forward_rates =
        RV_TRY(collect_responses(responses, map.forward.start - offset, map.forward.count, event_index, "forward"));
    data.fx_rates = RV_TRY(collect_responses(responses, map.fx.start - offset, map.fx.count, event_index, "FX"));
    data.spots = RV_TRY(collect_responses(responses, map.spot.start - offset, map.spot.count, event_index, "spot"));
    return data;
}

// Take three events whose blocks start at 0, 3 and 5, the first two on one date. In compact form
// the second event gets offset 0, so its block stays at 3 in the shared list, while the third gets
// 5 and starts at 0 in its own. Otherwise positions are used unshifted.
std::size_t ScriptEngine::path_offset(std::size_t event, bool compact) const {
    if (!compact) return 0;
    std::size_t first = event;
    while (first > 0 && events.events[first - 1].date == events.events[event].date) --first;
    return response_maps[first].first_request;
}

Result<std::vector<SimulationData>> ScriptEngine::scenario_from_path(
    const std::vector<std::vector<SimulationResponse>>& path, const std::vector<Dual>& numeraires, bool compact) const {
    // The shortest input sets the length, so a short path gives a short scenario rather than an
    // error; evaluate_with_cashflows therefore checks the path length first.
    const std::size_t n = std::min({path.size(), response_maps.size(), numeraires.size()});
    std::vector<SimulationData> scenario;
    scenario.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<SimulationResponse>& responses = path[i];
        SimulationData data = RV_TRY(collect_event(responses, response_maps[i], path_offset(i, compact), i));
        data.numeraire = path_numeraire(responses, numeraires[i]);
        scenario.push_back(std::move(data));
    }
    return scenario;
}

Result<std::vector<SimulationData>> ScriptEngine::scenario_from_responses(
    std::span<const SimulationResponse> responses) const {
    std::vector<SimulationData> scenario;
    scenario.reserve(response_maps.size());
    for (std::size_t i = 0; i < response_maps.size(); ++i) {
        SimulationData data = RV_TRY(collect_event(responses, response_maps[i], 0, i));
        // Each event gets 1 here, even where a response carries a numeraire of its own.
        data.numeraire = plain_one();
        scenario.push_back(std::move(data));
    }
    return scenario;
}

Result<std::vector<Dual>> ScriptEngine::event_numeraires(const MarketModel& model) const {
    std::vector<Dual> out;
    out.reserve(events.events.size());
    for (std::size_t i = 0; i < events.events.size() && i < event_requests.size(); ++i) {
        const Date date = events.events[i].date;
        // Other events keep 1 and cost no model call. For a paying event a discount factor of 0.8
        // gives a numeraire of 1.25.
        if (event_requests[i].has_payment && reference_date < date) {
            const DiscountRequest request{discount_index, date};
            const Dual df = RV_TRY_CTX(fmt::format("resolving numeraire for script event dated {}", date.to_string()),
                                       model.resolve_discount_request(reference_date, request));
            out.push_back(1.0 / df);
        } else {
            out.push_back(plain_one());
        }
    }
    return out;
}

// Sums over all events what control_expectations prices from the reference date. Both must cover
// the same requests, or the correction would shift the average instead of only narrowing its
// spread.
Result<ScriptControls> ScriptEngine::path_controls(const std::vector<std::vector<SimulationResponse>>& path,
                                                   const std::vector<Dual>& numeraires, bool compact) const {
    ScriptControls x;
    const std::size_t n = std::min({path.size(), response_maps.size(), numeraires.size()});
    for (std::size_t k = 0; k < n; ++k) {
        const std::vector<SimulationResponse>& responses = path[k];
        const EventResponseMap& map = response_maps[k];
        const Dual& numeraire = path_numeraire(responses, numeraires[k]);
        const std::size_t offset = path_offset(k, compact);
        // Gives null both for a position past the end and for a response without the wanted part;
        // the loops below turn either into an error.
        const auto field = [&](std::size_t position, std::optional<Dual> SimulationResponse::*part) -> const Dual* {
            if (position >= responses.size() || !(responses[position].*part)) return nullptr;
            return &*(responses[position].*part);
        };
        // A discount factor of 0.9 under a numeraire of 1.25 adds 0.72.
        for (std::size_t c = 0; c < map.discount.count; ++c) {
            const std::size_t position = map.discount.start - offset + c;
            const Dual* df = field(position, &SimulationResponse::discount_factor);
            if (!df)
                return Unexpected(RVError::not_found(fmt::format("missing bond control response {} for event {}", position, k)));
            x.bond = Dual(x.bond + *df / numeraire);
        }
        // A forward of 0.05 with a discount factor of 0.9 and a numeraire of 1.25 adds 0.05 × 0.9
        // / 1.25 = 0.036.
        for (std::size_t c = 0; c < map.forward.count; ++c) {
            const std::size_t at_forward = map.forward.start - offset + c;
            const std::size_t at_discount = map.forward_discount.start - offset + c;
            const Dual* forward = field(at_forward, &SimulationResponse::forward_rate);
            if (!forward)
                return Unexpected(
                    RVError::not_found(fmt::format("missing forward control response {} for event {}", at_forward, k)));
            const Dual* df = field(at_discount, &SimulationResponse::discount_factor);
            if (!df)
                return Unexpected(
                    RVError::not_found(fmt::format("missing forward discount response {} for event {}", at_discount, k)));
            x.forward = Dual(x.forward + *forward * *df / numeraire);
        }
    }
    return x;
}

// No division by a numeraire is needed: the expectation of a discount factor over the numeraire is
// today's discount factor to the same date. For a forward it is today's forward times today's
// discount factor to its end.
Result<ScriptControls> ScriptEngine::control_expectations(const MarketModel& model) const {
    ScriptControls e;
    for (const SimulationDataRequest& event : event_requests) {
        for (const DiscountRequest& d : event.discount_requests) {
            const Dual df = RV_TRY(model.resolve_discount_request(reference_date, d));
            e.bond = Dual(e.bond + df);
        }
        for (const ForwardRateRequest& f : event.forward_requests) {
            const Dual forward = RV_TRY(model.resolve_forward_rate_request(reference_date, f));
            const DiscountRequest at_end{discount_index, f.end.value_or(f.fixing_date)};
            const Dual df = RV_TRY(model.resolve_discount_request(reference_date, at_end));
            e.forward = Dual(e.forward + forward * df);
        }
    }
    return e;
}

ControlCoefficients estimate_control_betas(std::span<const ControlSample> samples) {
    const std::size_t k = samples.size();
    // A single sample has no spread to fit, so both coefficients stay 0.
    if (k <= 1) return {};
    const double kd = static_cast<double>(k);
    double y_mean = 0.0, x1_mean = 0.0, x2_mean = 0.0;
    for (const ControlSample& s : samples) {
        y_mean += s.result / kd;
        x1_mean += s.bond / kd;
        x2_mean += s.forward / kd;
    }
    // The sums are not divided by the sample count, because it cancels in the ratios below.
    double s11 = 0.0, s22 = 0.0, s12 = 0.0, sy1 = 0.0, sy2 = 0.0;
    for (const ControlSample& s : samples) {
        const double dy = s.result - y_mean, d1 = s.bond - x1_mean, d2 = s.forward - x2_mean;
        s11 += d1 * d1;
        s22 += d2 * d2;
        s12 += d1 * d2;
        sy1 += dy * d1;
        sy2 += dy * d2;
    }
    const double sigma1 = std::sqrt(s11), sigma2 = std::sqrt(s22);
    // NaN compares false: a spread that is not a number counts as degenerate.
    const bool spread1 = sigma1 > degenerate_spread, spread2 = sigma2 > degenerate_spread;
    // Solves the two normal equations in units of each control's spread. With s11 = 4, s22 = 1,
    // s12 = 1, sy1 = 8 and sy2 = 0.5, a1 is 4, a2 is 0.5, rho is 0.5 and w about 0.75, giving
    // about 2.5 and -2. Check: 4 × 2.5 - 2 = 8 and 2.5 - 2 = 0.5.
    if (spread1 && spread2) {
        const double a1 = sy1 / sigma1, a2 = sy2 / sigma2;
        const double rho = std::clamp(s12 / (sigma1 * sigma2), -max_correlation, max_correlation);
        const double w = 1.0 - rho * rho + regularisation;
        return {(a1 - a2 * rho) / w / sigma1, (a2 - a1 * rho) / w / sigma2};
    }
    // With one usable control the fit is a plain regression on it, and the other stays out of the
    // correction.
    if (spread1) return {sy1 / s11, 0.0};
    if (spread2) return {0.0, sy2 / s22};
    return {};
}

namespace {

struct EvaluatorRun {
    std::unordered_map<std::string, Value> values;
    std::optional<Dual> payment_amount;
    std::vector<CollectedPayment> payments;
};

// The defaults select no payment and collect none, which is what evaluate_scenario runs with.
struct EvaluatorSettings {
    std::optional<std::size_t> payment_number;
    Date cutoff_date;
    bool collect_payments = false;
};

// The smoothed evaluator when the script has an if, else the exact one.
Result<EvaluatorRun> run_evaluator(const ScriptEngine& engine, const std::vector<SimulationData>& scenario,
                                   const EvaluatorSettings& settings) {
    // The evaluator holds a pointer to the scenario, so the scenario must live until the visit
    // ends. The results are moved out afterwards, so an evaluator serves one run only.
    const auto run = [&](SingleScenarioEvaluator& evaluator) -> Result<EvaluatorRun> {
        evaluator.set_scenario(&scenario);
        evaluator.payment_number = settings.payment_number;
        evaluator.cutoff_date = settings.cutoff_date;
        evaluator.collect_payments = settings.collect_payments;
        auto values = RV_TRY(evaluator.visit_events(engine.events.events, engine.variable_indexes));
        return EvaluatorRun{std::move(values), std::move(evaluator.payment_amount),
                            std::move(evaluator.collected_payments)};
    };
    if (engine.max_if_depth != 0) {
        FuzzyEvaluator evaluator(engine.n_variables, engine.max_if_depth);
        return run(evaluator);
    }
    SingleScenarioEvaluator evaluator(engine.n_variables);
    return run(evaluator);
}

}  // namespace

Result<std::unordered_map<std::string, Value>> ScriptEngine::evaluate_scenario(
    const std::vector<SimulationData>& scenario) const {
    return std::move(RV_TRY(run_evaluator(*this, scenario, {})).values);
}

Result<std::unordered_map<std::string, Value>> ScriptEngine::evaluate_scenario_collecting(
    const std::vector<SimulationData>& scenario, std::vector<ExpectedCashflow>& cashflows, double weight) const {
    EvaluatorRun run = RV_TRY(run_evaluator(*this, scenario, {.payment_number = std::nullopt, .cutoff_date = Date(), .collect_payments = true}));
    for (const CollectedPayment& p : run.payments) {
        // A payment that names no currency counts in the script's own, and so merges with payments
        // that name that currency explicitly.
        const Currency paid_in = p.currency.value_or(currency);
        auto it = std::find_if(cashflows.begin(), cashflows.end(), [&](const ExpectedCashflow& c) {
            return c.payment_date == p.date && c.currency == paid_in;
        });
        if (it == cashflows.end()) {
            // With a weight of 0.01, a payment of 50 made on 20 of 100 paths adds up to an amount
            // of 10.
            cashflows.push_back({weight * p.amount, weight * p.present_value, p.date, paid_in});
        } else {
            it->amount += weight * p.amount;
            it->present_value += weight * p.present_value;
        }
    }
    return std::move(run.values);
}

Result<Dual> ScriptEngine::evaluate_payment(std::size_t payment_number, Date cutoff_date,
                                            std::span<const SimulationResponse> responses) const {
    const auto scenario = RV_TRY(scenario_from_responses(responses));
    EvaluatorRun run =
        RV_TRY(run_evaluator(*this, scenario,
                                       {.payment_number = payment_number, .cutoff_date = cutoff_date, .collect_payments = false}));
    // A run that yields no amount for this payment gives a default Dual, not an error.
    return run.payment_amount.value_or(Dual());
}

Result<std::map<std::string, double>> ScriptEngine::evaluate(MarketModel& model,
                                                             std::optional<std::string_view> result_name) const {
    return std::move(RV_TRY(evaluate_with_cashflows(model, result_name)).averages);
}

Result<ScriptValuation> ScriptEngine::evaluate_with_cashflows(MarketModel& model,
                                                              std::optional<std::string_view> result_name) const {
    const std::optional<std::string> result =
        result_name ? std::optional<std::string>(std::string(*result_name)) : std::nullopt;
    // Checked before the model is touched, so an unknown name leaves the model's settings as they
    // were.
    if (result && !variable_indexes.contains(*result))
        return Unexpected(RVError::not_found(fmt::format("result variable '{}' is not defined by the script", *result)));
    const std::uint64_t n = model.n_paths();
    if (n == 0) return Unexpected(RVError::invalid_value("market model exposes no paths"));
    RV_CHECK((SimulatedAnswers{n, events.events.size(), requests.size()}.check("Script run", max_answers)));

    std::vector<Date> dates;
    dates.reserve(events.events.size());
    for (const Event& e : events.events) dates.push_back(e.date);
    model.set_evaluation_dates(std::move(dates));
    model.set_requests(requests);
    model.set_request_dates({request_dates.begin(), request_dates.end()});
    const bool compact = model.uses_compact_dated_requests();

    // Numeraires and expectations are computed before the mark is set. Their tape nodes thus
    // survive the rewind of each path, and the path sweeps can leave adjoints on them.
    const std::vector<Dual> numeraires = RV_TRY(event_numeraires(model));
    const ScriptControls expected = RV_TRY(control_expectations(model));
    // A script that reads only FX rates or spots has nothing to regress on, so it runs without
    // controls and without pilot paths.
    const bool controls_on = result && n > control_min_paths &&
                             std::any_of(response_maps.begin(), response_maps.end(), [](const EventResponseMap& m) {
                                 return m.discount.count + m.forward.count != 0;
                             });

    ScriptValuation out;
    // What was recorded so far stays for the whole valuation; its adjoints
    // collect the path sweeps, so they start from zero, whatever an earlier
    // valuation on this tape left there.
    set_mark_fwd();
    clear_adjoints_below_mark_fwd();
    const MarkReset reset;

    const auto generate = [&](std::uint64_t number, std::string_view label)
        -> Result<std::pair<std::vector<std::vector<SimulationResponse>>, std::vector<SimulationData>>> {
        // Drops the previous path's nodes, which keeps the tape from growing with the number of
        // paths. A Dual taken from an earlier path must not be used after this call.
        rewind_to_mark_fwd();
        auto path = RV_TRY_CTX(fmt::format("{} {}", label, number), model.generate_path(number));
        if (path.size() != events.events.size())
            return Unexpected(RVError::evaluation(
                fmt::format("model returned {} dates for {} scripted events", path.size(), events.events.size())));
        auto scenario = RV_TRY(scenario_from_path(path, numeraires, compact));
        return std::pair{std::move(path), std::move(scenario)};
    };
    // The pointer leads into the given map and is valid only as long as that map. It is null
    // without a result name, for a missing variable and for a value that is not a number.
    const auto numeric = [&](const std::unordered_map<std::string, Value>& values) -> const Dual* {
        if (!result) return nullptr;
        const auto it = values.find(*result);
        return it != values.end() && it->second.is_number() ? &it->second.as_number() : nullptr;
    };

    ControlCoefficients betas;
    if (controls_on) {
        const std::uint64_t m = std::min(n, max_pilot_paths);
        std::vector<ControlSample> samples;
        samples.reserve(m);
        for (std::uint64_t j = 0; j < m; ++j) {
            RV_CHECK(check_interruption());
            // Pilot numbers start at n: with 1000 paths they are 1000 to 1063, while the valuation
            // uses 0 to 999. The coefficients then do not depend on the paths they correct, which
            // would bias the average. The model must accept numbers from n upwards.
            const auto [path, scenario] = RV_TRY(generate(n + j, "generating script pilot path"));
            const auto values = RV_TRY(evaluate_scenario(scenario));
            const Dual* y = numeric(values);
            if (!y) return Unexpected(RVError::evaluation("result variable did not produce a numeric pilot value"));
            const ScriptControls x = RV_TRY(path_controls(path, numeraires, compact));
            // Only plain values are kept, since the next path rewinds the tape. The coefficients
            // are therefore constants, and no sensitivity flows through them.
            samples.push_back({y->value(), x.bond.value(), x.forward.value()});
        }
        betas = estimate_control_betas(samples);
    }

    const double paths = static_cast<double>(n);
    const double weight = 1.0 / paths;
    for (std::uint64_t i = 0; i < n; ++i) {
        RV_CHECK(check_interruption());
        const auto [path, scenario] = RV_TRY(generate(i, "generating script path"));
        const auto values = RV_TRY(evaluate_scenario_collecting(scenario, out.cashflows, weight));
        std::optional<Dual> y;
        // A copy, because the correction below changes it while the evaluated values stay as they
        // are.
        if (const Dual* found = numeric(values)) y = *found;
        // With a result of 10, a bond coefficient of 2, a bond control of 0.93 against an expected
        // 0.90 and a forward coefficient of 0, the corrected result is 10 - 2 × 0.03 = 9.94. The
        // expectations enter as Duals, so their sensitivities count too.
        if (controls_on) {
            const ScriptControls x = RV_TRY(path_controls(path, numeraires, compact));
            if (y)
                y = Dual(*y - betas.bond * (x.bond - expected.bond) - betas.forward * (x.forward - expected.forward));
        }
        // Only the named result uses its corrected value; other variables are averaged as
        // evaluated. The divisor is the number of all paths, so a path where a variable is not a
        // number contributes 0.
        for (const auto& [name, value] : values) {
            if (!value.is_number()) continue;
            const double v = y && name == *result ? y->value() : value.as_number().value();
            out.averages[name] += v / paths;
        }
        // Sweeps this path's share of the average before the next rewind removes its nodes; the
        // adjoints add up on the nodes below the mark. A result without a node depends on nothing
        // recorded, so there is nothing to sweep.
        if (y) {
            const Dual weighted = Dual(*y / paths);
            if (weighted.has_node()) RV_CHECK(weighted.backward_to_mark());
        }
    }
    // Carries the adjoints summed over all paths through the part of the tape they share, once
    // instead of once per path. It needs the mark still in place, so it must come before the reset
    // at the end of the scope.
    propagate_mark_to_start_fwd();
    // Stable, so payments of one date in different currencies keep the order in which the paths
    // first produced them.
    std::stable_sort(out.cashflows.begin(), out.cashflows.end(),
                     [](const ExpectedCashflow& a, const ExpectedCashflow& b) { return a.payment_date < b.payment_date; });
    return out;
}

// The exposure date serves as the cutoff, so only occurrences paid after it count. The responses
// must follow the engine's full request layout, not the compact one.
Result<Dual> ScriptedPayoff::evaluate(Date exposure_date, std::span<const SimulationResponse> responses) const {
    return RV_TRY_CTX(fmt::format("evaluating scripted payment {} on {}", payment_number, exposure_date.to_string()),
                      engine->evaluate_payment(payment_number, exposure_date, responses));
}

// The length of the response block that evaluate reads, covering the requests of the whole script
// and not just those of this payment.
std::size_t ScriptedPayoff::request_count() const { return engine->requests.size(); }

}  // namespace ravelind
