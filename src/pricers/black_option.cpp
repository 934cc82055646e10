/*
 * Resolves option strikes to plain numbers against a forward, and refuses volatility surfaces that
 * are not Black volatilities by strike.
 */
#include "pricers/black_option.hpp"

#include <fmt/format.h>

namespace ravelind {

double resolved_strike(const Strike& strike, double forward, RelativeStrike rule) {
    switch (strike.kind()) {
        case Strike::Kind::Absolute: return strike.value();
        case Strike::Kind::Atm: return forward;
        case Strike::Kind::Relative:
            // With a forward of 0.03 and a relative strike of 0.10, the proportional rule gives
            // 0.033 and the additive one 0.13.
            return rule == RelativeStrike::Proportional ? forward * (strike.value() + 1.0) : forward + strike.value();
    }
    return strike.value();
}

Result<void> check_black_strike_surface(const VolatilitySurface& surface) {
    // Both conditions must hold; the error names the surface's actual types.
    if (surface.volatility_type() == VolatilityType::Black && surface.smile_type() == SmileType::Strike) return {};
    return Unexpected(RVError::invalid_value(fmt::format(
        "Black option pricing requires a Black (lognormal) volatility surface on a Strike smile, but the surface for "
        "{} is {} on a {} smile",
        surface.market_index(), record::variant_name(surface.volatility_type()),
        record::variant_name(surface.smile_type()))));
}

}  // namespace ravelind
