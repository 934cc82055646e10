#pragma once
// A curve given directly by discount-factor or zero-rate quotes: the quotes
// are the curve, one labelled pillar each.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/bootstrapped_curve.hpp"
#include "curves/ad_curve_element.hpp"
#include "quotes/level.hpp"
#include "quotes/quote.hpp"
#include "rates/rate_definition.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

class CurveConfiguration;

struct QuotedCurve {
    // Strictly increasing, none before the reference date.
    std::vector<Date> dates;
    std::vector<double> values;
    std::vector<std::string> labels;
    // The zero-rate family's common convention; absent for discount factors.
    std::optional<RateDefinition> rate_convention;

    // None when no quote is a direct quote; otherwise the one consistent
    // family of direct quotes in pillar order.
    static Result<std::optional<QuotedCurve>> resolve(std::span<const Quote> quotes, const Date& reference_date,
                                                      Level level, const CurveConfiguration& configuration);

    // The differentiable curve (its quotes new tape inputs) and its plain companion.
    Result<std::pair<std::unique_ptr<ADCurveElement>, BootstrappedCurve>> construct(
        const CurveConfiguration& configuration) const;
};

}  // namespace ravelind
