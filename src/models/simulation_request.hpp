#pragma once
// What a script request or an exposure claim asks of a simulated market
// model, and the answer on one path at one date.

#include <optional>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/market_data_request.hpp"
#include "indices/market_index.hpp"
#include "time/date.hpp"

namespace ravelind {

// Observations of an index along the path.
using PathDependentRequest = std::pair<std::vector<Date>, MarketIndex>;

struct SimulationRequest {
    std::optional<PathDependentRequest> path_dependent;
    // The value of one unit of `currency` in `counter_currency`.
    std::optional<FxRequest> fx;
    std::optional<DiscountRequest> discount;
    std::optional<ForwardRateRequest> forward;
    std::optional<SpotRequest> spot;
    // The payment date of the claim that owns the request; absent for scripts.
    std::optional<Date> horizon_date;

    friend bool operator==(const SimulationRequest&, const SimulationRequest&) = default;
};

// A field is present only when its request part was asked for.
struct SimulationResponse {
    std::optional<Dual> discount_factor;
    std::optional<Dual> forward_rate;
    std::optional<Dual> fx_rate;
    std::optional<Dual> spot;
    std::optional<Dual> path_dependent;
    // Filled only when the model supplies the path numeraire with the answer.
    std::optional<Dual> numeraire;
};

}  // namespace ravelind
