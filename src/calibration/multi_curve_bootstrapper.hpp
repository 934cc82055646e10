#pragma once
// Curve construction from configurations: quoted curves, composites and the
// Newton bootstrap of pillar discount factors with their implicit-function
// sensitivities to every quote, in dependency order.

#include <cstdint>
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

// Which instruments a bumped column (a Jacobian column, a parent pillar)
// evaluates: those the bump can reach, or every one, as before reach was
// recorded (kept to compare the two; both give the same numbers).
enum class ColumnEvaluation : std::uint8_t { Reachable, EveryInstrument };

// The residuals of one curve's instruments as a function of its pillar
// discount factors, against the curves already built.
class BootstrapObjectiveFunc {
public:
    BootstrapObjectiveFunc(const CurveConfiguration& configuration, const BootstrappedCurveMap& built_curves,
                           const BootstrapDiscountPolicy& policy, const FxStore& fx_store, const FixingStore* fixings,
                           ColumnEvaluation columns = ColumnEvaluation::Reachable);
    // The objective keeps the policy by address: a temporary would die first.
    BootstrapObjectiveFunc(const CurveConfiguration& configuration, const BootstrappedCurveMap& built_curves,
                           const BootstrapDiscountPolicy&& policy, const FxStore& fx_store,
                           const FixingStore* fixings, ColumnEvaluation columns = ColumnEvaluation::Reachable) = delete;

    // 1 at time 0, then x at the pillar times.
    BootstrappedCurve create_trial_curve(std::span<const double> x) const;
    // The first call records which curve dates each instrument reads; each
    // call keeps the terms of every residual for the bumped columns at its x.
    Result<std::vector<double>> call(std::span<const double> x) const;
    // Central differences, column by column, the down point kept positive;
    // a column evaluates only the instruments its pillar can move, the other
    // entries are exactly the zero a full evaluation would give.
    Result<JacobianRows> jacobian(std::span<const double> x) const;
    // A bumped column: the residuals at `point`, which differs from `base`
    // only where position p of the curve under `index` moves it (the solved
    // curve is under the objective's index), or at `base` with that curve
    // replaced by a bumped copy. Only the instruments the position can move
    // are evaluated, each recomputing only its terms that read a moved date
    // and keeping the others from the call at `base` (made first when it was
    // not the last). Returns the instruments written to `out` (ascending).
    Result<std::span<const std::size_t>> call_moved(std::span<const double> base, std::span<const double> point,
                                                    const MarketIndex& index, std::size_t position,
                                                    std::span<double> out, const MarketIndex* replaced_index = nullptr,
                                                    const BootstrappedCurve* replacement = nullptr) const;
    // The residuals at x of the chosen instruments only, written at their
    // positions of `out`, with one built curve replaced when one is given;
    // for an input whose reach is not known, with every instrument.
    Result<void> call_chosen(std::span<const double> x, std::span<const std::size_t> chosen, std::span<double> out,
                             const MarketIndex* replaced_index = nullptr,
                             const BootstrappedCurve* replacement = nullptr) const;
    // The instruments (ascending) that position p of the curve under `index`
    // can move (positions as `BootstrappedCurve::positions_read` counts
    // them; the solved curve is under the objective's index). Every
    // instrument before the first call, or when columns are evaluated in full.
    std::span<const std::size_t> instruments_moved_by(const MarketIndex& index, std::size_t position) const;
    std::span<const std::size_t> every_instrument() const;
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
    ColumnEvaluation columns_;
    std::vector<std::size_t> every_instrument_;
    mutable std::optional<BootstrapReach> reach_;
    // The terms of every residual of the last call, and its x (empty when none is kept).
    mutable std::vector<std::vector<double>> terms_;
    mutable std::vector<double> terms_at_;
};

class MultiCurveBootstrapper {
public:
    MultiCurveBootstrapper(std::vector<CurveConfiguration> configurations, BootstrapDiscountPolicy discount_policy)
        : configurations_(std::move(configurations)), discount_policy_(std::move(discount_policy)) {}

    MultiCurveBootstrapper with_market_stores(FxStore fx_store, FixingStore fixings) &&;
    // Bumped columns evaluate every instrument (to compare with the reachable ones).
    MultiCurveBootstrapper with_column_evaluation(ColumnEvaluation columns) &&;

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
    ColumnEvaluation columns_ = ColumnEvaluation::Reachable;
};

// Every configured index after every index it depends on (Kahn's algorithm);
// the order among curves ready together follows the map.
Result<std::vector<MarketIndex>> dependency_order(const std::unordered_map<MarketIndex, CurveConfiguration>& resolved,
                                                  const BootstrapDiscountPolicy& policy);

}  // namespace ravelind
