/*
 * Holds the state of an indexing walk over an event stream. A caller sets the local index and
 * currency, runs visit_events, then reads the requests and variable numbers from the public
 * fields. Calling visit directly works on the last request set and fails where a node needs one
 * and there is none.
 */
#pragma once
// The pass that numbers variables and payments and collects each event's
// market-data requests, writing request positions into the nodes.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "scripting/nodes/event.hpp"
#include "scripting/nodes/node.hpp"
#include "scripting/simulation_data.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

class VarIndexer : public NodeVisitor<Result<void>> {
public:
    VarIndexer() = default;
    VarIndexer with_local_market_index(MarketIndex index) &&;

    Result<void> visit_events(EventStream& stream);
    Result<void> visit(Node& node) override;
    std::unordered_map<std::string, std::size_t> get_variable_indexes() const { return variables; }

    std::vector<SimulationDataRequest> requests;
    std::optional<Date> event_date;
    // Unset at first; a payment that needs a currency conversion then fails.
    std::optional<Currency> local_currency;
    std::unordered_map<std::string, std::size_t> variables;
    std::size_t payments = 0;
    // Has a default, so discounting works without a call to with_local_market_index.
    std::optional<MarketIndex> local_market_index = MarketIndex::other("local");

private:
    Result<SimulationDataRequest*> current_requests();
    Result<Date> require_event_date() const;
    Result<MarketIndex> require_local_index() const;
    void index_variable(std::optional<std::size_t>& slot, const std::string& name);
    Result<void> visit_all(std::vector<Node>& nodes);
};

}  // namespace ravelind
