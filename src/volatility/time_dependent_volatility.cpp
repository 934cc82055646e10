#include "volatility/time_dependent_volatility.hpp"

#include <algorithm>
#include <cmath>

namespace ravelind {

Result<PiecewiseConstantVolatility> PiecewiseConstantVolatility::make(Schedule schedule) {
    if (schedule.empty()) return invalid_value_failure("PiecewiseConstantVolatility: schedule cannot be empty");
    for (std::size_t i = 1; i < schedule.size(); ++i)
        // Written so that a NaN start time fails too.
        if (!(schedule[i].first > schedule[i - 1].first))
            return invalid_value_failure("PiecewiseConstantVolatility: schedule times must be strictly increasing");
    return PiecewiseConstantVolatility(std::move(schedule));
}

Result<double> PiecewiseConstantVolatility::vol(double time) const {
    // Starts increase, so the pieces starting at or before the time come first.
    const auto after = std::partition_point(schedule_.begin(), schedule_.end(),
                                            [time](const auto& piece) { return piece.first <= time; });
    return after == schedule_.begin() ? schedule_.front().second : std::prev(after)->second;
}

Result<double> PiecewiseConstantVolatility::rms_vol(double t0, double t1) const {
    // The piece in force at t0, as vol reads it; the pieces after it start later.
    const auto after = std::partition_point(schedule_.begin(), schedule_.end(),
                                            [t0](const auto& piece) { return piece.first <= t0; });
    std::size_t k = after == schedule_.begin() ? 0 : static_cast<std::size_t>(after - schedule_.begin()) - 1;
    const std::size_t n = schedule_.size();
    if (k + 1 == n || !(schedule_[k + 1].first < t1)) return schedule_[k].second;
    double variance = 0.0;
    for (double lo = t0; lo < t1; ++k) {
        const double hi = k + 1 == n ? t1 : std::min(schedule_[k + 1].first, t1);
        variance += schedule_[k].second * schedule_[k].second * (hi - lo);
        lo = hi;
    }
    return std::sqrt(variance / (t1 - t0));
}

}  // namespace ravelind
