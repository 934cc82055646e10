#include "volatility/time_dependent_volatility.hpp"

#include <algorithm>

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

}  // namespace ravelind
