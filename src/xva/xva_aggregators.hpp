#pragma once
// CVA and FVA in two stages: a factory per netting set and measure, built
// once per run from the CSA terms; in each path chunk it creates the
// aggregator, whose own market inputs are labelled leaves of the chunk's
// tape, and which turns one path's collateralised values into that path's
// share of the measure.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ad/dual.hpp"
#include "curves/discount_term_structure.hpp"
#include "curves/zero_rate_term_structure.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"
#include "xva/curve_snapshot.hpp"
#include "xva/xva_config.hpp"

namespace ravelind {

class XvaAggregator {
public:
    virtual ~XvaAggregator() = default;
    virtual std::string_view name() const = 0;
    // The path's contribution, already weighted by 1/N.
    virtual Dual aggregate_path(std::span<const Dual> values, std::span<const Date> grid) const = 0;
};

struct AggregatorBundle {
    // The measure's own inputs, labelled without the netting set.
    std::vector<LabelledInput> inputs;
    std::unique_ptr<XvaAggregator> aggregator;
};

class XvaAggregatorFactory {
public:
    virtual ~XvaAggregatorFactory() = default;
    virtual std::string_view name() const = 0;
    // `discount_factors`, one per grid date, are the chunk's base-curve
    // factors on its tape, so the measure also depends on the base curve;
    // when empty, the factory's plain factors serve (1 without them).
    virtual AggregatorBundle create_aggregator(const Date& valuation_date, std::span<const Date> grid,
                                               std::span<const Dual> discount_factors) const = 0;
};

// A flat credit spread: hazard rate s / (1 - R).
struct CvaFactory final : XvaAggregatorFactory {
    std::optional<std::vector<double>> discount_factors;
    double credit_spread = 0.0;
    double recovery = 0.0;
    std::size_t n_paths = 0;

    std::string_view name() const override { return "CVA"; }
    AggregatorBundle create_aggregator(const Date& valuation_date, std::span<const Date> grid,
                                       std::span<const Dual> discount_factors) const override;
};

// Survival interpolated log-linearly between the credit curve's nodes.
struct CreditCurveCvaFactory final : XvaAggregatorFactory {
    std::vector<Date> dates;
    std::vector<double> values;
    std::vector<std::string> labels;
    DayCounter day_counter = DayCounter::Actual365;
    std::optional<std::vector<double>> discount_factors;
    double recovery = 0.0;
    std::size_t n_paths = 0;

    std::string_view name() const override { return "CVA"; }
    AggregatorBundle create_aggregator(const Date& valuation_date, std::span<const Date> grid,
                                       std::span<const Dual> discount_factors) const override;
};

struct FvaFactory final : XvaAggregatorFactory {
    std::optional<std::vector<double>> discount_factors;
    double funding_spread = 0.0;
    std::size_t n_paths = 0;

    std::string_view name() const override { return "FVA"; }
    AggregatorBundle create_aggregator(const Date& valuation_date, std::span<const Date> grid,
                                       std::span<const Dual> discount_factors) const override;
};

// Forward funding spreads of a funding curve over the base curve, linear in
// time between their dates, plus the zero rate of a spread curve.
struct FundingCurveFvaFactory final : XvaAggregatorFactory {
    std::vector<Date> dates;
    std::vector<double> spreads;
    std::vector<std::string> labels;
    std::optional<ZeroRateTermStructure<double>> spread_curve;
    std::optional<std::vector<double>> discount_factors;
    std::size_t n_paths = 0;
    DayCounter day_counter = DayCounter::Actual365;

    std::string_view name() const override { return "FVA"; }
    AggregatorBundle create_aggregator(const Date& valuation_date, std::span<const Date> grid,
                                       std::span<const Dual> discount_factors) const override;
};

// The CVA factory of a netting set: the flat spread, or the credit curve of
// the CSA's `credit_index` (NotFound when it was not bootstrapped).
Result<std::unique_ptr<XvaAggregatorFactory>> build_cva_factory(const std::string& netting_set, const CsaTerms& csa,
                                                                const std::vector<double>& base_discount_factors,
                                                                const IndexMap<CreditCurveSnapshot>& credit_curves,
                                                                std::size_t n_paths);

// The FVA factory of a netting set: the flat spread, the spread curve's zero
// rates, the forward spreads of the CSA's `funding_index` curve over the base
// curve, or the last two together.
Result<std::unique_ptr<XvaAggregatorFactory>> build_fva_factory(const std::string& netting_set, const CsaTerms& csa,
                                                                const DiscountTermStructure<double>& base_curve,
                                                                const std::vector<double>& base_discount_factors,
                                                                std::span<const Date> grid,
                                                                const IndexMap<CurveSnapshot>& discount_curves,
                                                                const Date& evaluation_date, std::size_t n_paths);

}  // namespace ravelind
