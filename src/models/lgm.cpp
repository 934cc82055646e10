/*
 * Models interest rates through one Gaussian state x that starts at zero and has variance zeta(t)
 * by time t. The factories check or calibrate a start-keyed sigma schedule and keep it with lambda
 * and a pointer to the discount curve. H, alpha and zeta are derived from the schedule and lambda,
 * and numeraire, bond prices and forward rates are closed forms in x built on them. generate
 * advances x with rms_alpha and turns each state into a short rate, while the equity model reads
 * the same rate functions for its drift.
 */
#include "models/lgm.hpp"

#include <cmath>

#include <fmt/format.h>

#include "calibration/constructed_element_store.hpp"
#include "utils/json_record.hpp"

namespace ravelind {

namespace {

// The step of the curve's own instantaneous forward (its forward over a vanishing period).
template <class T>
Result<T> curve_instantaneous_forward(const InterestRatesTermStructure<T>& curve, double t) {
    return curve.forward_rate_from_time(t, t);
}

}  // namespace

template <class T>
Result<LgmRateModel<T>> LgmRateModel<T>::new_piecewise(T lambda, std::vector<std::pair<double, T>> sigma_schedule,
                                                       const InterestRatesTermStructure<T>& curve) {
    // sigma_at reads the first pair without a test, so an empty schedule must not get through.
    // Strictly increasing times give each sigma a span of its own.
    if (sigma_schedule.empty()) return invalid_value_failure("LgmRateModel: sigma schedule cannot be empty");
    for (std::size_t k = 1; k < sigma_schedule.size(); ++k)
        if (!(sigma_schedule[k - 1].first < sigma_schedule[k].first))
            return invalid_value_failure("LgmRateModel: sigma schedule times must be strictly increasing");
    LgmRateModel model;
    model.sigma_schedule = std::move(sigma_schedule);
    // Only the address is kept, so the curve must outlive the model.
    model.discount_curve = &curve;
    model.lambda = std::move(lambda);
    return model;
}

template <class T>
Result<LgmRateModel<T>> LgmRateModel<T>::from_configuration(const ModelConfiguration& model,
                                                            const InterestRatesTermStructure<double>& curve,
                                                            const ConstructedElementStore& elements,
                                                            const QuoteSelector& quotes, Level level)
    requires std::same_as<T, double>
{
    const auto* lgm = std::get_if<LgmConfiguration>(&model.model);
    if (lgm == nullptr)
        return invalid_value_failure(
            fmt::format("LgmRateModel::from_configuration expects an Lgm model, got {}", to_json_text(model)));
    if (const GaussianRateModelParameters* fixed = lgm->parameter_source.fixed()) {
        RV_CHECK(fixed->validate());
        return new_piecewise(lgm->lambda, {{0.0, fixed->sigma}}, curve);
    }
    return calibrated(curve, *lgm->parameter_source.calibrated(), elements, quotes, level, lgm->lambda);
}

template <class T>
Result<LgmRateModel<T>> LgmRateModel<T>::calibrated(const InterestRatesTermStructure<double>& curve,
                                                    const ModelCalibrationConfiguration& configuration,
                                                    const ConstructedElementStore& elements,
                                                    const QuoteSelector& quotes, Level level, double lambda)
    requires std::same_as<T, double>
{
    // The fit runs on a Hull-White model with lambda as its mean reversion. Its sigmas carry over
    // unchanged because alpha applies the factor exp(lambda t) to them.
    HullWhite model(curve, lambda);
    RV_CHECK(model.calibrate_with_configuration(configuration, elements, quotes, curve, level));
    if (!model.vol_func) return Unexpected(RVError::unexpected("LgmRateModel: calibration produced no vol function"));
    // The fitted schedule's own times must be distinct: two instruments of
    // one expiry leave no span for the second sigma.
    const SigmaSchedule& fitted = model.vol_func->schedule;
    RV_CHECK(new_piecewise(lambda, fitted, curve));
    // The model built for the check is discarded. This one applies each sigma up to its expiry
    // instead of from it.
    return new_piecewise(lambda, start_keyed_schedule(fitted), curve);
}

template <class T>
const T& LgmRateModel<T>::sigma_at(double t) const {
    // A pair takes effect at its own time: with (0, a) and (1, b), t = 0.99 gives a and t = 1
    // gives b. Times before the first pair also get the first sigma.
    std::size_t k = 0;
    while (k + 1 < sigma_schedule.size() && sigma_schedule[k + 1].first <= t) ++k;
    return sigma_schedule[k].second;
}

template <class T>
T LgmRateModel<T>::H(double t) const {
    using std::exp;
    // The limit for vanishing lambda, where the quotient below would tend to 0/0. With lambda 0.1
    // and t = 10 the quotient gives about 6.32 instead of 10.
    if (no_reversion()) return T(t);
    return T((1.0 - exp(lambda * -t)) / lambda);
}

template <class T>
T LgmRateModel<T>::alpha(double t) const {
    using std::exp;
    if (no_reversion()) return sigma_at(t);
    return T(sigma_at(t) * exp(lambda * t));
}

template <class T>
T LgmRateModel<T>::zeta(double t) const {
    using std::exp;
    // Integral of alpha squared from 0 to t, one closed form per constant sigma. Without
    // reversion, pairs (0, 0.01) and (1, 0.02) at t = 1.5 give 0.0001 + 0.0002 = 0.0003.
    T total{};
    const std::size_t n = sigma_schedule.size();
    for (std::size_t k = 0; k < n; ++k) {
        const double lo = k == 0 ? 0.0 : sigma_schedule[k].first;
        // Start times increase, so once one piece begins at or after t the later ones cannot
        // contribute.
        if (t <= lo) break;
        const double hi = k + 1 == n ? t : std::fmin(sigma_schedule[k + 1].first, t);
        if (!(hi > lo)) continue;
        const T& sigma = sigma_schedule[k].second;
        if (no_reversion())
            total += T(sigma * sigma * (hi - lo));
        else
            total += T(sigma * sigma * (exp(2.0 * lambda * hi) - exp(2.0 * lambda * lo)) / (2.0 * lambda));
    }
    return total;
}

template <class T>
Result<T> LgmRateModel<T>::initial_forward(double t) const {
    return curve_instantaneous_forward(*discount_curve, t);
}

template <class T>
Result<T> LgmRateModel<T>::numeraire(const T& x, double t) const {
    using std::exp;
    const T p = RV_TRY(discount_curve->discount_factor_from_time(t));
    const T h = H(t);
    const T z = zeta(t);
    // The half-variance term offsets the mean of exp(-h x), so that 1/numeraire averages to
    // today's discount factor p when x has mean zero and variance z.
    return T(exp(h * x + 0.5 * h * h * z) / p);
}

template <class T>
Result<T> LgmRateModel<T>::P_discount(const T& x, double t, double big_t) const {
    using std::exp;
    const T pt = RV_TRY(discount_curve->discount_factor_from_time(t));
    const T pT = RV_TRY(discount_curve->discount_factor_from_time(big_t));
    const T ht = H(t);
    const T hT = H(big_t);
    const T z = zeta(t);
    // The variance is taken at t, when x is known, not at big_t. For big_t equal to t the exponent
    // vanishes and the price is 1; for t = 0 and x = 0 it is today's discount factor ratio.
    return T(pT / pt * exp((ht - hT) * x - 0.5 * (hT * hT - ht * ht) * z));
}

template <class T>
Result<T> LgmRateModel<T>::instantaneous_forward_rate(const T& x, double t, double big_t) const {
    using std::exp;
    const T f0 = RV_TRY(initial_forward(big_t));
    const T hT = H(big_t);
    const T z = zeta(t);
    // Minus the derivative of log P_discount in big_t; the slope of H is 1 here and exp(-lambda
    // big_t) below. With f0 0.03, x 0.01, hT 2 and z 0.0002 the rate is 0.0404.
    if (no_reversion()) return T(f0 + (x + hT * z));
    return T(f0 + exp(lambda * -big_t) * (x + hT * z));
}

template <class T>
T LgmRateModel<T>::rms_alpha(double t0, double t1) const {
    using std::exp;
    using std::sqrt;
    // dt is the full step while start is cut off at zero, so time before zero counts as having no
    // volatility. From -1 to 1 without reversion, a sigma of 0.01 gives 0.01 times the square root
    // of 1/2.
    const double dt = t1 - t0;
    const double start = std::fmax(t0, 0.0);
    // An empty or reversed step yields zero here, which also keeps dt positive in the divisions
    // below.
    if (!(t1 > start)) return T{};
    const std::size_t n = sigma_schedule.size();
    std::size_t k = 0;
    while (k + 1 < n && sigma_schedule[k + 1].first <= start) ++k;
    // One sigma over the whole step (the usual case): sigma itself scales,
    // so that a zero sigma keeps its derivative and, without mean
    // reversion, the scale is sigma exactly.
    if (k + 1 == n || sigma_schedule[k + 1].first >= t1) {
        const T& sigma = sigma_schedule[k].second;
        if (no_reversion()) return T(sigma * std::sqrt((t1 - start) / dt));
        return T(sigma * sqrt((exp(2.0 * lambda * t1) - exp(2.0 * lambda * start)) / (2.0 * lambda * dt)));
    }
    // The step spans several sigmas, so their squares are averaged by time. From 0.5 to 1.5
    // without reversion, sigmas 0.01 and 0.02 changing at 1 give the square root of 0.00025, about
    // 0.0158.
    T total{};
    for (double lo = start; k < n && lo < t1; ++k) {
        const double hi = k + 1 == n ? t1 : std::fmin(sigma_schedule[k + 1].first, t1);
        if (!(hi > lo)) continue;
        const T& sigma = sigma_schedule[k].second;
        if (no_reversion())
            total += T(sigma * sigma * ((hi - lo) / dt));
        else
            total += T(sigma * sigma * (exp(2.0 * lambda * hi) - exp(2.0 * lambda * lo)) / (2.0 * lambda * dt));
        lo = hi;
    }
    // The derivative of a square root is unbounded at zero, so a zero total returns a plain zero.
    if (!(Scalar<T>::value(total) > 0.0)) return T{};
    return T(sqrt(total));
}

template <class T>
T LgmRateModel<T>::gamma_under_domestic_measure(const LgmRateModel& domestic, double t, double fx_vol, double rho_fx,
                                                double rho_fd) const {
    const T a_f = alpha(t);
    const T a_d = domestic.alpha(t);
    const T h_d = domestic.H(t);
    const T h_f = H(t);
    // This model supplies the _f terms and the argument the _d terms. If both are the same model,
    // rho_fd is 1 and fx_vol is 0, the first two terms cancel and the result is zero.
    return T(rho_fd * a_f * a_d * h_d - a_f * a_f * h_f - rho_fx * fx_vol * a_f);
}

template <class T>
Result<void> LgmRateModel<T>::generate(std::span<const double> times, std::span<const double> normals,
                                       std::span<T> out) const {
    if (times.size() != normals.size() || times.size() != out.size())
        return invalid_value_failure("LgmRateModel::generate: times, draws and scenario must have equal length");
    T x{};
    double t_prev = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double t = times[i];
        const double dt = t - t_prev;
        // The first time is compared with zero, so a leading 0 is rejected too. Entries of out
        // before the failing time have already been written.
        if (!(dt > 0.0))
            return invalid_value_failure("LgmRateModel::generate: times must be positive and strictly increasing");
        // The exact step: variance zeta(t) - zeta(t_prev), whatever the spacing.
        const T a = rms_alpha(t_prev, t);
        x = T(x + a * (std::sqrt(dt) * normals[i]));
        // With maturity equal to t this is the short rate, so out receives rates while x itself
        // carries on to the next step.
        out[i] = RV_TRY(instantaneous_forward_rate(x, t, t));
        t_prev = t;
    }
    return {};
}

Result<Dual> LgmEquityModel::evolve_spot_log_euler(const Dual& spot, const Dual& x, double t, double dt,
                                                   const Dual& dw) const {
    const Dual r = RV_TRY(rate_model->instantaneous_forward_rate(x, t, t));
    const Dual a = rate_model->alpha(t);
    const Dual h = rate_model->H(t);
    // Rate, alpha and H are frozen at t for the whole step. dw enters without a factor of
    // sqrt(dt), so the caller must pass an increment already scaled to the step.
    const Dual drift = rho * a * h * volatility + r - dividend_yield - 0.5 * volatility * volatility;
    return Dual(spot * exp(drift * dt + volatility * dw));
}

template class LgmRateModel<double>;
// Dual gets the pricing and simulation members but not from_configuration or calibrated, which are
// constrained to double.
template class LgmRateModel<Dual>;

}  // namespace ravelind
