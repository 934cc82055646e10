#pragma once
// Volatility surfaces and cubes built from their configurations and quotes.

#include <unordered_map>
#include <vector>

#include "core/elements/volatility_cube_element.hpp"
#include "core/elements/volatility_surface_element.hpp"
#include "indices/market_index.hpp"
#include "quotes/level.hpp"
#include "quotes/quote_store.hpp"
#include "utils/error.hpp"
#include "volatility/volatility_surface_configuration.hpp"

namespace ravelind {

class VolatilitySurfaceBuilder {
public:
    // One surface per index, reading quotes at `level` from the quote store or a market view.
    static Result<std::unordered_map<MarketIndex, VolatilitySurfaceElement>> build(
        const std::vector<VolatilitySurfaceConfiguration>& configurations, const QuoteSelector& quotes, Level level);
};

class VolatilityCubeBuilder {
public:
    static Result<std::unordered_map<MarketIndex, VolatilityCubeElement>> build(
        const std::vector<VolatilityCubeConfiguration>& configurations, const QuoteSelector& quotes, Level level);
};

}  // namespace ravelind
