#pragma once
// A scripted product valued against a pricing context: an LGM market model
// assembled for the one call from the rate models the context and the script
// assign, on the context's curves, and the script engine's averages over its
// paths.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model_configuration.hpp"
#include "core/pricer_configuration.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "market/market_view.hpp"
#include "market/pricing_context.hpp"
#include "scripting/nodes/event.hpp"
#include "utils/error.hpp"

namespace ravelind {

// What a scripted product gives its valuation.
struct ScriptTerms {
    std::vector<CodedEvent> events;
    Currency currency = Currency::USD;
    std::optional<MarketIndex> discount_index;
    std::optional<std::string> result_variable;
    std::vector<PricingModelConfiguration> models;
};

// The script's discount index and its rate models, one per index, ordered by
// the text of the index.
struct ScriptModels {
    MarketIndex discount_index;
    std::vector<std::pair<MarketIndex, ModelConfiguration>> entries;
};

// The discount index (the script's, else the context's base index for a
// script in the base currency) and the models: Hull-White and LGM models the
// pricer configurations give the curve indices, then those of the
// simulations, then the script's own, each later one replacing an earlier one.
Result<ScriptModels> script_models(const PricingContext& context, const ScriptTerms& terms);

// Builds the market model from the view's curves (and volatilities, where a
// model is calibrated), compiles the events and averages the script's
// numeric variables over n_paths paths drawn with the seed.
Result<std::map<std::string, double>> evaluate_script(const PricingContext& context, const MarketView& view,
                                                      const ScriptTerms& terms, const ScriptModels& models,
                                                      std::uint64_t n_paths, std::uint64_t seed);

}  // namespace ravelind
