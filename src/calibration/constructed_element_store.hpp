#pragma once
// Constructed market objects by market index, one map per kind. Copying a
// store copies the maps and shares every object: a curve, surface, cube or
// set of simulated paths is never duplicated by a copy.

#include <optional>
#include <unordered_map>
#include <utility>

#include "core/elements/monte_carlo_simulation_element.hpp"
#include "core/elements/volatility_cube_element.hpp"
#include "core/elements/volatility_surface_element.hpp"
#include "currencies/fx_pair.hpp"
#include "curves/curve_element.hpp"
#include "indices/market_index.hpp"

namespace ravelind {

struct ConstructedElementStore {
    template <class Element>
    using Map = std::unordered_map<MarketIndex, Element>;

    // An FX surface in the orientation it was stored in.
    struct FxSurface {
        const VolatilitySurfaceElement& surface;
        // True when stored for the pair quote/base.
        bool inverted;
    };

    Map<DiscountCurveElement> discount_curves;
    Map<DividendCurveElement> dividend_curves;
    Map<CreditCurveElement> credit_curves;
    // FX surfaces are keyed by their FxPair index.
    Map<VolatilitySurfaceElement> volatility_surfaces;
    Map<VolatilityCubeElement> volatility_cubes;
    Map<MonteCarloSimulationElement> simulations;

    const DiscountCurveElement* discount_curve(const MarketIndex& index) const;
    const VolatilitySurfaceElement* volatility_surface(const MarketIndex& index) const;
    const VolatilityCubeElement* volatility_cube(const MarketIndex& index) const;
    // The surface of the pair as asked for, else of the inverted pair.
    std::optional<FxSurface> fx_volatility_surface(const FxPair& pair) const;
};

// Inserts or replaces the element of an index, releasing the old handle.
template <class Element>
void put_element(ConstructedElementStore::Map<Element>& map, const MarketIndex& index, Element element) {
    map.insert_or_assign(index, std::move(element));
}

}  // namespace ravelind
