#pragma once
// The interface of simulated market models over differentiable numbers.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ad/dual.hpp"
#include "core/market_data_request.hpp"
#include "models/simulation_request.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// The answers of one path, kept from path to path: `layout` names the
// request layout of the model that wrote them last (0: none known), so that
// the model rewrites only what a path changes.
struct PathAnswers {
    std::vector<std::vector<SimulationResponse>> by_date;
    std::uint64_t layout = 0;
};

class MarketModel {
public:
    virtual ~MarketModel() = default;

    // The number of paths of a valuation.
    virtual std::uint64_t n_paths() const = 0;
    // One list of responses per evaluation date (in the order given to
    // `set_evaluation_dates`), each indexed by request position. Any path
    // number is accepted; its draws depend only on the number, dimension and seed.
    virtual Result<std::vector<std::vector<SimulationResponse>>> generate_path(std::uint64_t path) = 0;
    // The same into `out`, whose storage a model may reuse from path to path;
    // `on_date(k)` runs once per evaluation date in order, as soon as the
    // answers of date k are final, so a consumer reads them while they are
    // still in cache. Its error ends the path.
    virtual Result<void> generate_path_into(std::uint64_t path, PathAnswers& out,
                                            const std::function<Result<void>(std::size_t)>& on_date) {
        out.layout = 0;
        out.by_date = RV_TRY(generate_path(path));
        for (std::size_t k = 0; k < out.by_date.size(); ++k) RV_CHECK(on_date(k));
        return {};
    }
    virtual void set_evaluation_dates(std::vector<Date> dates) = 0;
    // Replaces the requests; every date then lists all of them.
    virtual void set_requests(std::vector<SimulationRequest> requests) = 0;
    // One date per request (absent: every date): each date then lists only
    // its own and the undated requests. A list of another length is ignored.
    virtual void set_request_dates(std::vector<std::optional<Date>> dates) = 0;
    virtual bool uses_compact_dated_requests() const = 0;
    virtual Result<SimulationResponse> resolve_request(const Date& date, const SimulationRequest& request) const = 0;
    virtual Result<Dual> resolve_discount_request(const Date& date, const DiscountRequest& request) const = 0;
    virtual Result<Dual> resolve_forward_rate_request(const Date& date, const ForwardRateRequest& request) const = 0;
    virtual Result<Dual> resolve_fx_request(const Date& date, const FxRequest& request) const = 0;
    virtual Result<Dual> resolve_spot_request(const Date& date, const SpotRequest& request) const = 0;
    virtual Result<Dual> resolve_path_dependent_request(const Date& date, const PathDependentRequest& request) const = 0;
};

}  // namespace ravelind
