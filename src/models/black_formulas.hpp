#pragma once
// Undiscounted European option prices on a forward, per unit notional: Black
// (lognormal volatility) and Bachelier (normal volatility), and Black's d1, d2.
//
// The plain forms take (forward, strike, volatility, time); the
// differentiable forms take their two differentiable inputs first
// (forward, volatility, strike, time): strike and time are never
// differentiated. Failures are InvalidValue, tested in the order strike,
// time, volatility, forward, so a call with every input bad reports the
// strike. A NaN volatility passes and gives NaN.

#include <utility>

#include "ad/dual.hpp"
#include "utils/error.hpp"

namespace ravelind {

// d1 = ln(F/K)/(σ√T) + σ√T/2, d2 = d1 − σ√T. The lognormal model has no
// negative forward: F < 0 or a non-finite F is refused ("forward must be
// positive"); F = 0 gives d1 = d2 = −inf.
Result<std::pair<double, double>> d1_d2(double forward, double strike, double volatility, double time);
// F·N(d1) − K·N(d2); 0 at F = 0.
Result<double> black_call(double forward, double strike, double volatility, double time);
// (F − K)·N(d) + σ√T·φ(d) with d = (F − K)/(σ√T); any forward and strike.
Result<double> bachelier_call(double forward, double strike, double normal_volatility, double time);

// d1 as one tape node over F and σ, d2 as one over d1 and σ.
Result<std::pair<Dual, Dual>> d1_d2_ad(const Dual& forward, const Dual& volatility, double strike, double time);
// The call with sensitivities to F and σ; at F = 0 the value 0 with partials 0.
Result<Dual> black_call_ad(const Dual& forward, const Dual& volatility, double strike, double time);
// K·N(−d2) − F·N(−d1); at F = 0 the value K, ∂/∂F −1, vega 0.
Result<Dual> black_put_ad(const Dual& forward, const Dual& volatility, double strike, double time);

}  // namespace ravelind
