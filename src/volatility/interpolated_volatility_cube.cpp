/*
 * Looks up volatilities by expiry, tenor and smile key on top of the interpolated grid it derives
 * from. A date query is turned into a period from the reference date and then follows the period
 * query, which converts both periods to years and calls the grid's lookup. A lookup without a
 * result becomes an interpolation error.
 */
#include "volatility/interpolated_volatility_cube.hpp"

#include <fmt/format.h>

#include "utils/float_text.hpp"

namespace ravelind {

InterpolatedVolatilityCube::InterpolatedVolatilityCube(Nodes nodes, Date reference_date, MarketIndex market_index,
                                                       VolatilityType volatility_type, SmileType smile_type,
                                                       ExtrapolationPolicy extrapolation_policy)
    : InterpolatedVolatilityGrid(std::move(nodes), reference_date, std::move(market_index), volatility_type,
                                 smile_type, extrapolation_policy) {}

// Callable only on an rvalue, which it leaves moved from; the explicit move keeps the return from
// copying the whole cube.
InterpolatedVolatilityCube InterpolatedVolatilityCube::with_labels(std::vector<std::string> labels) && {
    labels_ = std::move(labels);
    return std::move(*this);
}

InterpolatedVolatilityCube InterpolatedVolatilityCube::with_calibration_instrument_ids(
    std::vector<std::string> identifiers) && {
    calibration_instrument_ids_ = std::move(identifiers);
    return std::move(*this);
}

Result<Dual> InterpolatedVolatilityCube::volatility_from_date(const Date& expiry, const Period& tenor,
                                                              double key) const {
    // A failed conversion returns its error here, before any lookup. Later errors name the expiry
    // as this period, not as the date.
    const Period days = RV_TRY(days_period(expiry - reference_date_));
    return volatility_from_period(days, tenor, key);
}

Result<Dual> InterpolatedVolatilityCube::volatility_from_period(const Period& expiry, const Period& tenor,
                                                                double key) const {
    if (auto volatility = lookup({period_years(expiry), period_years(tenor), key})) return std::move(*volatility);
    return Unexpected(RVError::interpolation(
        fmt::format("Could not trilinearly interpolate volatility for expiry {}, maturity {} and key {} on {}", expiry,
                    tenor, plain_double_text(key), market_index_)));
}

Result<std::unique_ptr<ADVolatilityCubeElement>> InterpolatedVolatilityCube::clone_cube() const {
    // The copy is detached before it is handed out, and this cube stays unchanged.
    auto copy = std::make_unique<InterpolatedVolatilityCube>(*this);
    copy->detach();
    return copy;
}

}  // namespace ravelind
