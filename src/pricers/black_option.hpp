#pragma once
// What the Black option pricers share: the strike an option is priced at,
// and the refusal of surfaces whose numbers are not Black strike volatilities.

#include <cstdint>

#include "core/elements/volatility_surface_element.hpp"
#include "core/strike.hpp"
#include "utils/error.hpp"

namespace ravelind {

// How a Relative strike offsets from the forward: caps multiply, F·(1 + x);
// FX and equity options add, F + x.
enum class RelativeStrike : std::uint8_t { Proportional, Additive };

// Absolute x gives x, Atm the forward, Relative x by the rule; not
// differentiated through the forward.
double resolved_strike(const Strike& strike, double forward, RelativeStrike rule);

// A Normal surface, or a Delta or LogMoneyness smile, read as Black strike
// volatilities would misprice silently: InvalidValue "Black option pricing
// requires a Black (lognormal) volatility surface on a Strike smile, but the
// surface for {} is {} on a {} smile".
Result<void> check_black_strike_surface(const VolatilitySurface& surface);

}  // namespace ravelind
