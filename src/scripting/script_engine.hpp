#pragma once
// A compiled scripted product: annotated event trees, the flat list of
// market-data requests the market model simulates and where each event's
// answers lie in it.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "ad/dual.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "models/market_model.hpp"
#include "models/simulation_request.hpp"
#include "scripting/nodes/event.hpp"
#include "scripting/simulation_data.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

class ScriptEngine {
public:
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
    Result<std::vector<SimulationData>> scenario_from_responses(const std::vector<SimulationResponse>& responses) const;
    // 1 / P(reference date, event date) for events that pay after the
    // reference date, else 1 without tape node.
    Result<std::vector<Dual>> event_numeraires(const MarketModel& model) const;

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
    Result<SimulationData> collect_event(const std::vector<SimulationResponse>& responses, const EventResponseMap& map,
                                         std::size_t offset, std::size_t event_index) const;
};

}  // namespace ravelind
