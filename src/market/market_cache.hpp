#pragma once
// The cache behind market views: the constructed elements and bootstrap
// results of one context or scenario, shared within one thread and
// borrow-checked (many readers or one writer; a conflict stops).

#include <memory>
#include <unordered_map>

#include "calibration/bootstrapped_curve.hpp"
#include "calibration/constructed_element_store.hpp"
#include "core/elements/shared_cell.hpp"
#include "indices/market_index.hpp"

namespace ravelind {

struct CachedMarket {
    ConstructedElementStore elements;
    // The bootstrap result behind each bootstrapped curve, read when a
    // dependent curve is constructed.
    std::unordered_map<MarketIndex, std::shared_ptr<const BootstrappedCurve>> bootstrapped_curves;
    // Present: settled in this cache; true: rebuilt for the cache's scenario.
    std::unordered_map<MarketIndex, bool> curve_rebuilt;
    std::unordered_map<MarketIndex, bool> surface_rebuilt;
    std::unordered_map<MarketIndex, bool> cube_rebuilt;
};

// Copies share the one `CachedMarket`.
class MarketCache {
public:
    MarketCache() : market_(CachedMarket{}) {}

    Borrow<CachedMarket> borrow() const { return market_.borrow(); }
    BorrowMut<CachedMarket> borrow_mut() const { return market_.borrow_mut(); }

    // Replaces the contents: the elements, the bootstrap results, and a false
    // flag for every curve, surface and cube of the store, supplied ones too.
    void seed(ConstructedElementStore elements,
              std::unordered_map<MarketIndex, BootstrappedCurve> bootstrapped_curves) const;
    // Empties the contents in place; every copy of the handle sees it.
    void clear() const;

    // Whether both handles designate one cache.
    bool same_cache(const MarketCache& other) const { return &borrow().get() == &other.borrow().get(); }

private:
    SharedCell<CachedMarket> market_;
};

}  // namespace ravelind
