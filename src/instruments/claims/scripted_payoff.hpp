#pragma once
// One payment of a scripted product as an exposure claim sees it. The
// compiled script belongs to the scripting layer above; a claim only shares
// it, and its valuation is defined there.

#include <cstddef>
#include <memory>
#include <span>

#include "ad/dual.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

class ScriptEngine;
struct SimulationResponse;

struct ScriptedPayoff {
    // Shared by every payment of the product, across the exposure workers.
    std::shared_ptr<const ScriptEngine> engine;
    // The number the variable pass gave the `pays` statement.
    std::size_t payment_number = 0;

    // The payment's occurrences paid after the exposure date, undiscounted,
    // from a block of responses laid out like the engine's requests; an
    // error in the context "evaluating scripted payment {} on {}".
    Result<Dual> evaluate(Date exposure_date, std::span<const SimulationResponse> responses) const;
    // The number of requests of the script, which follow the claim's own.
    std::size_t request_count() const;

    friend bool operator==(const ScriptedPayoff&, const ScriptedPayoff&) = default;
};

}  // namespace ravelind
