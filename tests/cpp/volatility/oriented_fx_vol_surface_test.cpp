#include "volatility/oriented_fx_vol_surface.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "volatility/interpolated_volatility_surface.hpp"

namespace ravelind {
namespace {

const Date today = Date::from_ymd(2025, 1, 2);

// A USDEUR smile: strikes in EUR per USD.
VolatilitySurfaceElement usdeur() {
    const MarketIndex index = MarketIndex::fx_pair(FxPair{Currency::USD, Currency::EUR});
    InterpolatedVolatilitySurface::Nodes nodes;
    for (const auto& [key, vol] : {std::pair{0.8, 0.12}, {0.9, 0.10}, {1.0, 0.11}})
        nodes.emplace(std::tuple{Period(1, TimeUnit::Years), F64Key(key)}, Dual(vol));
    return VolatilitySurfaceElement(index, std::make_unique<InterpolatedVolatilitySurface>(
                                               std::move(nodes), today, index, VolatilityType::Black,
                                               SmileType::Strike, ExtrapolationPolicy::Reject));
}

TEST(OrientedFxVolSurface, AnInvertedSurfaceIsReadAtOneOverTheStrike) {
    const VolatilitySurfaceElement element = usdeur();
    const Date expiry = Date::from_ymd(2026, 1, 2);  // 365 days: the 1Y node
    const OrientedFxVolSurface as_stored(element, false);
    const OrientedFxVolSurface inverted(element, true);
    EXPECT_EQ(as_stored.volatility_from_date(expiry, 0.8)->value(), 0.12);
    // A EURUSD strike of 1.25 is the USDEUR strike 0.8; the volatility itself is not transformed.
    EXPECT_EQ(inverted.volatility_from_date(expiry, 1.25)->value(), 0.12);
    EXPECT_NEAR(inverted.volatility_from_date(expiry, 1.0 / 0.85)->value(), 0.11, 1e-15);
    // 0.8 read as stored lies on the node; read inverted it is 1.25, off the smile.
    EXPECT_FALSE(inverted.volatility_from_date(expiry, 0.8));
    EXPECT_EQ(inverted.volatility_from_date(expiry, 0.0).error(),
              RVError::interpolation(
                  "Could not bilinearly interpolate volatility for expiry 365D and key inf on FxPair(USDEUR)"));
    EXPECT_TRUE(inverted.inverted());
    EXPECT_EQ(&inverted.element(), &element);
}

}  // namespace
}  // namespace ravelind
