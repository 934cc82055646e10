#include "models/hull_white_parameters.hpp"

#include <cmath>
#include <limits>

#include "calibration/constructed_element_store.hpp"

namespace ravelind {

template <class T>
Result<HullWhiteParameters<T>> HullWhiteParameters<T>::make(ModelConfiguration model)
    requires std::same_as<T, double>
{
    HullWhiteParameters out;
    if (std::holds_alternative<BrownianMotionConfiguration>(model.model))
        return invalid_value_failure("BrownianMotion is not a short-rate callable-bond model");
    if (std::holds_alternative<LgmConfiguration>(model.model))
        return invalid_value_failure(
            "Callable-bond lattices currently support HullWhite; Lgm support is not yet implemented");
    const auto& hull_white = std::get<HullWhiteConfiguration>(model.model);
    if (const GaussianRateModelParameters* fixed = hull_white.parameter_source.fixed()) {
        RV_CHECK(fixed->validate());
        out.sigma_schedule = {{0.0, fixed->sigma}};
    }
    out.alpha = hull_white.alpha;
    out.model = std::move(model);
    return out;
}

template <class T>
std::optional<ModelCalibrationConfiguration> HullWhiteParameters<T>::calibration_request() const {
    if (const auto* hull_white = std::get_if<HullWhiteConfiguration>(&model.model))
        if (const ModelCalibrationConfiguration* calibrated = hull_white->parameter_source.calibrated())
            return *calibrated;
    return std::nullopt;
}

template <class T>
T piecewise_variance(const StartKeyedSchedule<T>& schedule, double alpha, double s, double t) {
    T total{};
    const std::size_t n = schedule.size();
    for (std::size_t k = 0; k < n; ++k) {
        // fmax/fmin take the other operand when one is not a number.
        const double lo = k == 0 ? s : std::fmax(s, schedule[k].first);
        const double hi = k + 1 == n ? t : std::fmin(t, schedule[k + 1].first);
        if (!(hi > lo)) continue;
        const double w = std::abs(alpha) < 1e-12
                             ? hi - lo
                             : -std::exp(-2.0 * alpha * (t - hi)) * std::expm1(-2.0 * alpha * (hi - lo)) / (2.0 * alpha);
        const T& sigma = schedule[k].second;
        total += T(sigma * sigma * T(w));
    }
    return total;
}

template <class T>
Result<std::vector<T>> transition_variances(const StartKeyedSchedule<T>& schedule, std::uint64_t n, double alpha,
                                            double dt) {
    if (schedule.empty()) return Unexpected(RVError::value_not_set("Resolved Hull-White sigma schedule"));
    std::vector<T> out;
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i > std::numeric_limits<std::uint32_t>::max())
            return invalid_value_failure("Hull-White time index exceeds u32");
        const double start = dt * static_cast<double>(i);
        out.push_back(piecewise_variance(schedule, alpha, start, dt + start));
    }
    return out;
}

template struct HullWhiteParameters<double>;
template struct HullWhiteParameters<Dual>;
template double piecewise_variance(const StartKeyedSchedule<double>&, double, double, double);
template Dual piecewise_variance(const StartKeyedSchedule<Dual>&, double, double, double);
template Result<std::vector<double>> transition_variances(const StartKeyedSchedule<double>&, std::uint64_t, double,
                                                          double);
template Result<std::vector<Dual>> transition_variances(const StartKeyedSchedule<Dual>&, std::uint64_t, double,
                                                        double);

}  // namespace ravelind
