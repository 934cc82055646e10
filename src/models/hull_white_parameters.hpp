#pragma once
// The Hull-White model as the swaption and callable-bond pricers hold it: the
// configuration, mean reversion, a start-keyed sigma schedule and, when
// calibrated, the calibration's records and Jacobian; and the state variances
// of the lattice under such a schedule.

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/elements/monte_carlo_simulation_element.hpp"
#include "core/model_configuration.hpp"
#include "indices/market_index.hpp"
#include "quotes/level.hpp"
#include "quotes/quote_store.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

struct ConstructedElementStore;

// The records of one calibration, in calibration order.
using HullWhiteCalibrationQuality = std::vector<HullWhiteCalibrationRecord>;

// Each pair (T_k, sigma_k) holds from T_k up to the next pair's time; the
// first from any earlier start, the last without end.
template <class T>
using StartKeyedSchedule = std::vector<std::pair<double, T>>;

template <class T>
struct HullWhiteParameters {
    // Always the HullWhite variant.
    ModelConfiguration model;
    StartKeyedSchedule<T> sigma_schedule;
    std::optional<std::pair<HullWhiteCalibrationQuality, std::vector<std::vector<double>>>> calibration;
    double alpha = 0.0;
    std::optional<DayCounter> day_counter;

    // A fixed sigma gives [(0, sigma)]; a calibrated source an empty schedule
    // until `resolve_calibration`.
    static Result<HullWhiteParameters> make(ModelConfiguration model)
        requires std::same_as<T, double>;
    // The calibration configuration to ask the market data for; none for a fixed sigma.
    std::optional<ModelCalibrationConfiguration> calibration_request() const;
    // Calibrates a calibrated source against the market data's element store,
    // calibration quotes and level, on the discount curve of `index`. The
    // fitted sigmas, each a constant up to its instrument's expiry, are kept
    // keyed by start so that every reader applies sigma_i up to T_i.
    Result<void> resolve_calibration(const ConstructedElementStore& elements,
                                     const std::optional<QuoteStore>& calibration_quotes, Level level,
                                     const MarketIndex& index)
        requires std::same_as<T, double>;
    // The schedule as new tape inputs, tied to the calibration source's
    // volatilities through the Jacobian when calibrated.
    Result<HullWhiteParameters<Dual>> ad_parameters(const ConstructedElementStore& elements) const
        requires std::same_as<T, double>;
};

// The weight w of pair k's sigma^2 in the variance over [s, t]; none when the
// pair does not apply there. The variance is the sum of sigma_k^2 w_k.
template <class T>
std::optional<double> variance_weight(const StartKeyedSchedule<T>& schedule, std::size_t k, double alpha, double s,
                                      double t) {
    const std::size_t n = schedule.size();
    // fmax/fmin take the other operand when one is not a number.
    const double lo = k == 0 ? s : std::fmax(s, schedule[k].first);
    const double hi = k + 1 == n ? t : std::fmin(t, schedule[k + 1].first);
    if (!(hi > lo)) return std::nullopt;
    return std::abs(alpha) < 1e-12 ? hi - lo
                                   : -std::exp(-2.0 * alpha * (t - hi)) * std::expm1(-2.0 * alpha * (hi - lo)) / (2.0 * alpha);
}

// Var(x(t) | x(s)) = integral over [s, t] of sigma(u)^2 e^(-2a(t-u)) du, one
// routine for plain and differentiable sigmas (zero for an empty schedule or interval).
template <class T>
T piecewise_variance(const StartKeyedSchedule<T>& schedule, double alpha, double s, double t);

inline Dual hull_white_piecewise_variance(const StartKeyedSchedule<Dual>& schedule, double alpha, double s,
                                          double t) {
    return piecewise_variance(schedule, alpha, s, t);
}

// The variances over [i dt, (i + 1) dt] for the n steps of a uniform lattice.
template <class T>
Result<std::vector<T>> transition_variances(const StartKeyedSchedule<T>& schedule, std::uint64_t n, double alpha,
                                            double dt);

// The adjoint of `transition_variances` to each sigma of the schedule, from
// the adjoints of the n step variances: variance i is the sum of
// sigma_k^2 w_ik, so sigma_k gathers 2 sigma_k w_ik of each.
std::vector<double> transition_variance_sigma_adjoints(const StartKeyedSchedule<double>& schedule, double alpha,
                                                       double dt, std::span<const double> variance_adjoints);

extern template struct HullWhiteParameters<double>;
extern template struct HullWhiteParameters<Dual>;
extern template double piecewise_variance(const StartKeyedSchedule<double>&, double, double, double);
extern template Dual piecewise_variance(const StartKeyedSchedule<Dual>&, double, double, double);
extern template Result<std::vector<double>> transition_variances(const StartKeyedSchedule<double>&, std::uint64_t,
                                                                 double, double);
extern template Result<std::vector<Dual>> transition_variances(const StartKeyedSchedule<Dual>&, std::uint64_t,
                                                               double, double);

}  // namespace ravelind
