#pragma once
// The plain-number curve of curve construction: interpolated pillar discount
// factors, a composite of two constructed curves, or a zero-rate curve, with
// the pillar values, labels and sensitivity rows the differentiable side needs.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ad/dual.hpp"
#include "curves/zero_rate_term_structure.hpp"
#include "indices/market_index.hpp"
#include "math/interpolation/interpolator.hpp"
#include "rates/rate_definition.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

class BootstrappedCurve;

// Components are never changed in place (a bump replaces them), so copies
// of a composite stay independent while sharing unchanged components.
struct CompositeSource {
    std::shared_ptr<const BootstrappedCurve> base;
    std::shared_ptr<const BootstrappedCurve> spread;
};

using CurveSource = std::variant<CompositeSource, ZeroRateTermStructure<double>>;

class BootstrappedCurve {
public:
    // Absent: the curve interpolates `discount_factors` over `times`.
    std::optional<CurveSource> source;
    std::vector<double> times;
    std::vector<double> discount_factors;
    std::optional<std::vector<Dual>> pillar_values;
    std::optional<std::vector<std::string>> pillar_labels;
    std::optional<std::vector<Dual>> dual_discount_factors;
    // Row k: the factor at pillar k + 1 against every pillar value.
    std::optional<std::vector<std::vector<double>>> ift_sensitivities;
    MarketIndex market_index = MarketIndex::Kind::SOFR;
    Date reference_date;
    Interpolator interpolator = Interpolator::LogLinear;
    DayCounter day_counter = DayCounter::Actual360;

    // The interpolated shape always extrapolates.
    Result<double> discount_factor_from_time(double t) const;
    // At the year fraction from the reference date (negative before it).
    Result<double> discount_factor(const Date& date) const;
    // The rate over [start, end] under the definition implied by D(start) / D(end).
    Result<double> forward_rate(const Date& start, const Date& end, const RateDefinition& definition) const;

    // The rate over [start, end] implied by the factors at its ends.
    static Result<double> forward_rate_from_factors(double at_start, double at_end, const Date& start,
                                                    const Date& end, const RateDefinition& definition);
    // The positions a factor at `date` reads: of `discount_factors` for an
    // interpolated curve, of the pillar values for a zero-rate curve; none
    // when any pillar may move it (a composite, a spline).
    std::optional<KnotRange> positions_read(const Date& date) const;

    // InvalidValue "Pillar values not set" when absent.
    Result<std::reference_wrapper<const std::vector<Dual>>> values() const;
    // Shifts pillar value i by h and moves the curve with it.
    Result<void> bump_pillar(std::size_t i, double h);

    BootstrappedCurve with_pillar_labels(std::vector<std::string> labels) &&;
    BootstrappedCurve with_ift_sensitivities(std::vector<std::vector<double>> rows) &&;

    static Result<BootstrappedCurve> from_components(MarketIndex market_index, const BootstrappedCurve& base,
                                                     const BootstrappedCurve& spread);
    static Result<BootstrappedCurve> from_zero_rates(MarketIndex market_index, ZeroRateTermStructure<double> curve);

private:
    Result<double> interpolated(double t) const;
    Result<void> refresh_discount_factors();
};

}  // namespace ravelind
