#pragma once
// A compiled scripted product: annotated event trees, the flat list of
// market-data requests the market model simulates and where each event's
// answers lie in it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ad/dual.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/claims/scripted_payoff.hpp"
#include "models/market_model.hpp"
#include "models/simulation_request.hpp"
#include "scripting/nodes/event.hpp"
#include "scripting/simulation_data.hpp"
#include "scripting/visitors/value.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// One expected payment of a script: averages over all paths of what is paid
// on one date in one currency (a path without such a payment adds 0).
struct ExpectedCashflow {
    double amount = 0.0;
    double present_value = 0.0;
    Date payment_date;
    Currency currency = Currency::USD;
    friend bool operator==(const ExpectedCashflow&, const ExpectedCashflow&) = default;
};

// The plain values of one pilot path: the result and the two controls.
struct ControlSample {
    double result = 0.0;
    double bond = 0.0;
    double forward = 0.0;
};

// β1 for the bond control, β2 for the forward control.
struct ControlCoefficients {
    double bond = 0.0;
    double forward = 0.0;
    friend bool operator==(const ControlCoefficients&, const ControlCoefficients&) = default;
};

// The bond control (discount factors over the numeraire) and the forward
// control (forward times its discount factor over the numeraire), or their
// expectations.
struct ScriptControls {
    Dual bond;
    Dual forward;
};

// Averages by variable name, and the expected cashflows sorted by date.
struct ScriptValuation {
    std::map<std::string, double> averages;
    std::vector<ExpectedCashflow> cashflows;
};

// The regression coefficients of the result on the two controls, from the
// pilot samples; a control without spread gets 0.
ControlCoefficients estimate_control_betas(std::span<const ControlSample> samples);

class ScriptEngine {
public:
    // Paths x events x requests of one valuation: at the slowest rate
    // measured, under 2.4 microseconds a path of one event and one request on
    // one thread, the largest accepted run ends in about three minutes.
    static constexpr std::uint64_t max_answers = 100'000'000;

    // Checks the event dates, numbers variables, collects and lays out the
    // requests and prepares the conditions for smoothed valuation.
    static Result<ScriptEngine> make(EventStream events, Date reference_date, Currency currency,
                                     MarketIndex discount_index);

    // One scenario from a simulated path: one response list per event. With
    // compact dated requests each date lists only its own requests, so
    // positions are taken from the first request of the date's first event.
    Result<std::vector<SimulationData>> scenario_from_path(const std::vector<std::vector<SimulationResponse>>& path,
                                                           const std::vector<Dual>& numeraires, bool compact) const;
    // One scenario from a block of responses laid out like `requests`.
    Result<std::vector<SimulationData>> scenario_from_responses(std::span<const SimulationResponse> responses) const;
    // 1 / P(reference date, event date) for events that pay after the
    // reference date, else 1 without tape node.
    Result<std::vector<Dual>> event_numeraires(const MarketModel& model) const;

    // Values the script over the model's paths: the average of every numeric
    // variable. With a result name, that variable's average is improved by
    // the two controls (more than 15 paths and a script that reads discount
    // factors or forwards), and its sensitivities are left in the adjoints of
    // the tape nodes recorded before the valuation. A run of more than
    // `max_answers` is refused before its first path.
    Result<std::map<std::string, double>> evaluate(MarketModel& model,
                                                   std::optional<std::string_view> result_name) const;
    // The same with the expected cashflows.
    Result<ScriptValuation> evaluate_with_cashflows(MarketModel& model,
                                                    std::optional<std::string_view> result_name) const;
    // The variables at the end of the last event of one scenario.
    Result<std::unordered_map<std::string, Value>> evaluate_scenario(const std::vector<SimulationData>& scenario) const;
    // The same, adding weight × each payment into the cashflow of its date
    // and currency.
    Result<std::unordered_map<std::string, Value>> evaluate_scenario_collecting(
        const std::vector<SimulationData>& scenario, std::vector<ExpectedCashflow>& cashflows, double weight) const;
    // The payment numbered `payment_number` summed over its occurrences paid
    // after the cutoff, valued on a block of responses laid out like `requests`.
    Result<Dual> evaluate_payment(std::size_t payment_number, Date cutoff_date,
                                  std::span<const SimulationResponse> responses) const;
    // The two controls of one simulated path.
    Result<ScriptControls> path_controls(const std::vector<std::vector<SimulationResponse>>& path,
                                         const std::vector<Dual>& numeraires, bool compact) const;
    // The expectations of the two controls, seen from the reference date.
    Result<ScriptControls> control_expectations(const MarketModel& model) const;

    EventStream events;
    std::vector<SimulationDataRequest> event_requests;
    std::vector<SimulationRequest> requests;
    std::vector<Date> request_dates;
    std::vector<EventResponseMap> response_maps;
    MarketIndex discount_index;
    std::unordered_map<std::string, std::size_t> variable_indexes;
    std::size_t n_variables = 0;
    std::size_t max_if_depth = 0;
    Date reference_date;
    Currency currency = Currency::USD;

private:
    explicit ScriptEngine(MarketIndex index) : discount_index(std::move(index)) {}
    Result<SimulationData> collect_event(std::span<const SimulationResponse> responses, const EventResponseMap& map,
                                         std::size_t offset, std::size_t event_index) const;
    // Where event i's positions start in its date's list: with compact dated
    // requests, the first request of the first event on its date.
    std::size_t path_offset(std::size_t event, bool compact) const;
};

}  // namespace ravelind
