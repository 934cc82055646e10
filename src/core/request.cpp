/*
 * Names requests for messages and checks those of one evaluation together. A kind's name comes
 * from a table indexed by its enum value, and debug adds the target for the one kind that carries
 * it.
 */
#include "core/request.hpp"

#include <algorithm>
#include <array>

namespace ravelind {

namespace {
// Entries stand in the order of Request::Kind: OAS has the value 4 and reads entry 4.
constexpr std::array<std::string_view, 8> kind_names{"Value",         "YieldToMaturity", "ModifiedDuration",
                                                     "ZSpread",       "OAS",             "Sensitivities",
                                                     "Cashflows",     "FairRate"};
}

std::string_view kind_name(Request::Kind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

Request Request::of(Kind kind) {
    if (kind == Kind::FairRate) stop("Request::of: a fair-rate request needs its target");
    return Request(kind, 0);
}

std::string Request::debug() const {
    if (kind_ == Kind::FairRate) return fmt::format("FairRate({})", target_);
    return std::string(kind_name(kind_));
}

Result<void> Request::validate(std::span<const Request> requests) {
    const auto fair_rates = std::count_if(requests.begin(), requests.end(),
                                          [](const Request& r) { return r.kind() == Kind::FairRate; });
    // Two fair-rate requests fail even when their targets are equal; an empty span passes.
    if (fair_rates > 1) return Unexpected(RVError::invalid_value("Request one fair-rate target per evaluation"));
    return {};
}

}  // namespace ravelind
