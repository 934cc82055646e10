#pragma once
// A volatility cube from quoted nodes by (expiry, underlying tenor, smile
// key), answered trilinearly in (expiry years, tenor years, key); the cube
// the builders construct.

#include <memory>
#include <string>
#include <vector>

#include "volatility/interpolated_volatility_grid.hpp"

namespace ravelind {

class InterpolatedVolatilityCube final : public InterpolatedVolatilityGrid<3, ADVolatilityCubeElement> {
public:
    using Nodes = VolatilityNodes<3>;

    InterpolatedVolatilityCube(Nodes nodes, Date reference_date, MarketIndex market_index,
                               VolatilityType volatility_type, SmileType smile_type,
                               ExtrapolationPolicy extrapolation_policy);

    InterpolatedVolatilityCube with_labels(std::vector<std::string> labels) &&;
    InterpolatedVolatilityCube with_calibration_instrument_ids(std::vector<std::string> identifiers) &&;

    // The expiry is n whole days from the reference date; the tenor is kept.
    Result<Dual> volatility_from_date(const Date& expiry, const Period& tenor, double key) const override;
    // Interpolation error "Could not trilinearly interpolate volatility for
    // expiry {}, maturity {} and key {} on {}" where the policy gives no answer.
    Result<Dual> volatility_from_period(const Period& expiry, const Period& tenor, double key) const override;
    Result<std::unique_ptr<ADVolatilityCubeElement>> clone_cube() const override;
};

}  // namespace ravelind
