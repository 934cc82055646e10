#include "scripting/script_engine.hpp"

#include <fmt/format.h>

#include "scripting/visitors/domain_processor.hpp"
#include "scripting/visitors/if_condition_transform.hpp"
#include "scripting/visitors/if_processor.hpp"
#include "scripting/visitors/var_indexer.hpp"

namespace ravelind {

namespace {

Dual plain_one() { return Dual::constant(nested_constant(1.0)); }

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
    for (const Event& e : events.events)
        if (e.date < reference_date)
            return Unexpected(RVError::invalid_value("scripted event dates cannot precede the reference date"));
    for (std::size_t i = 1; i < events.events.size(); ++i)
        if (events.events[i - 1].date > events.events[i].date)
            return Unexpected(RVError::invalid_value("scripted events must be ordered by date"));

    ScriptEngine engine(discount_index);
    VarIndexer indexer = VarIndexer().with_local_market_index(discount_index);
    indexer.local_currency = currency;
    RV_CHECK(indexer.visit_events(events));
    engine.event_requests = indexer.requests;

    for (std::size_t i = 0; i < events.events.size() && i < engine.event_requests.size(); ++i) {
        const SimulationDataRequest& r = engine.event_requests[i];
        EventResponseMap map;
        map.first_request = engine.requests.size();
        const auto group = [&](ResponseRange& range, std::size_t count) {
            range.start = engine.requests.size();
            range.count = count;
        };
        group(map.discount, r.discount_requests.size());
        for (const DiscountRequest& d : r.discount_requests) engine.requests.push_back(request_of(&SimulationRequest::discount, d));
        group(map.forward, r.forward_requests.size());
        for (const ForwardRateRequest& f : r.forward_requests) engine.requests.push_back(request_of(&SimulationRequest::forward, f));
        group(map.forward_discount, r.forward_requests.size());
        for (const ForwardRateRequest& f : r.forward_requests)
            engine.requests.push_back(
                request_of(&SimulationRequest::discount, DiscountRequest{discount_index, f.end.value_or(f.fixing_date)}));
        group(map.fx, r.fx_requests.size());
        for (const FxRequest& x : r.fx_requests) engine.requests.push_back(request_of(&SimulationRequest::fx, x));
        group(map.spot, r.spot_requests.size());
        for (const SpotRequest& s : r.spot_requests) engine.requests.push_back(request_of(&SimulationRequest::spot, s));
        engine.request_dates.resize(engine.requests.size(), events.events[i].date);
        engine.response_maps.push_back(map);
    }

    IfConditionTransform transform;
    for (Event& e : events.events) transform.visit(e.node);
    IfProcessor if_processor;
    for (Event& e : events.events) RV_CHECK(if_processor.visit(e.node));
    engine.variable_indexes = indexer.get_variable_indexes();
    engine.n_variables = engine.variable_indexes.size();
    DomainProcessor domains(engine.n_variables);
    for (Event& e : events.events) RV_CHECK(domains.visit(e.node));

    engine.max_if_depth = if_processor.max_depth();
    engine.events = std::move(events);
    engine.reference_date = reference_date;
    engine.currency = currency;
    return engine;
}

Result<SimulationData> ScriptEngine::collect_event(const std::vector<SimulationResponse>& responses,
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

Result<std::vector<SimulationData>> ScriptEngine::scenario_from_path(
    const std::vector<std::vector<SimulationResponse>>& path, const std::vector<Dual>& numeraires, bool compact) const {
    const std::size_t n = std::min({path.size(), response_maps.size(), numeraires.size()});
    std::vector<SimulationData> scenario;
    scenario.reserve(n);
    std::size_t date_start = 0;  // first request of the first event of the current date
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || events.events[i].date != events.events[i - 1].date) date_start = response_maps[i].first_request;
        const std::vector<SimulationResponse>& responses = path[i];
        SimulationData data = RV_TRY(collect_event(responses, response_maps[i], compact ? date_start : 0, i));
        data.numeraire = numeraires[i];
        for (const SimulationResponse& r : responses)
            if (r.numeraire) {
                data.numeraire = *r.numeraire;
                break;
            }
        scenario.push_back(std::move(data));
    }
    return scenario;
}

Result<std::vector<SimulationData>> ScriptEngine::scenario_from_responses(
    const std::vector<SimulationResponse>& responses) const {
    std::vector<SimulationData> scenario;
    scenario.reserve(response_maps.size());
    for (std::size_t i = 0; i < response_maps.size(); ++i) {
        SimulationData data = RV_TRY(collect_event(responses, response_maps[i], 0, i));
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

}  // namespace ravelind
