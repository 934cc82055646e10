#pragma once
// Curve construction from configurations: quoted curves, composites and the
// Newton bootstrap of pillar discount factors with their implicit-function
// sensitivities to every quote, in dependency order.

#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calibration/bootstrap_discount_policy.hpp"
#include "calibration/bootstrap_step.hpp"
#include "calibration/bootstrapped_curve.hpp"
#include "calibration/curve_configuration.hpp"
#include "curves/curve_element.hpp"
#include "math/optimizer_solution.hpp"
#include "quotes/fixing_store.hpp"
#include "quotes/fx_store.hpp"
#include "quotes/quote_store.hpp"
#include "utils/error.hpp"

namespace ravelind {

using CurveElementMap = std::unordered_map<MarketIndex, DiscountCurveElement>;
using BootstrappedCurveMap = std::unordered_map<MarketIndex, BootstrappedCurve>;

struct ConstructedCurve {
    MarketIndex market_index;
    DiscountCurveElement element;
    BootstrappedCurve curve;
};

// The residuals of one curve's instruments as a function of its pillar
// discount factors, against the curves already built.
class BootstrapObjectiveFunc {
public:
    BootstrapObjectiveFunc(const CurveConfiguration& configuration, const BootstrappedCurveMap& built_curves,
                           const BootstrapDiscountPolicy& policy, const FxStore& fx_store, const FixingStore* fixings);

    // 1 at time 0, then x at the pillar times.
    BootstrappedCurve create_trial_curve(std::span<const double> x) const;
    Result<std::vector<double>> call(std::span<const double> x) const;
    // Central differences, column by column, the down point kept positive.
    Result<JacobianRows> jacobian(std::span<const double> x) const;
    // The residuals at x with one built curve replaced.
    Result<std::vector<double>> call_with(std::span<const double> x, const MarketIndex& replaced_index,
                                          const BootstrappedCurve& replacement) const;
    // The derivatives of the residuals with respect to the quotes at x.
    Result<std::vector<double>> quote_sensitivities(std::span<const double> x) const;

    const std::vector<double>& times() const { return times_; }
    std::span<const CalibrationInstrument> instruments() const { return instruments_; }

private:
    BootstrapStep step(const BootstrappedCurve& trial, const MarketIndex* replaced_index,
                       const BootstrappedCurve* replacement) const;

    std::vector<double> times_;
    MarketIndex market_index_;
    std::span<const CalibrationInstrument> instruments_;
    const BootstrappedCurveMap* built_curves_;
    const BootstrapDiscountPolicy* policy_;
    const FxStore* fx_store_;
    const FixingStore* fixings_;
    Date reference_date_;
    Interpolator interpolator_;
    DayCounter day_counter_;
};

class MultiCurveBootstrapper {
public:
    MultiCurveBootstrapper(std::vector<CurveConfiguration> configurations, BootstrapDiscountPolicy discount_policy)
        : configurations_(std::move(configurations)), discount_policy_(std::move(discount_policy)) {}

    MultiCurveBootstrapper with_market_stores(FxStore fx_store, FixingStore fixings) &&;

    // Every configuration resolved against the store, then constructed in
    // dependency order, each seeing every curve built before it.
    Result<std::pair<CurveElementMap, BootstrappedCurveMap>> bootstrap_with_snapshots(const QuoteStore& quotes,
                                                                                      Level level) const;
    // One resolved configuration, against the curves already constructed (only read).
    Result<ConstructedCurve> construct_curve(const CurveConfiguration& configuration, const CurveElementMap& elements,
                                             const BootstrappedCurveMap& curves) const;
    // The Newton solve of one curve and its sensitivities to its quotes and
    // to the pillar values of every curve in `built`.
    Result<BootstrappedCurve> bootstrap_next_curve(const MarketIndex& index, const CurveConfiguration& configuration,
                                                   const BootstrappedCurveMap& built) const;

    const BootstrapDiscountPolicy& discount_policy() const { return discount_policy_; }

private:
    std::vector<CurveConfiguration> configurations_;
    BootstrapDiscountPolicy discount_policy_;
    FxStore fx_store_;
    std::optional<FixingStore> fixings_;
};

// Every configured index after every index it depends on (Kahn's algorithm);
// the order among curves ready together follows the map.
Result<std::vector<MarketIndex>> dependency_order(const std::unordered_map<MarketIndex, CurveConfiguration>& resolved,
                                                  const BootstrapDiscountPolicy& policy);

}  // namespace ravelind
