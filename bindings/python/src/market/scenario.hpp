#pragma once
// `Shock` and `Scenario`, and the two per-thread stacks of the pricing layer,
// both innermost last: the entered pricing contexts and the active scenarios.
// A scenario attaches to the innermost entered context of its thread; the
// context's market view uses the innermost scenario active on it.

#include <cstdint>
#include <optional>
#include <utility>

#include "lib/ref.hpp"
#include "market/market_cache.hpp"
#include "quotes/scenario.hpp"

namespace ravelind {
class PricingContext;
}

namespace ravelind::py {

struct ShockClass {
    static PyResult<PyObject*> type();
};

struct ScenarioClass {
    static PyResult<PyObject*> type();
};

namespace context_stack {

// Pushes the context; true when no context was entered before.
PyResult<bool> enter(PyObject* context);

struct Exit {
    // The context stands in the stack still (an outer block on it).
    bool still_entered = false;
    // Some context is entered on the thread.
    bool any_left = false;
};

// What leaving would leave behind, changing nothing: RuntimeError "Pricing
// contexts must exit in reverse entry order" when another context is
// innermost. An empty stack has nothing to remove.
PyResult<Exit> peek_exit(PyObject* context);
// Removes the innermost entry when it is this very object (after peek_exit),
// and with it every scenario entered inside its block, innermost first.
PyResult<void> pop(PyObject* context);

// The innermost entered context, or RuntimeError "Scenario requires an
// active PricingContext; use `with context, scenario:`".
PyResult<Ref> active();

// How many contexts and scenario entries the thread's stacks hold.
PyResult<std::pair<std::size_t, std::size_t>> depths();

}  // namespace context_stack

// The shocks and cache in force for the context, or none: the innermost
// scenario entry of the context, re-validated (with a fresh cache) when the
// context's generation moved since its last validation.
struct ActiveShocks {
    Scenario scenario;
    MarketCache cache;
};
PyResult<std::optional<ActiveShocks>> scenario_of(PyObject* context, std::uint64_t generation,
                                                   const PricingContext& library);

}  // namespace ravelind::py
