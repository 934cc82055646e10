#include "models/brownian_motion.hpp"

#include <cmath>

#include "models/black_formulas.hpp"

namespace ravelind {

Result<void> BrownianMotion::generate(std::span<const double> times, std::span<const double> normals,
                                      std::span<double> out) const {
    if (times.size() != normals.size() || times.size() != out.size())
        return invalid_value_failure("times, draws, and scenario must have the same length");
    const double q = dividend_rate.value_or(0.0);
    double s = spot, t_prev = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double dt = times[i] - t_prev;
        // The step's variance is the integral of the squared volatility over
        // it, so a step across pieces keeps the term variance (and the
        // drift its half, so the forward holds).
        const double sigma = RV_TRY(volatility->rms_vol(t_prev, times[i]));
        s = s * std::exp((rate - q) * dt - 0.5 * sigma * sigma * dt + sigma * std::sqrt(dt) * normals[i]);
        out[i] = s;
        t_prev = times[i];
    }
    return {};
}

Result<Dual> BrownianMotion::closed_form_price(const Dual& forward, const Dual& volatility, bool call, double strike,
                                               double time_to_expiry) {
    return call ? black_call_ad(forward, volatility, strike, time_to_expiry)
                : black_put_ad(forward, volatility, strike, time_to_expiry);
}

}  // namespace ravelind
