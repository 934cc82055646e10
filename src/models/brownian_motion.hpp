#pragma once
// The lognormal spot model: paths of a spot under a deterministic
// volatility, drift rate and dividend yield, and its closed-form European price.

#include <memory>
#include <optional>
#include <span>

#include "ad/dual.hpp"
#include "models/hull_white.hpp"
#include "utils/error.hpp"
#include "volatility/time_dependent_volatility.hpp"

namespace ravelind {

class BrownianMotion final : public PathGenerator<double> {
public:
    BrownianMotion(std::optional<double> dividend_rate, std::unique_ptr<TimeDependentVolatility> volatility,
                   double spot, double rate)
        : dividend_rate(dividend_rate), volatility(std::move(volatility)), spot(spot), rate(rate) {}

    // Exact lognormal steps from the spot at time 0, each with the root mean
    // square of the volatility over the step.
    Result<void> generate(std::span<const double> times, std::span<const double> normals,
                          std::span<double> out) const override;

    // Black's call or put on the forward; no field of the model is used.
    static Result<Dual> closed_form_price(const Dual& forward, const Dual& volatility, bool call, double strike,
                                          double time_to_expiry);

    std::optional<double> dividend_rate;
    std::unique_ptr<TimeDependentVolatility> volatility;
    double spot;
    double rate;
};

}  // namespace ravelind
