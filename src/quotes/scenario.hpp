#pragma once
// Scenarios: ordered shocks to the levels of the quotes they select.

#include <string>
#include <string_view>
#include <vector>

#include "quotes/quote.hpp"
#include "quotes/scenario_type.hpp"
#include "utils/error.hpp"

namespace ravelind {

class QuoteStore;

struct Shock {
    // A whole identifier, or underscore-separated parts that must each be a
    // part of the identifier ("SOFR_5Y" selects "Swap_USD_SOFR_5Y").
    std::string target;
    double value = 0.0;
    ScenarioType shock_type = ScenarioType::Absolute;

    // Whether the shock selects the identifier; ASCII letters compare without case.
    bool matches(std::string_view identifier) const;
};

struct Scenario {
    // Applied one after another, in this order.
    std::vector<Shock> shocks;

    // A copy of the quote with every matching shock applied to each present level.
    Quote shock_quote(const Quote& quote) const;
    // The first shock that has an empty target or a value that is not finite
    // (InvalidValue), or that selects no quote of the store (NotFound).
    Result<void> validate(const QuoteStore& store) const;
};

}  // namespace ravelind
