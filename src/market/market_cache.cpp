/*
 * Fills and empties the cache contents through a mutable borrow, so neither call may run while
 * another borrow of the cache is held.
 */
#include "market/market_cache.hpp"

namespace ravelind {

void MarketCache::seed(ConstructedElementStore elements,
                       std::unordered_map<MarketIndex, BootstrappedCurve> bootstrapped_curves) const {
    CachedMarket market;
    // The flags are taken from the keys of the store, so these loops must run before it is moved
    // from.
    for (const auto& [index, element] : elements.discount_curves) market.curve_rebuilt.emplace(index, false);
    for (const auto& [index, element] : elements.volatility_surfaces) market.surface_rebuilt.emplace(index, false);
    for (const auto& [index, element] : elements.volatility_cubes) market.cube_rebuilt.emplace(index, false);
    market.elements = std::move(elements);
    for (auto& [index, curve] : bootstrapped_curves)
        market.bootstrapped_curves.emplace(index, std::make_shared<const BootstrappedCurve>(std::move(curve)));
    *borrow_mut() = std::move(market);
}

void MarketCache::clear() const { *borrow_mut() = CachedMarket{}; }

}  // namespace ravelind
