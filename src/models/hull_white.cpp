#include "models/hull_white.hpp"

#include <cmath>
#include <limits>

#include "math/bisection.hpp"
#include "math/norm_cdf.hpp"

namespace ravelind {

namespace {

// One day: the step of the difference estimate of the instantaneous forward.
constexpr double forward_step = 1.0 / 365.0;

Result<double> instantaneous_forward(const InterestRatesTermStructure<double>& curve, double t) {
    const double p = RV_TRY(curve.discount_factor_from_time(t));
    const double p_next = RV_TRY(curve.discount_factor_from_time(t + forward_step));
    return std::log(p_next / p) / (-forward_step);
}

// The sigma of the first pair after t, else the last: each sigma holds up to its own time.
double sigma_up_to(const SigmaSchedule& schedule, double t) {
    for (const auto& [time, sigma] : schedule)
        if (time > t) return sigma;
    return schedule.back().second;
}

// The first schedule time strictly inside (lo, hi), else hi: sigma_up_to is
// constant between schedule times, whatever their order in the list.
double next_knot(const SigmaSchedule& schedule, double lo, double hi) {
    double next = hi;
    for (const auto& pair : schedule)
        if (pair.first > lo && pair.first < next) next = pair.first;
    return next;
}

// (1 - e^(-u)) / u, with its limit 1 at u = 0: the step integrals hold without
// mean reversion and keep their digits when it is small.
double one_minus_decay_over(double u) { return u == 0.0 ? 1.0 : -std::expm1(-u) / u; }

}  // namespace

SigmaSchedule start_keyed_schedule(const SigmaSchedule& expiry_keyed) {
    SigmaSchedule out;
    out.reserve(expiry_keyed.size());
    double start = 0.0;
    for (const auto& [expiry, sigma] : expiry_keyed) {
        out.emplace_back(start, sigma);
        start = expiry;
    }
    return out;
}

HullWhite HullWhite::with_constant_volatility(double sigma) && {
    vol_func = HullWhiteTimeDependentVolatility{{{0.0, sigma}}, std::nullopt, std::nullopt};
    return std::move(*this);
}

Result<double> HullWhite::bond_put_price(const InterestRatesTermStructure<double>& curve, double t, double s, double k,
                                         double sigma) const {
    const double a = alpha;
    const double pt = RV_TRY(curve.discount_factor_from_time(t));
    const double ps = RV_TRY(curve.discount_factor_from_time(s));
    const double sigma_p =
        sigma * (1.0 - std::exp(-a * (s - t))) / a * std::sqrt((1.0 - std::exp(-2.0 * a * t)) / (2.0 * a));
    const double h = (std::log(ps / (k * pt)) + sigma_p * sigma_p / 2.0) / sigma_p;
    return k * pt * norm_cdf(-(h - sigma_p)) - ps * norm_cdf(-h);
}

Result<double> HullWhite::swaption_price(const std::vector<std::pair<double, double>>& fixed_leg,
                                         const InterestRatesTermStructure<double>& curve, double k, double t,
                                         double sigma) const {
    const std::size_t n = fixed_leg.size();
    if (n == 0) return 0.0;
    const double a = alpha;
    std::vector<double> coupons(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
        coupons[i] = k * fixed_leg[i].second + (i + 1 == n ? 1.0 : 0.0);
        b[i] = (1.0 - std::exp(-a * (fixed_leg[i].first - t))) / a;
    }
    const double convexity = sigma * sigma / (4.0 * a) * (1.0 - std::exp(-2.0 * a * t));
    // A_i of the bond price A_i e^(-B_i r) at t given the short rate r.
    auto bond_factor = [&](std::size_t i) -> Result<double> {
        const double pt = RV_TRY(curve.discount_factor_from_time(t));
        const double pi = RV_TRY(curve.discount_factor_from_time(fixed_leg[i].first));
        const double f = RV_TRY(instantaneous_forward(curve, t));
        return pi / pt * std::exp(b[i] * f - convexity * b[i] * b[i]);
    };
    // The search only brackets a root: a coupon the curve cannot price counts as zero there.
    std::vector<double> factors(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Result<double> factor = bond_factor(i);
        factors[i] = factor ? *factor : 0.0;
    }
    auto value = [&](double r) {
        double v = 0.0;
        for (std::size_t i = 0; i < n; ++i) v += coupons[i] * factors[i] * std::exp(-b[i] * r);
        return v;
    };
    constexpr int max_doublings = 60;
    double lo = -0.5;
    for (int i = 0; i < max_doublings && !(value(lo) >= 1.0); ++i) lo *= 2.0;
    double hi = 0.5;
    for (int i = 0; i < max_doublings && !(value(hi) <= 1.0); ++i) hi *= 2.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = detail::midpoint(lo, hi);
        if (value(mid) > 1.0)
            lo = mid;
        else
            hi = mid;
    }
    const double critical = detail::midpoint(lo, hi);
    double price = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double strike = RV_TRY(bond_factor(i)) * std::exp(-b[i] * critical);
        price += coupons[i] * RV_TRY(bond_put_price(curve, t, fixed_leg[i].first, strike, sigma));
    }
    return price;
}

Result<void> HullWhite::generate(std::span<const double> times, std::span<const double> normals,
                                 std::span<double> out) const {
    if (!vol_func) return invalid_value_failure("HullWhite: vol_func not set (calibrate first)");
    // A calibration over an empty basket leaves an empty schedule: no sigma to simulate with.
    if (vol_func->schedule.empty())
        return Unexpected(RVError::value_not_set("Resolved Hull-White sigma schedule"));
    if (normals.size() < times.size()) return invalid_value_failure("HullWhite::generate: fewer draws than times");
    if (out.size() < times.size()) stop("HullWhite::generate: output shorter than the time grid");
    const double a = alpha;
    const SigmaSchedule& schedule = vol_func->schedule;
    // x moves by its exact Gaussian transition over each step, so its variance
    // is V at every spacing of the grid. D = (W - V)/a, with W = int sigma^2 e^(-a(t-s)) ds,
    // is the drift term that makes the path discount factors average to the
    // curve's; it is carried as D itself, since W - V cancels when a is small.
    // A step that crosses schedule times integrates V and D piece by piece,
    // each piece at the sigma in force over it, and draws x once from the sum.
    double x = 0.0, v = 0.0, d = 0.0, t_prev = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double t = times[i];
        const double dt = t - t_prev;
        double step_variance = 0.0;
        double lo = t_prev;
        do {
            const double hi = next_knot(schedule, lo, t);
            const double length = hi - lo;
            const double sigma = sigma_up_to(schedule, lo);
            const double decay = std::exp(-a * length);
            const double b = length * one_minus_decay_over(a * length);  // B(length) = (1 - e^(-a length)) / a
            const double piece_variance = sigma * sigma * length * one_minus_decay_over(2.0 * a * length);
            const double variance_decay = std::exp(-2.0 * a * length);
            d = decay * (d + v * b) + sigma * sigma * b * b / 2.0;
            v = v * variance_decay + piece_variance;
            step_variance = step_variance * variance_decay + piece_variance;
            lo = hi;
        } while (lo < t);
        x = x * std::exp(-a * dt) + std::sqrt(step_variance) * normals[i];
        const double f = RV_TRY(instantaneous_forward(*discount_curve, t));
        out[i] = x + f + d;
        t_prev = t;
    }
    return {};
}

}  // namespace ravelind
