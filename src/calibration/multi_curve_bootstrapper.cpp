/*
 * Turns curve configurations into discount curves by solving for the pillar factors at which the
 * instruments' residuals vanish, then attaching the derivatives of those factors to quotes.
 * bootstrap_with_snapshots resolves the configurations, sorts them by dependency and passes them
 * one at a time to construct_curve together with the results so far. The Newton solve works
 * through BootstrapObjectiveFunc, whose full evaluation leaves reach and residual terms behind for
 * the bumped columns to reuse at the same base point. The final Jacobian and the bumped columns
 * are then combined by the implicit function theorem, with parents chained back to their own
 * quotes.
 */
#include "calibration/multi_curve_bootstrapper.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include <fmt/format.h>

#include "curves/composite_term_structure.hpp"
#include "curves/discount_term_structure.hpp"
#include "math/lu.hpp"
#include "math/vector_newton.hpp"
#include "utils/float_text.hpp"

namespace ravelind {

namespace {

// Sensitivities at or below this size carry no dependence.
constexpr double negligible = 1e-16;

// The dependency of the solved curve on one constructed curve.
struct CrossCurveDep {
    // n rows of m: solved factor k against parent pillar j.
    std::vector<std::vector<double>> sensitivities;
    // m rows of q: parent pillar j against parent pillar value c.
    std::vector<std::vector<double>> parent_ift;
    // Column c of parent_ift belongs to entry c here, and parent_labels runs in the same order;
    // the assembly appends all three side by side, so their counts must agree.
    std::vector<double> parent_pillar_values;
    std::vector<std::string> parent_labels;
};

// x_j and the applied difference of a Jacobian column: a relative step,
// never more than a quarter of x_j, the down point kept positive.
struct Step {
    double up;
    double down;
};

// At x = 0.99 the step is 1e-6, giving 0.990001 and 0.989999. At x = 1e-6 the quarter limit takes
// over: the step is 2.5e-7, giving 1.25e-6 and 7.5e-7. Callers divide by up - down, not by twice
// the step, because the floor of 1e-8 can shorten the lower side.
Step jacobian_step(double x) {
    const double h = std::min(std::max(std::max(std::abs(x), 1.0) * 1e-6, 1e-8), std::max(0.25 * x, 1e-8));
    return {x + h, std::max(x - h, 1e-8)};
}

}  // namespace

// ---------------------------------------------------------------- the objective

BootstrapObjectiveFunc::BootstrapObjectiveFunc(const CurveConfiguration& configuration,
                                               const BootstrappedCurveMap& built_curves,
                                               const BootstrapDiscountPolicy& policy, const FxStore& fx_store,
                                               const FixingStore* fixings, ColumnEvaluation columns)
    : market_index_(configuration.market_index),
      instruments_(*configuration.calibration_instruments()),
      built_curves_(&built_curves),
      policy_(&policy),
      fx_store_(&fx_store),
      fixings_(fixings),
      reference_date_(configuration.reference_date()),
      interpolator_(configuration.interpolator),
      day_counter_(configuration.day_counter),
      columns_(columns) {
    // Time 0 takes position 0, so the factor of instrument k sits at position k + 1. The j + 1
    // offsets in the Jacobian and in the parent bumps rest on this layout.
    times_.reserve(instruments_.size() + 1);
    times_.push_back(0.0);
    every_instrument_.reserve(instruments_.size());
    for (const CalibrationInstrument& c : instruments_) {
        times_.push_back(year_fraction(day_counter_, reference_date_, c.pillar_date));
        every_instrument_.push_back(every_instrument_.size());
    }
}

// x needs one factor per instrument, in instrument order, since the times were fixed in the
// constructor and are copied as they are. The curve carries plain numbers; derivatives are
// attached only after the solve.
BootstrappedCurve BootstrapObjectiveFunc::create_trial_curve(std::span<const double> x) const {
    BootstrappedCurve curve;
    curve.times = times_;
    curve.discount_factors.reserve(x.size() + 1);
    curve.discount_factors.push_back(1.0);
    curve.discount_factors.insert(curve.discount_factors.end(), x.begin(), x.end());
    curve.market_index = market_index_;
    curve.reference_date = reference_date_;
    curve.interpolator = interpolator_;
    curve.day_counter = day_counter_;
    return curve;
}

// The result holds addresses, so the trial, the replacement and the built curves must outlive it.
// The trial is entered last: under the solved index it wins over a built curve or a replacement.
BootstrapStep BootstrapObjectiveFunc::step(const BootstrappedCurve& trial, const MarketIndex* replaced_index,
                                           const BootstrappedCurve* replacement) const {
    BootstrapStep s;
    s.curves.reserve(built_curves_->size() + 1);
    for (const auto& [index, curve] : *built_curves_) s.curves.emplace(index, &curve);
    if (replaced_index) s.curves[*replaced_index] = replacement;
    s.curves[market_index_] = &trial;
    s.discount_policy = policy_;
    s.fx_store = fx_store_;
    s.fixings = fixings_;
    s.evaluation_date = reference_date_;
    return s;
}

Result<std::vector<double>> BootstrapObjectiveFunc::call(std::span<const double> x) const {
    const BootstrappedCurve trial = create_trial_curve(x);
    const BootstrapStep s = step(trial, nullptr, nullptr);
    // This mode records neither reach nor terms, so instruments_moved_by keeps answering with the
    // full list.
    if (columns_ == ColumnEvaluation::EveryInstrument) return BootstrapStepEvaluation(s).residual(instruments_);
    std::vector<CurveRead> reads;
    // Cleared before the evaluation and set again only after it succeeds. A failed call thus
    // leaves no base point that call_moved could match against half-written terms.
    terms_at_.clear();
    auto residuals = BootstrapStepEvaluation(s).residual(instruments_, reach_ ? nullptr : &reads, &terms_);
    if (!residuals) return residuals;
    // Reach is recorded once and kept for later x: it describes which curve positions are read,
    // not the factors found there. The mutable caches are written from a const method, so one
    // objective must not be shared by concurrent calls.
    if (!reach_) reach_.emplace(reads, s);
    terms_at_.assign(x.begin(), x.end());
    return residuals;
}

Result<std::span<const std::size_t>> BootstrapObjectiveFunc::call_moved(
    std::span<const double> base, std::span<const double> point, const MarketIndex& index, std::size_t position,
    std::span<double> out, const MarketIndex* replaced_index, const BootstrappedCurve* replacement) const {
    if (columns_ == ColumnEvaluation::EveryInstrument) {
        RV_CHECK(call_chosen(point, every_instrument_, out, replaced_index, replacement));
        return std::span<const std::size_t>(every_instrument_);
    }
    // The kept terms are good only for exactly the x they were computed at, so the comparison has
    // no tolerance. In a Jacobian sweep at most the first column pays for this full call, and the
    // later ones share its terms.
    if (!reach_ || !std::ranges::equal(terms_at_, base)) RV_CHECK(call(base));
    const std::span<const ReachedInstrument> reached = reach_->terms_of(index, position);
    // With nothing reached, out is left as it was. Callers must read only the positions returned,
    // because the others may hold values from an earlier column.
    if (reached.empty()) return std::span<const std::size_t>();
    const BootstrappedCurve trial = create_trial_curve(point);
    const BootstrapStep s = step(trial, replaced_index, replacement);
    RV_CHECK(BootstrapStepEvaluation(s).residual(instruments_, reached, terms_, out));
    return reach_->of(index, position);
}

// Evaluates the chosen instruments from scratch, without using or changing the kept terms, so it
// needs no earlier call.
Result<void> BootstrapObjectiveFunc::call_chosen(std::span<const double> x, std::span<const std::size_t> chosen,
                                                 std::span<double> out, const MarketIndex* replaced_index,
                                                 const BootstrappedCurve* replacement) const {
    const BootstrappedCurve trial = create_trial_curve(x);
    const BootstrapStep s = step(trial, replaced_index, replacement);
    return BootstrapStepEvaluation(s).residual(instruments_, chosen, out);
}

std::span<const std::size_t> BootstrapObjectiveFunc::instruments_moved_by(const MarketIndex& index,
                                                                          std::size_t position) const {
    // Without recorded reach no instrument can be ruled out. Once reach exists the span points
    // into it, so it stays usable only as long as this objective.
    if (!reach_) return every_instrument_;
    return reach_->of(index, position);
}

std::span<const std::size_t> BootstrapObjectiveFunc::every_instrument() const { return every_instrument_; }

Result<JacobianRows> BootstrapObjectiveFunc::jacobian(std::span<const double> x) const {
    const std::size_t n = x.size();
    // Row k is the instrument and column j the pillar. The matrix starts at zero because the loop
    // writes only the entries a pillar can move.
    JacobianRows rows(n, std::vector<double>(n, 0.0));
    std::vector<double> point(x.begin(), x.end()), up(instruments_.size()), down(instruments_.size());
    for (std::size_t j = 0; j < n; ++j) {
        // An instrument the pillar cannot reach gives R+ - R- = 0 exactly.
        const Step h = jacobian_step(x[j]);
        // One coordinate is moved at a time while x stays the untouched base; the restore below
        // keeps this pillar's bump out of the next column.
        point[j] = h.up;
        RV_CHECK(call_moved(x, point, market_index_, j + 1, up));
        point[j] = h.down;
        // Both sides ask for the same index and position, so they write the same instruments, and
        // the list from the down side serves for up as well.
        const std::span<const std::size_t> moved = RV_TRY(call_moved(x, point, market_index_, j + 1, down));
        point[j] = x[j];
        // The distance really travelled, which the floor can make shorter than two steps: x = 1e-8
        // gives up = 2e-8 and down = 1e-8, so the divisor is 1e-8 and not 2e-8.
        const double applied = h.up - h.down;
        for (std::size_t k : moved) rows[k][j] = (up[k] - down[k]) / applied;
    }
    return rows;
}

// One number per instrument is enough because each residual is differentiated by its own quote
// alone; as a matrix this would be diagonal.
Result<std::vector<double>> BootstrapObjectiveFunc::quote_sensitivities(std::span<const double> x) const {
    const BootstrappedCurve trial = create_trial_curve(x);
    const BootstrapStep s = step(trial, nullptr, nullptr);
    const BootstrapStepEvaluation evaluation(s);
    std::vector<double> out;
    out.reserve(instruments_.size());
    for (const CalibrationInstrument& c : instruments_) out.push_back(RV_TRY(evaluation.sensitivity(c)));
    return out;
}

// ---------------------------------------------------------------- one curve

MultiCurveBootstrapper MultiCurveBootstrapper::with_market_stores(FxStore fx_store, FixingStore fixings) && {
    // Callable only on a temporary or a moved-from-here bootstrapper, so the stores and
    // configurations are moved, not copied. Until this is called there is no fixing store and the
    // objective receives a null pointer for it.
    fx_store_ = std::move(fx_store);
    fixings_ = std::move(fixings);
    return std::move(*this);
}

MultiCurveBootstrapper MultiCurveBootstrapper::with_column_evaluation(ColumnEvaluation columns) && {
    columns_ = columns;
    return std::move(*this);
}

// At the solution R(x, v) = 0, so a change in an input v moves the factors by dx/dv = -J^-1 dR/dv.
// The method solves for x, takes dR/dv for own quotes, parent pillars and stored FX rates in turn,
// and solves each column against the same J.
Result<BootstrappedCurve> MultiCurveBootstrapper::bootstrap_next_curve(const MarketIndex& index,
                                                                       const CurveConfiguration& configuration,
                                                                       const BootstrappedCurveMap& built) const {
    // The empty date marks a configuration that was not resolved. It is tested before the
    // objective is built, since that constructor dereferences the instruments and measures times
    // from this date.
    if (configuration.reference_date().is_empty())
        return Unexpected(RVError::value_not_set(fmt::format("Curve {} configuration not resolved", index)));
    if (!configuration.calibration_instruments())
        return Unexpected(
            RVError::value_not_set(fmt::format("Calibration instruments of curve {} not constructed.", index)));
    // The objective keeps a view of the instruments and the addresses of the built curves, policy
    // and stores, all of which have to stay in place until the method returns.
    const BootstrapObjectiveFunc objective(configuration, built, discount_policy_, fx_store_,
                                           fixings_ ? &*fixings_ : nullptr, columns_);
    const auto instruments = objective.instruments();
    const std::size_t n = instruments.size();

    // A quote that cannot be repriced (a NaN level or fixing) would leave the
    // solver nothing to improve: name it before solving.
    const std::vector<double> start(n, 0.99);
    {
        const std::vector<double> residuals = RV_TRY(objective.call(start));
        for (std::size_t k = 0; k < n; ++k)
            if (!std::isfinite(residuals[k]))
                return Unexpected(RVError::solver(fmt::format("Residual of calibration instrument '{}' for curve {} is not finite",
                                                              instruments[k].pillar_label(), index)));
    }
    const VectorNewton newton;
    auto solved = RV_TRY(newton.solve(objective, start));
    const std::vector<double>& x = solved.solution;
    // Running out of iterations is accepted when the value still met the tolerance. The negated
    // comparison also rejects a NaN value, which a plain value >= tolerance test would let
    // through.
    if (solved.max_iter_reached && !(solved.value < newton.tolerance)) {
        const std::vector<double> residuals = RV_TRY(objective.call(x));
        std::size_t worst = 0;
        for (std::size_t k = 1; k < n; ++k)
            if (!(std::abs(residuals[k]) <= std::abs(residuals[worst]))) worst = k;
        return Unexpected(RVError::solver(fmt::format("Curve {} did not converge in {} iterations: residual {} of '{}'",
                                                      index, newton.max_steps, plain_double_text(residuals[worst]),
                                                      instruments[worst].pillar_label())));
    }
    const JacobianRows& jacobian = *solved.jacobian;
    // One factorisation serves every quote and parent column; a singular
    // final Jacobian leaves the columns at zero.
    const std::optional<LuFactorization> lu = LuFactorization::factor(jacobian);

    // Own quotes: column i of Q solves J y = s_i e_i.
    const std::vector<double> s = RV_TRY(objective.quote_sensitivities(x));
    // Entry q[k][i] is the change of factor k per unit of quote i. It stays zero if the Jacobian
    // could not be factorised, so the curve is still returned, without sensitivities.
    std::vector<std::vector<double>> q(n, std::vector<double>(n, 0.0));
    if (lu) {
        std::vector<double> rhs(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            // The right-hand side has a single nonzero entry, reset after the solve so that it can
            // be reused. With one instrument, J = 4 and s = 1 give y = 0.25 and q = -0.25: a quote
            // rise of 0.01 lowers the factor by 0.0025.
            rhs[i] = s[i];
            const std::vector<double> y = lu->solve(rhs);
            rhs[i] = 0.0;
            for (std::size_t k = 0; k < n; ++k) q[k][i] = -y[k];
        }
    }

    // Constructed curves: bump each pillar both ways and chain through its own rows.
    std::vector<CrossCurveDep> dependencies;
    // Every built curve is visited, related or not; those that move no factor are dropped below.
    // The visiting order is that of an unordered map, so parent blocks should be identified by
    // label and not by place.
    for (const auto& [parent_index, parent] : built) {
        // A curve without a source is bumped through its own discount factors and needs its stored
        // rows to get back to quotes. One with a source is bumped through its pillar values
        // directly.
        const bool interpolated = !parent.source;
        std::vector<double> pillars;
        CrossCurveDep dep;
        if (interpolated) {
            if (!parent.ift_sensitivities) continue;
            // The leading factor, 1 at the reference date, is not an unknown and is left out.
            // Hence pillars[j] is discount_factors[j + 1].
            pillars.assign(parent.discount_factors.begin() + 1, parent.discount_factors.end());
            dep.parent_ift = *parent.ift_sensitivities;
        } else {
            const std::vector<Dual>& values = RV_TRY(parent.values()).get();
            for (const Dual& v : values) pillars.push_back(v.value());
            dep.parent_ift.assign(pillars.size(), std::vector<double>(pillars.size(), 0.0));
            // These pillars are already the inputs that sensitivities are reported against, so
            // chaining through the identity leaves them unchanged.
            for (std::size_t j = 0; j < pillars.size(); ++j) dep.parent_ift[j][j] = 1.0;
        }
        const std::size_t m = pillars.size();
        dep.sensitivities.assign(n, std::vector<double>(m, 0.0));
        bool any = false;
        std::vector<double> column(n), up(n), down(n);
        for (std::size_t j = 0; j < m; ++j) {
            // Instruments that read no date the pillar moves leave the column at zero.
            const std::size_t position = interpolated ? j + 1 : j;
            if (objective.instruments_moved_by(parent_index, position).empty()) continue;
            const double h = std::max(std::abs(pillars[j]) * 1e-6, 1e-10);
            std::span<const std::size_t> moved;
            // Bumps a private copy, because the built curves are shared and read only, and returns
            // the shift actually applied. The solved factors stay at x: this is the partial
            // derivative of the residuals, and the reaction of x enters later through the linear
            // solve.
            const auto bumped = [&](double shift, std::vector<double>& out) -> Result<double> {
                BootstrappedCurve copy = parent;
                double applied = shift;
                if (interpolated) {
                    double& factor = copy.discount_factors[j + 1];
                    const double old = factor;
                    // The floor keeps the factor positive. If it takes effect the move is smaller
                    // than asked for, which is why the shift is measured again from the stored
                    // numbers.
                    factor = std::max(old + shift, 1e-10);
                    applied = factor - old;
                } else {
                    RV_CHECK(copy.bump_pillar(j, shift));
                }
                moved = RV_TRY(objective.call_moved(x, x, parent_index, position, out, &parent_index, &copy));
                return applied;
            };
            const double up_shift = RV_TRY(bumped(h, up));
            const double down_shift = RV_TRY(bumped(-h, down));
            // Only moved instruments are written below, so entries left from the previous pillar
            // must be cleared or they would enter this solve.
            std::fill(column.begin(), column.end(), 0.0);
            // down_shift is negative, so the difference spans both sides. A factor of 0.95 is
            // bumped by 9.5e-7 each way and the divisor is 1.9e-6.
            for (std::size_t k : moved) column[k] = (up[k] - down[k]) / (up_shift - down_shift);
            if (!lu) continue;
            const std::vector<double> y = lu->solve(column);
            for (std::size_t k = 0; k < n; ++k)
                if (std::abs(y[k]) > negligible) {
                    dep.sensitivities[k][j] = -y[k];
                    any = true;
                }
        }
        // A parent that moves no factor adds no pillar values, which keeps columns of zeros out of
        // the result and of every curve later built on it.
        if (!any) continue;
        if (parent.pillar_values)
            for (const Dual& v : *parent.pillar_values) dep.parent_pillar_values.push_back(v.value());
        // Without labels each value gets an empty one, so labels and values keep equal counts.
        dep.parent_labels = parent.pillar_labels.value_or(std::vector<std::string>(dep.parent_pillar_values.size()));
        dependencies.push_back(std::move(dep));
    }
    // The stored FX rates the residuals read (FX forwards against the spot):
    // each moves the solved factors like a parent's quote, so it joins the
    // pillar values under its store label and a pricer's sweep adds it to its
    // own FX risk. Bumped in a copy of the store, the instruments built again
    // at that spot, the residuals taken at the solved factors.
    if (configuration.reads_fx_spot()) {
        // Sorted by currency pair so that the order of the FX columns does not depend on how the
        // store lists its records.
        std::vector<FxRateRecord> rates = fx_store_.records();
        std::sort(rates.begin(), rates.end(), [](const FxRateRecord& a, const FxRateRecord& b) {
            return std::pair(as_str(a.base), as_str(a.quote)) < std::pair(as_str(b.base), as_str(b.quote));
        });
        for (const FxRateRecord& rate : rates) {
            const double h = std::max(std::abs(rate.rate) * 1e-6, 1e-10);
            // The bumped store and the rebuilt configuration are locals that the new objective
            // refers to, so both must live until its call has returned. Every instrument is
            // evaluated because reach is recorded by curve position, and an FX rate has none.
            const auto bumped = [&](double shift) -> Result<std::vector<double>> {
                FxStore store = fx_store_;
                RV_CHECK(store.add_fx_rate(rate.base, rate.quote, Dual(rate.rate + shift)));
                const CurveConfiguration at_spot = RV_TRY(configuration.at_fx_spot(resolution_fx_spot(index, store)));
                const BootstrapObjectiveFunc moved(at_spot, built, discount_policy_, store,
                                                   fixings_ ? &*fixings_ : nullptr, ColumnEvaluation::EveryInstrument);
                return moved.call(x);
            };
            const std::vector<double> up = RV_TRY(bumped(h));
            const std::vector<double> down = RV_TRY(bumped(-h));
            std::vector<double> column(n);
            // No floor applies here, so the full 2h is the distance: a rate of 1.10 is moved by
            // 1.1e-6 each way and divided by 2.2e-6.
            for (std::size_t k = 0; k < n; ++k) column[k] = (up[k] - down[k]) / (2 * h);
            // An exact comparison suffices: residuals that do not read this rate come out
            // identical on both sides, and their difference is exactly zero.
            if (!lu || std::all_of(column.begin(), column.end(), [](double c) { return c == 0.0; })) continue;
            CrossCurveDep dep;
            dep.sensitivities.assign(n, std::vector<double>(1, 0.0));
            bool any = false;
            const std::vector<double> y = lu->solve(column);
            for (std::size_t k = 0; k < n; ++k)
                if (std::abs(y[k]) > negligible) {
                    dep.sensitivities[k][0] = -y[k];
                    any = true;
                }
            if (!any) continue;
            // The rate is its own input, so a one by one identity lets the assembly treat it like
            // a parent with a single pillar.
            dep.parent_ift = {{1.0}};
            dep.parent_pillar_values = {rate.rate};
            dep.parent_labels = {fmt::format("{}/{}", as_str(rate.base), as_str(rate.quote))};
            dependencies.push_back(std::move(dep));
        }
    }
    // Floating coupons keep the rate of their last evaluation: the bumped
    // columns above must not be it.
    RV_CHECK(objective.call(x));

    // Assembly: own quotes first, then each parent's pillar values.
    BootstrappedCurve curve = objective.create_trial_curve(x);
    // Values, labels and the columns of each row are filled in one order: own quotes by pillar,
    // then each dependency in turn. Changing the order in one place means changing it in all
    // three, or sensitivities end up under the wrong label.
    std::vector<Dual> values;
    std::vector<std::string> labels = configuration.pillar_labels();
    for (const CalibrationInstrument& c : instruments) values.emplace_back(c.value);
    for (const CrossCurveDep& dep : dependencies) {
        for (double v : dep.parent_pillar_values) values.emplace_back(v);
        labels.insert(labels.end(), dep.parent_labels.begin(), dep.parent_labels.end());
    }
    std::vector<std::vector<double>> rows(n);
    for (std::size_t k = 0; k < n; ++k) {
        rows[k].reserve(values.size());
        rows[k] = q[k];
        for (const CrossCurveDep& dep : dependencies) {
            const std::size_t parent_values = dep.parent_ift.empty() ? 0 : dep.parent_ift.front().size();
            for (std::size_t c = 0; c < parent_values; ++c) {
                double total = 0.0;
                // Chain rule over the parent's pillars: the factor's move per pillar times the
                // pillar's move per parent value. Sensitivities 0.5 and 0.2 with parent entries
                // -0.9 and -1.8 give -0.45 - 0.36 = -0.81.
                for (std::size_t j = 0; j < dep.sensitivities[k].size(); ++j)
                    total += dep.sensitivities[k][j] * dep.parent_ift[j][c];
                rows[k].push_back(total);
            }
        }
    }
    std::vector<Dual> factors;
    factors.reserve(n + 1);
    // The factor at the reference date is a constant with no row, which makes n + 1 factors to
    // match the n + 1 dates in construct_curve.
    factors.emplace_back(1.0);
    // Uses the rows and values together, so it has to run before both are moved into the curve
    // below.
    for (std::size_t k = 0; k < n; ++k) factors.push_back(detail::reexpressed_factor(x[k], rows[k], values));
    curve.pillar_values = std::move(values);
    curve.dual_discount_factors = std::move(factors);
    return std::move(curve).with_pillar_labels(std::move(labels)).with_ift_sensitivities(std::move(rows));
}

// ---------------------------------------------------------------- construction

Result<ConstructedCurve> MultiCurveBootstrapper::construct_curve(const CurveConfiguration& configuration,
                                                                 const CurveElementMap& elements,
                                                                 const BootstrappedCurveMap& curves) const {
    // Three ways to a curve, tried in order: a quoted curve builds itself, a configuration with
    // both component indices is composed from finished curves, and anything else is bootstrapped.
    // The maps are only read; storing the result is left to the caller.
    const MarketIndex& index = configuration.market_index;
    if (const auto& quoted = configuration.quoted_curve()) {
        auto [element, curve] = RV_TRY(quoted->construct(configuration));
        return ConstructedCurve{index, DiscountCurveElement(index, std::move(element)), std::move(curve)};
    }
    if (configuration.base_index && configuration.spread_index) {
        const MarketIndex& base_index = *configuration.base_index;
        const MarketIndex& spread_index = *configuration.spread_index;
        // The composite owns its components, so it gets clones and the finished elements stay
        // usable on their own. A component that was not constructed earlier is an error.
        const auto copy_element = [&](const MarketIndex& component) -> Result<std::unique_ptr<ADCurveElement>> {
            const auto it = elements.find(component);
            if (it == elements.end())
                return Unexpected(RVError::not_found(fmt::format("Composite component {}", component)));
            return it->second.curve()->clone_curve();
        };
        std::unique_ptr<ADCurveElement> base = RV_TRY(copy_element(base_index));
        std::unique_ptr<ADCurveElement> spread = RV_TRY(copy_element(spread_index));
        // Multiplying two factors at one time is meaningful only if both curves measure that time
        // from the same date by the same convention.
        if (base->reference_date() != spread->reference_date() || base->day_counter() != spread->day_counter())
            return Unexpected(
                RVError::invalid_value("Composite curves require matching reference dates and day counters"));
        const auto find_curve = [&](const MarketIndex& component) -> Result<const BootstrappedCurve*> {
            const auto it = curves.find(component);
            if (it == curves.end())
                return Unexpected(RVError::not_found(fmt::format("Composite component {}", component)));
            return &it->second;
        };
        const BootstrappedCurve* base_curve = RV_TRY(find_curve(base_index));
        const BootstrappedCurve* spread_curve = RV_TRY(find_curve(spread_index));
        // The snapshot takes base before spread, while the term structure below takes spread
        // before base; the two argument orders must not be aligned by mistake.
        BootstrappedCurve curve = RV_TRY(BootstrappedCurve::from_components(index, *base_curve, *spread_curve));
        using Composite = CompositeTermStructure<Dual, std::unique_ptr<ADCurveElement>>;
        auto composite = std::make_unique<Composite>(Composite::from_curves(std::move(spread), std::move(base)));
        return ConstructedCurve{index, DiscountCurveElement(index, std::move(composite)), std::move(curve)};
    }
    BootstrappedCurve curve = RV_TRY(bootstrap_next_curve(index, configuration, curves));
    // The reference date comes first and the pillars follow in instrument order, matching the
    // leading 1 and the solved factors one for one. The instruments can be dereferenced here
    // because the bootstrap above fails when they are absent.
    std::vector<Date> dates{configuration.reference_date()};
    for (const CalibrationInstrument& c : *configuration.calibration_instruments()) dates.push_back(c.pillar_date);
    // The dual factors are copied and not moved, since the curve is returned next to the element
    // and still needs them.
    auto term = RV_TRY(DiscountTermStructure<Dual>::make(std::move(dates), *curve.dual_discount_factors,
                                                         configuration.day_counter, configuration.interpolator,
                                                         configuration.enable_extrapolation));
    if (!curve.pillar_values) return Unexpected(RVError::invalid_value("Pillar values not set"));
    term = RV_TRY(std::move(term).with_pillar_values(*curve.pillar_values));
    term = RV_TRY(std::move(term).with_pillar_labels(curve.pillar_labels ? *curve.pillar_labels
                                                                         : configuration.pillar_labels()));
    if (curve.ift_sensitivities) term = std::move(term).with_ift_sensitivities(*curve.ift_sensitivities);
    auto element = std::make_unique<DiscountTermStructure<Dual>>(std::move(term));
    return ConstructedCurve{index, DiscountCurveElement(index, std::move(element)), std::move(curve)};
}

Result<std::pair<CurveElementMap, BootstrappedCurveMap>> MultiCurveBootstrapper::bootstrap_with_snapshots(
    const QuoteStore& quotes, Level level) const {
    std::unordered_map<MarketIndex, CurveConfiguration> resolved;
    for (const CurveConfiguration& configuration : configurations_) {
        // Resolution writes into the configuration, so it is done on a copy; the stored ones stay
        // unresolved and the method can be run again with other quotes or another level.
        CurveConfiguration copy = configuration;
        RV_CHECK(copy.resolve(quotes, level, resolution_fx_spot(copy.market_index, fx_store_)));
        // Copied out before the configuration is moved into the map, because the key and the error
        // text are still needed afterwards. A second configuration for the same index stops the
        // run and does not replace the first.
        const MarketIndex index = copy.market_index;
        if (!resolved.emplace(index, std::move(copy)).second)
            return Unexpected(RVError::invalid_value(fmt::format("Duplicate curve configuration for {}", index)));
    }
    const std::vector<MarketIndex> order = RV_TRY(dependency_order(resolved, discount_policy_));
    CurveElementMap elements;
    BootstrappedCurveMap curves;
    for (const MarketIndex& index : order) {
        // Because of the order, each needed curve is already in both maps. The result is stored
        // right after construction so that the next index can see it; the first error ends the run
        // and no partial maps are returned.
        ConstructedCurve built = RV_TRY(construct_curve(resolved.at(index), elements, curves));
        curves.insert_or_assign(index, std::move(built.curve));
        elements.insert_or_assign(index, std::move(built.element));
    }
    return std::pair{std::move(elements), std::move(curves)};
}

// ---------------------------------------------------------------- dependency order

Result<std::vector<MarketIndex>> dependency_order(const std::unordered_map<MarketIndex, CurveConfiguration>& resolved,
                                                  const BootstrapDiscountPolicy& policy) {
    std::unordered_map<MarketIndex, std::unordered_set<MarketIndex>> depends_on;
    for (const auto& [index, configuration] : resolved) {
        std::unordered_set<MarketIndex> d = RV_TRY(configuration.dependencies(policy));
        // A curve lists itself among its dependencies. Left in, that entry would keep its count
        // from reaching zero and would be reported as a cycle.
        d.erase(index);
        for (const MarketIndex& needed : d)
            if (!resolved.contains(needed))
                return Unexpected(RVError::not_found(fmt::format(
                    "Curve {} requires {} for discounting but no curve configuration was provided for it. Add market "
                    "data (pillars) and configuration for {}.",
                    index, needed, needed)));
        depends_on.emplace(index, std::move(d));
    }
    // in_degree counts the parents a curve still waits for, and dependents holds the reverse
    // links, so finishing one curve touches only those that need it.
    std::unordered_map<MarketIndex, std::size_t> in_degree;
    std::unordered_map<MarketIndex, std::vector<MarketIndex>> dependents;
    for (const auto& [index, d] : depends_on) {
        in_degree[index] = d.size();
        for (const MarketIndex& parent : d) dependents[parent].push_back(index);
    }
    std::deque<MarketIndex> ready;
    for (const auto& [index, degree] : in_degree)
        if (degree == 0) ready.push_back(index);
    std::vector<MarketIndex> order;
    order.reserve(resolved.size());
    while (!ready.empty()) {
        MarketIndex next = std::move(ready.front());
        ready.pop_front();
        if (const auto it = dependents.find(next); it != dependents.end())
            for (const MarketIndex& child : it->second) {
                // Suppose A needs nothing, B needs A, and C needs A and B: the counts start at 0,
                // 1 and 2. Taking A leaves B at 0 and C at 1, taking B leaves C at 0, and the
                // order is A, B, C. A curve is queued only on the step that brings it to zero, so
                // it enters once.
                std::size_t& degree = in_degree[child];
                if (degree > 0 && --degree == 0) ready.push_back(child);
            }
        order.push_back(std::move(next));
    }
    // Curves in a cycle wait for one another and are not queued, nor is anything that depends on
    // them, so a short result reveals the cycle. Missing parents were already refused above and
    // cannot be the cause.
    if (order.size() < resolved.size())
        return Unexpected(RVError::invalid_value("Circular dependency detected among curve specifications"));
    return order;
}

}  // namespace ravelind
