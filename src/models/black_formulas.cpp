#include "models/black_formulas.hpp"

#include <cmath>

#include "math/norm_cdf.hpp"

namespace ravelind {

namespace {

constexpr double inv_sqrt_two_pi = 0.3989422804014327;

// The tests common to every Black form, in their order; the forward last,
// so that every other failure is reported first.
Result<void> check_black_inputs(double forward, double strike, double volatility, double time) {
    if (strike <= 0.0) return invalid_value_failure("strike must be positive");
    if (time <= 0.0) return invalid_value_failure("time to expiry must be positive");
    if (volatility <= 0.0) return invalid_value_failure("volatility must be positive");
    // ln(F/K) of a negative forward is NaN, which would price as success.
    if (forward < 0.0 || !std::isfinite(forward)) return invalid_value_failure("forward must be positive");
    return {};
}

}  // namespace

Result<std::pair<double, double>> d1_d2(double forward, double strike, double volatility, double time) {
    RV_CHECK(check_black_inputs(forward, strike, volatility, time));
    const double s = volatility * std::sqrt(time);
    const double d1 = std::log(forward / strike) / s + 0.5 * volatility * std::sqrt(time);
    return std::pair{d1, d1 - s};
}

Result<double> black_call(double forward, double strike, double volatility, double time) {
    const auto [d1, d2] = RV_TRY(d1_d2(forward, strike, volatility, time));
    return forward * norm_cdf(d1) - strike * norm_cdf(d2);
}

Result<double> bachelier_call(double forward, double strike, double normal_volatility, double time) {
    if (time <= 0.0) return invalid_value_failure("time to expiry must be positive");
    if (normal_volatility <= 0.0) return invalid_value_failure("volatility must be positive");
    const double s = normal_volatility * std::sqrt(time);
    const double d = (forward - strike) / s;
    return (forward - strike) * norm_cdf(d) + s * (std::exp(-d * d / 2.0) * inv_sqrt_two_pi);
}

namespace {

// d1 and d2 of inputs that passed the tests.
std::pair<Dual, Dual> checked_d1_d2(const Dual& forward, const Dual& volatility, double strike, double time) {
    const double sqrt_t = std::sqrt(time);
    // For a strike so small that 1/K or F/K overflows (a subnormal strike),
    // ln F - ln K: through F/K the sweep would multiply an infinite partial
    // by a zero adjoint into NaN. Elsewhere ln(F/K), which is the more exact.
    if (!std::isfinite(1.0 / strike) || !std::isfinite(forward.value() / strike)) {
        Dual d1 = (log(forward) - std::log(strike)) / (volatility * sqrt_t) + 0.5 * volatility * sqrt_t;
        Dual d2 = d1 - volatility * sqrt_t;
        return {std::move(d1), std::move(d2)};
    }
    Dual d1 = log(forward / strike) / (volatility * sqrt_t) + 0.5 * volatility * sqrt_t;
    Dual d2 = d1 - volatility * sqrt_t;
    return {std::move(d1), std::move(d2)};
}

}  // namespace

Result<std::pair<Dual, Dual>> d1_d2_ad(const Dual& forward, const Dual& volatility, double strike, double time) {
    // Nothing is recorded before the inputs pass.
    RV_CHECK(check_black_inputs(forward.value(), strike, volatility.value(), time));
    return checked_d1_d2(forward, volatility, strike, time);
}

// At F = 0, d1 and d2 are −inf with infinite partials, which a sweep would
// multiply by their zero adjoints into NaN; the prices take their limits
// instead (the call 0, the put K, with the limit partials).

Result<Dual> black_call_ad(const Dual& forward, const Dual& volatility, double strike, double time) {
    RV_CHECK(check_black_inputs(forward.value(), strike, volatility.value(), time));
    if (forward.value() == 0.0) return Dual(forward * 0.0 + volatility * 0.0);
    const auto [d1, d2] = checked_d1_d2(forward, volatility, strike, time);
    const Dual n1 = norm_cdf(d1);
    const Dual n2 = norm_cdf(d2);
    return Dual(forward * n1 - strike * n2);
}

Result<Dual> black_put_ad(const Dual& forward, const Dual& volatility, double strike, double time) {
    RV_CHECK(check_black_inputs(forward.value(), strike, volatility.value(), time));
    if (forward.value() == 0.0) return Dual(strike - forward + volatility * 0.0);
    const auto [d1, d2] = checked_d1_d2(forward, volatility, strike, time);
    const Dual minus_d2 = 0.0 - d2;
    const Dual minus_d1 = 0.0 - d1;
    const Dual n2 = norm_cdf(minus_d2);
    const Dual n1 = norm_cdf(minus_d1);
    return Dual(strike * n2 - forward * n1);
}

}  // namespace ravelind
