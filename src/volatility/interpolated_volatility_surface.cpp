/*
 * Both queries share one path: a date becomes whole days from the reference date, the days become
 * years, and the grid base interpolates at (years, key). An empty answer from the grid becomes an
 * error naming expiry, key and index. Labels and instrument identifiers are attached after
 * construction, by calls that consume the surface and hand it back.
 */
#include "volatility/interpolated_volatility_surface.hpp"

#include <fmt/format.h>

#include "utils/float_text.hpp"

namespace ravelind {

InterpolatedVolatilitySurface::InterpolatedVolatilitySurface(Nodes nodes, Date reference_date, MarketIndex market_index,
                                                             VolatilityType volatility_type, SmileType smile_type,
                                                             ExtrapolationPolicy extrapolation_policy)
    : InterpolatedVolatilityGrid(std::move(nodes), reference_date, std::move(market_index), volatility_type,
                                 smile_type, extrapolation_policy) {}

InterpolatedVolatilitySurface InterpolatedVolatilitySurface::with_labels(std::vector<std::string> labels) && {
    labels_ = std::move(labels);
    return std::move(*this);
}

InterpolatedVolatilitySurface InterpolatedVolatilitySurface::with_calibration_instrument_ids(
    std::vector<std::string> identifiers) && {
    calibration_instrument_ids_ = std::move(identifiers);
    return std::move(*this);
}

Result<Dual> InterpolatedVolatilitySurface::volatility_from_date(const Date& expiry, double key) const {
    // An expiry 73 days after the reference date is looked up at 73/365 = 0.2 years; an earlier
    // one gives a negative position.
    const Period days = RV_TRY(days_period(expiry - reference_date_));
    return volatility_from_period(days, key);
}

Result<Dual> InterpolatedVolatilitySurface::volatility_from_period(const Period& expiry, double key) const {
    if (auto volatility = lookup({period_years(expiry), key})) return std::move(*volatility);
    return Unexpected(
        RVError::interpolation(fmt::format("Could not bilinearly interpolate volatility for expiry {} and key {} on {}",
                                           expiry, plain_double_text(key), market_index_)));
}

Result<std::unique_ptr<ADVolatilitySurfaceElement>> InterpolatedVolatilitySurface::clone_surface() const {
    auto copy = std::make_unique<InterpolatedVolatilitySurface>(*this);
    // Detaching follows the copy, so only the clone loses its derivatives and this surface keeps
    // its tape links.
    copy->detach();
    return copy;
}

}  // namespace ravelind
