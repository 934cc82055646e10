#pragma once
// Callable stepped-coupon bonds by backward induction of the bond's value as
// a function of the Hull-White state on a uniform grid: each step back is a
// convolution with the Gaussian transition density done in Fourier space,
// the mean reversion read at the decayed state, the drift fitted in closed
// form to the curve's discount factors at the grid times. A bond without
// calls is discounted plainly.
//
// Everything but the spread (the grid, the drift, each step's discounts and
// Gaussian factors, the transform's twiddles) is built once per valuation,
// so a spread search repeats only the induction. The differentiable
// valuation runs on plain numbers and records one tape node, whose partials
// come from the reverse sweep of the induction written out here.
//
// A transform rounds every value it returns by about 2.2e-16 of the largest
// value it is given, and where a step's spread is not resolved by the
// nodes the Gaussian weight left at the grid's highest frequency couples
// every node to the largest one as well. Over a long stretch without a call
// the node values grow like exp(B·|x|) towards the grid's deep negative
// rates, so a wide grid lets both swamp the value at the state 0. Where the
// values may grow beyond 1e4 the half-width is bounded (`FourierWidth`), and
// a valuation whose largest node value still ends too far above its value
// is refused.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ad/dual.hpp"
#include "curves/interest_rates_term_structure.hpp"
#include "math/fft.hpp"
#include "pricers/fixedincome/bond_events.hpp"
#include "pricers/fixedincome/bond_pricer.hpp"
#include "pricers/fixedincome/callable_bond.hpp"
#include "utils/recycling_allocator.hpp"

namespace ravelind {

// The most nodes (steps × points) a Fourier grid may have: the largest grid
// accepted stays within 1 GB with its sensitivities.
inline constexpr std::uint64_t fourier_node_bound = 10'000'000;

template <class T>
struct FourierBondModel {
    std::optional<CallableBondModel<T>> callable;
    FourierGridConfiguration fourier_grid;
};

// The node function y on the uniform grid from x_min with spacing dx, read
// linearly at x and held flat beyond its ends.
double interpolate_uniform(std::span<const double> y, double x_min, double dx, double x);

// Where a state falls on the node grid: the first of the two nodes it lies
// between and its weight on the second, or an end of the grid.
struct GridReading {
    std::size_t cell = 0;
    double weight = 0.0;
    // −1 before the first node, +1 after the last, 0 between two nodes.
    int end = 0;
};

// What bounds a grid's half-width: the configured standard deviations of
// the state (the range, as configured); the spacing, at most half the
// standard deviation of each step's move; or the node values, within 1e10
// of the bond's amounts over the longest stretch without a call.
enum class FourierWidth { Range, Spacing, Values };

// Bounds on the node values' growth: as configured up to `fourier_free_growth`,
// beyond it the spacing and the values bound the half-width, the values at
// `fourier_value_growth`.
inline constexpr double fourier_free_growth = 1e4;
inline constexpr double fourier_value_growth = 1e10;
// The most the largest node value may exceed the value by: the round-off
// of a valuation, up to one unit of rounding (2.2e-16) of its largest node
// value on the bonds measured, then stays within 1e-6 of its value.
inline constexpr double fourier_value_ratio = 1e-6 / 2.220446049250313e-16;

// The state grid of one valuation with everything that does not depend on
// the spread, built from the event grid's step length, the step variances
// and the curve's discount factors at the grid times.
struct FourierStateGrid {
    FftPlan plan;
    std::size_t points = 0;
    double dt = 0.0;
    double alpha = 0.0;
    double decay = 0.0;
    double standard_deviations = 0.0;
    double half_width = 0.0;
    FourierWidth width = FourierWidth::Range;
    // The step whose variance the spacing bound follows.
    std::size_t spacing_step = 0;
    double dx = 0.0;
    double x_min = 0.0;
    std::vector<double> nodes;
    std::vector<double> variances;
    std::vector<double> discount_factors;
    std::vector<double> drift;
    // Step k, node j: exp(−(drift_k + x_j)·dt).
    RecycledVector<double> discounts;
    // Step k, frequency j ≤ n/2: exp(−½·v_k·ω_j²); frequency n − j shares it.
    RecycledVector<double> factors;
    std::vector<double> frequencies;
    // Where each node's decayed state falls.
    std::vector<GridReading> readings;
    GridReading root;
    // The trade the grid values, named when its value is refused.
    std::string identifier;

    std::uint64_t steps() const { return drift.size(); }
};

// The width, the nodes, the drift and the per-step discounts and factors.
// The grid times without a call price (N + 1 entries, the last one never
// a call) give the node values' growth; a half-width so bounded that it
// falls below 5 standard deviations of the state is refused, naming the trade.
Result<FourierStateGrid> fourier_state_grid(std::span<const double> variances, double dt, double alpha,
                                            const FourierGridConfiguration& fourier,
                                            std::span<const double> discount_factors,
                                            std::span<const std::optional<double>> call_prices,
                                            std::string_view identifier);

// The value at time zero and state zero at the spread; refused when the
// largest node value exceeds it by more than `fourier_value_ratio`.
Result<double> backward_fourier_value(const FourierStateGrid& state, const BondEventGrid<double>& grid, double spread);

// The value and its partials, those to the step variances only when asked:
// a fixed sigma is no risk factor. Refused as the value is.
Result<CallableValuePartials> backward_fourier_value_partials(const FourierStateGrid& state,
                                                              const BondEventGrid<double>& grid, double spread,
                                                              bool variance_partials);

// The plain state and event grids of one valuation, kept by the analytics
// from the plain valuations for the recorded one when its inputs are the same.
struct FourierGrids : CallableGrids {
    FourierStateGrid state;

    Result<double> value(double spread) const { return backward_fourier_value(state, grid, spread); }
    Result<CallableValuePartials> partials(double spread, bool variance_partials) const {
        return backward_fourier_value_partials(state, grid, spread, variance_partials);
    }
};

template <class T>
using FourierValuation = CallableValuation<T, FourierGrids>;

struct BackwardFourierEvolutionEngine : CallableBondChecks {
    using Trade = SteppedCouponBondTrade;
    template <class T>
    using Model = FourierBondModel<T>;
    using Kept = std::shared_ptr<const FourierGrids>;

    template <class M>
    static Result<PreparedBond<MarketAnswer<M>, Model<double>>> prepare(const Trade& trade, const MarketIndex& index,
                                                                        M& market, const BondFixingScope& fixings) {
        using Prepared = PreparedBond<MarketAnswer<M>, Model<double>>;
        if (trade.bond.call_schedule().empty())
            return Prepared{RV_TRY(contractual_answer(trade, index, market, fixings)),
                            Model<double>{std::nullopt, FourierGridConfiguration{1024, 10.0}}};
        const PricerConfiguration configuration = RV_TRY(pricer_configuration(market));
        const BackwardFourierEvolutionSettings* settings = configuration.pricer.backward_fourier_evolution_settings();
        if (settings == nullptr)
            return invalid_value_failure(fmt::format(
                "BackwardFourierEvolutionBondPricer requires a BackwardFourierEvolution context configuration, got {}",
                configuration.pricer.debug()));
        auto prepared =
            RV_TRY(prepare_callable_bond(trade, index, market, configuration, settings->time_grid, fixings));
        return Prepared{std::move(prepared.market_data), Model<double>{std::move(prepared.model), settings->fourier_grid}};
    }

    template <class MD>
    static Result<Model<Dual>> ad_model(const Model<double>& model, const MD& md) {
        return Model<Dual>{RV_TRY(ad_callable_model(model.callable, md.elements)), model.fourier_grid};
    }

    // Everything of the bond's valuation that does not depend on the spread;
    // the grids of `kept` serve again when built from the same numbers.
    template <class T>
    static Result<FourierValuation<T>> valuation(const Model<T>& model, const BondValuationInputs<T>& inputs,
                                                 const Kept& kept = nullptr);

    template <class T>
    static Result<T> value(const Model<T>& model, const BondValuationInputs<T>& inputs, const T& spread);
};

using BackwardFourierEvolutionBondPricer = BondAnalytics<BackwardFourierEvolutionEngine>;

extern template Result<FourierValuation<double>> BackwardFourierEvolutionEngine::valuation(
    const Model<double>&, const BondValuationInputs<double>&, const Kept&);
extern template Result<FourierValuation<Dual>> BackwardFourierEvolutionEngine::valuation(
    const Model<Dual>&, const BondValuationInputs<Dual>&, const Kept&);
extern template Result<double> BackwardFourierEvolutionEngine::value(const Model<double>&,
                                                                     const BondValuationInputs<double>&, const double&);
extern template Result<Dual> BackwardFourierEvolutionEngine::value(const Model<Dual>&, const BondValuationInputs<Dual>&,
                                                                   const Dual&);

}  // namespace ravelind
