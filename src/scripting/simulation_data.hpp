#pragma once
// The market data of script events: what each event asks for, where its
// answers lie in the flat request list, and the answers of one scenario.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "ad/dual.hpp"
#include "core/market_data_request.hpp"
#include "models/simulation_request.hpp"
#include "utils/error.hpp"

namespace ravelind {

// The requests of one event, each list in the order its nodes asked.
struct SimulationDataRequest {
    std::vector<DiscountRequest> discount_requests;
    std::vector<ForwardRateRequest> forward_requests;
    std::vector<FxRequest> fx_requests;
    std::vector<SpotRequest> spot_requests;
    bool has_payment = false;

    void push_df(DiscountRequest request) { discount_requests.push_back(std::move(request)); }
    void push_fwd(ForwardRateRequest request) { forward_requests.push_back(std::move(request)); }
    void push_fx(FxRequest request) { fx_requests.push_back(std::move(request)); }
    void push_spot(SpotRequest request) { spot_requests.push_back(std::move(request)); }
};

struct ResponseRange {
    std::size_t start = 0;
    std::size_t count = 0;
    friend bool operator==(const ResponseRange&, const ResponseRange&) = default;
};

// Where one event's responses lie in the flat request list.
struct EventResponseMap {
    ResponseRange discount;
    ResponseRange forward;
    ResponseRange forward_discount;
    ResponseRange fx;
    ResponseRange spot;
    std::size_t first_request = 0;
    friend bool operator==(const EventResponseMap&, const EventResponseMap&) = default;
};

// The market data of one event in one scenario.
struct SimulationData {
    std::vector<Dual> discount_factors;
    std::vector<Dual> forward_rates;
    std::vector<Dual> fx_rates;
    std::vector<Dual> spots;
    Dual numeraire;

    Result<Dual> get_df(std::size_t index) const;
    Result<Dual> get_fwd(std::size_t index) const;
    Result<Dual> get_fx(std::size_t index) const;
    Result<Dual> get_spot(std::size_t index) const;
};

// The values of one kind ("discount", "forward", "FX" or "spot") carried by
// responses [start, start + count); the event index is for the message.
Result<std::vector<Dual>> collect_responses(std::span<const SimulationResponse> responses, std::size_t start,
                                            std::size_t count, std::size_t event_index, std::string_view kind);

}  // namespace ravelind
