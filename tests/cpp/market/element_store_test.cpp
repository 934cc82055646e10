// Constructed element stores and the market cache: copies share objects but
// not maps, FX surfaces are found in either orientation, seeding flags every
// curve, surface and cube as settled.

#include <gtest/gtest.h>

#include "calibration/constructed_element_store.hpp"
#include "market/market_cache.hpp"
#include "market_support.hpp"

namespace ravelind {
namespace {

using testing::curve_element;
using testing::surface_element;
using testing::surface_tag;
using testing::ymd;

// Confirms that copying a store duplicates its maps while both copies keep pointing at the same
// curve and surface objects, and that copies of a cache share one state. The store tests fill maps
// through put_element and read them back through lookups that yield null or an empty optional when
// nothing matches. The cache test seeds from such a store, reads it under a borrow held in an
// inner scope, and clears it successfully only once that scope has ended.
const Date reference = ymd(2025, 1, 2);

// Compares addresses, so two separate curves with equal numbers count as different. Both borrows
// end with the expression.
bool same_curve(const CurveElementHolder& a, const CurveElementHolder& b) {
    return &a.curve().get() == &b.curve().get();
}

TEST(ConstructedElementStore, CopiesShareObjectsButNotMaps) {
    ConstructedElementStore source;
    put_element(source.discount_curves, MarketIndex(MarketIndex::Kind::SOFR),
                curve_element(MarketIndex::Kind::SOFR, reference));
    put_element(source.volatility_surfaces, MarketIndex(MarketIndex::Kind::SOFR),
                surface_element(MarketIndex::Kind::SOFR, "s"));
    ConstructedElementStore copy = source;
    ASSERT_TRUE(
        same_curve(*copy.discount_curve(MarketIndex::Kind::SOFR), *source.discount_curve(MarketIndex::Kind::SOFR)));
    EXPECT_TRUE(copy.volatility_surface(MarketIndex::Kind::SOFR)
                    ->shares_object_with(*source.volatility_surface(MarketIndex::Kind::SOFR)));

    // A change through the shared handle is seen from both stores.
    const Borrow<ADCurveElement> before = source.discount_curve(MarketIndex::Kind::SOFR)->curve();
    // The erase runs while `before` still borrows the same curve. It drops the copy's map entry
    // and handle, not the curve, which the source still holds.
    copy.discount_curves.erase(MarketIndex::Kind::SOFR);
    EXPECT_EQ(copy.discount_curve(MarketIndex::Kind::SOFR), nullptr);
    ASSERT_NE(source.discount_curve(MarketIndex::Kind::SOFR), nullptr);
    EXPECT_EQ(&source.discount_curve(MarketIndex::Kind::SOFR)->curve().get(), &before.get());

    // Inserting for a present index replaces the element.
    put_element(copy.volatility_surfaces, MarketIndex(MarketIndex::Kind::SOFR),
                surface_element(MarketIndex::Kind::SOFR, "t"));
    EXPECT_EQ(surface_tag(*copy.volatility_surface(MarketIndex::Kind::SOFR)), "t");
    // Had the replacement written into the shared object instead of the copy's map, the source
    // would read "t" here.
    EXPECT_EQ(surface_tag(*source.volatility_surface(MarketIndex::Kind::SOFR)), "s");
}

TEST(ConstructedElementStore, FxSurfaceInEitherOrientation) {
    const FxPair eur_usd{Currency::EUR, Currency::USD};
    const FxPair usd_eur{Currency::USD, Currency::EUR};
    ConstructedElementStore one_way;
    put_element(one_way.volatility_surfaces, MarketIndex::fx_pair(eur_usd),
                surface_element(MarketIndex::fx_pair(eur_usd), "EURUSD"));
    // Copied before the reverse pair is added, so one_way keeps a single orientation for the table
    // below.
    ConstructedElementStore both_ways = one_way;
    put_element(both_ways.volatility_surfaces, MarketIndex::fx_pair(usd_eur),
                surface_element(MarketIndex::fx_pair(usd_eur), "USDEUR"));
    struct Case {
        const ConstructedElementStore* store;
        FxPair asked;
        const char* tag;  // null: none
        bool inverted;
    };
    // Asking one_way for USD/EUR finds the EURUSD surface with `inverted` true. When both
    // orientations are stored, the one asked for wins and `inverted` stays false. GBP/USD shares a
    // currency with the stored pair but must not match it.
    const Case cases[] = {
        {&one_way, eur_usd, "EURUSD", false},
        {&one_way, usd_eur, "EURUSD", true},
        {&both_ways, usd_eur, "USDEUR", false},
        {&both_ways, eur_usd, "EURUSD", false},
        {&one_way, FxPair{Currency::GBP, Currency::USD}, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked.to_string());
        const auto found = c.store->fx_volatility_surface(c.asked);
        ASSERT_EQ(found.has_value(), c.tag != nullptr);
        // A null tag has been fully checked by now, and there is no surface to read.
        if (!found) continue;
        EXPECT_EQ(surface_tag(found->surface), c.tag);
        EXPECT_EQ(found->inverted, c.inverted);
    }
}

TEST(MarketCache, SeedFlagsEveryCurveSurfaceAndCubeAsSettledAndShares) {
    ConstructedElementStore store;
    put_element(store.discount_curves, MarketIndex(MarketIndex::Kind::SOFR),
                curve_element(MarketIndex::Kind::SOFR, reference));
    put_element(store.discount_curves, MarketIndex(MarketIndex::Kind::ESTR),
                curve_element(MarketIndex::Kind::ESTR, reference));
    put_element(store.volatility_surfaces, MarketIndex(MarketIndex::Kind::SOFR),
                surface_element(MarketIndex::Kind::SOFR, "s"));
    const MarketCache cache;
    const MarketCache shared = cache;
    cache.seed(store, {});
    {
        const Borrow<CachedMarket> market = shared.borrow();
        // Whole maps are compared: a settled index has an entry holding false, so a missing entry
        // would fail.
        EXPECT_EQ(market->curve_rebuilt, (std::unordered_map<MarketIndex, bool>{{MarketIndex::Kind::SOFR, false},
                                                                                {MarketIndex::Kind::ESTR, false}}));
        EXPECT_EQ(market->surface_rebuilt, (std::unordered_map<MarketIndex, bool>{{MarketIndex::Kind::SOFR, false}}));
        EXPECT_TRUE(market->cube_rebuilt.empty());
        EXPECT_TRUE(same_curve(*market->elements.discount_curve(MarketIndex::Kind::SOFR),
                               *store.discount_curve(MarketIndex::Kind::SOFR)));
        // A write while reading is a misuse.
        EXPECT_THROW(cache.clear(), InternalFault);
    }
    // Allowed now that the borrow above has gone out of scope. Clearing through one handle empties
    // the flags and the elements seen through the other.
    cache.clear();
    EXPECT_TRUE(shared.borrow()->curve_rebuilt.empty());
    EXPECT_TRUE(shared.borrow()->elements.discount_curves.empty());
    EXPECT_TRUE(cache.same_cache(shared));
    // Both caches are empty at this point, so only identity can tell them apart.
    EXPECT_FALSE(cache.same_cache(MarketCache()));
}

}  // namespace
}  // namespace ravelind
