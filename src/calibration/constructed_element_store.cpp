/*
 * Read-only lookups by market index in the store's maps, where a missing entry gives a null
 * pointer or empty optional, not an error.
 */
#include "calibration/constructed_element_store.hpp"

namespace ravelind {

namespace {

template <class Element>
const Element* find(const ConstructedElementStore::Map<Element>& map, const MarketIndex& index) {
    const auto it = map.find(index);
    // Points into the map itself, so it survives later inserts and rehashing but not erasure of
    // that entry or destruction of the store.
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

const DiscountCurveElement* ConstructedElementStore::discount_curve(const MarketIndex& index) const {
    return find(discount_curves, index);
}

const VolatilitySurfaceElement* ConstructedElementStore::volatility_surface(const MarketIndex& index) const {
    return find(volatility_surfaces, index);
}

const VolatilityCubeElement* ConstructedElementStore::volatility_cube(const MarketIndex& index) const {
    return find(volatility_cubes, index);
}

std::optional<ConstructedElementStore::FxSurface> ConstructedElementStore::fx_volatility_surface(
    const FxPair& pair) const {
    if (const auto* surface = volatility_surface(MarketIndex::fx_pair(pair))) return FxSurface{*surface, false};
    // Reached only when the pair as asked has no surface: with just USD/EUR stored, asking for
    // EUR/USD returns that surface unconverted, with inverted set to true.
    if (const auto* surface = volatility_surface(MarketIndex::fx_pair(FxPair{pair.quote, pair.base})))
        return FxSurface{*surface, true};
    return std::nullopt;
}

}  // namespace ravelind
