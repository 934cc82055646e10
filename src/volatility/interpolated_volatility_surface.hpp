#pragma once
// A volatility surface from quoted nodes by (expiry, smile key), answered
// bilinearly in (expiry years, key); the surface the builders construct.

#include <memory>
#include <string>
#include <vector>

#include "volatility/interpolated_volatility_grid.hpp"

namespace ravelind {

class InterpolatedVolatilitySurface final : public InterpolatedVolatilityGrid<2, ADVolatilitySurfaceElement> {
public:
    using Nodes = VolatilityNodes<2>;

    InterpolatedVolatilitySurface(Nodes nodes, Date reference_date, MarketIndex market_index,
                                  VolatilityType volatility_type, SmileType smile_type,
                                  ExtrapolationPolicy extrapolation_policy);

    // Replace the list, whatever was there.
    InterpolatedVolatilitySurface with_labels(std::vector<std::string> labels) &&;
    InterpolatedVolatilitySurface with_calibration_instrument_ids(std::vector<std::string> identifiers) &&;

    // The expiry is n whole days from the reference date, n/365 years.
    Result<Dual> volatility_from_date(const Date& expiry, double key) const override;
    // Interpolation error "Could not bilinearly interpolate volatility for
    // expiry {} and key {} on {}" where the policy gives no answer.
    Result<Dual> volatility_from_period(const Period& expiry, double key) const override;
    Result<std::unique_ptr<ADVolatilitySurfaceElement>> clone_surface() const override;
};

}  // namespace ravelind
