#pragma once
// The Black term volatility of a simulated index: the lognormal volatilities
// a calibration basket selects on a constructed surface or cube, turned into
// a piecewise-constant volatility by forward variances.

#include "calibration/constructed_element_store.hpp"
#include "core/model_calibration_configuration.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"
#include "volatility/time_dependent_volatility.hpp"

namespace ravelind {

// Each piece starts at the previous expiry (the first at 0) and carries the
// volatility whose integral of the squared volatility up to every quoted
// expiry t is t·σ(t)². Expiries are year fractions under `day_counter` from
// `reference_date` to that date moved by the quote's expiry period.
Result<PiecewiseConstantVolatility> bootstrap_black_term_volatility(const ModelCalibrationConfiguration& configuration,
                                                                   const ConstructedElementStore& elements,
                                                                   const Date& reference_date, DayCounter day_counter);

}  // namespace ravelind
