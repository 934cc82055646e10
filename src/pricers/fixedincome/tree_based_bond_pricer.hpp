#pragma once
// Callable stepped-coupon bonds on a recombining trinomial lattice of the
// one-factor Hull-White state: per-step variances from the sigma schedule,
// a shift fitted by forward induction so that the lattice reproduces the
// curve's discount factor at every grid time, and backward induction over
// the event grid with the issuer's calls. A bond without calls is
// discounted plainly.
//
// The lattice lives in flat arrays, each step one contiguous run of nodes,
// and is built and fitted once per valuation: a spread search values the
// same fitted lattice at every trial spread. The differentiable valuation
// runs on plain numbers and records one tape node, whose partials come from
// the reverse sweep of both inductions written out here.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ad/dual.hpp"
#include "curves/interest_rates_term_structure.hpp"
#include "pricers/fixedincome/bond_events.hpp"
#include "pricers/fixedincome/bond_pricer.hpp"
#include "pricers/fixedincome/callable_bond.hpp"
#include "utils/recycling_allocator.hpp"

namespace ravelind {

// The most nodes a lattice may have, counted as its steps times the nodes of
// its widest step plus `lattice_step_nodes`, as much as each step keeps of
// its own (the curve's factor on the tape, the amount, the shift): the
// largest lattice accepted stays within 1 GB with its sensitivities.
inline constexpr std::uint64_t lattice_node_bound = 13'000'000;
inline constexpr std::uint64_t lattice_step_nodes = 8;

// The move of one node of step i to the nodes j − 1, j, j + 1 of step i + 1
// (to j alone in the deterministic lattice), in the order down, middle, up.
struct Transition {
    std::int32_t middle = 0;
    // Whether a node of step i − 1 moves here. A sharp fall of sigma leaves
    // nodes between reachable ones that nothing reaches: they carry neither
    // a transition nor a state price.
    bool reachable = false;
    std::array<double, 3> probabilities{};
};

// Step i holds the nodes lowest[i], lowest[i] + 1, ... at the positions
// begin[i] … begin[i + 1] − 1 of the node arrays; node k of step i stands for
// the state k·spacings[i]. Step N holds the targets of step N − 1 and has no
// transitions.
struct HullWhiteLattice {
    std::vector<double> spacings;
    std::vector<std::int32_t> lowest;
    std::vector<std::size_t> begin;
    RecycledVector<Transition> transitions;
    // The targets of node j are j − branch, j, j + branch: 0 in the deterministic lattice.
    std::int32_t branch = 1;

    std::size_t steps() const { return lowest.size() - 1; }
    std::size_t width(std::size_t step) const { return begin[step + 1] - begin[step]; }
    // The position of node k of a step in the node arrays.
    std::size_t position(std::size_t step, std::int32_t k) const {
        return begin[step] + static_cast<std::size_t>(k - lowest[step]);
    }
    std::int32_t target(const Transition& t, std::size_t b) const {
        return t.middle + (static_cast<std::int32_t>(b) - 1) * branch;
    }
};

// The transitions and spacings from the N step variances.
Result<HullWhiteLattice> lattice_transitions(std::span<const double> variances, double alpha, double dt);

// The lattice fitted to the curve's discount factors at the grid times
// (i + 1)·dt, all positive: everything of a valuation but the event grid and
// the spread.
struct FittedLattice {
    HullWhiteLattice lattice;
    double dt = 0.0;
    std::vector<double> discount_factors;
    std::vector<double> shifts;
    // Per step, the sum over its state prices that the shift divides by the curve's factor.
    std::vector<double> price_sums;
    // Per node of steps 0 … N − 1 (0 off the reachable set): the one-step
    // discount exp(−(shift_i + k·spacing_i)·dt), the state's own part
    // exp(−k·spacing_i·dt) of the sum, and the state price.
    RecycledVector<double> discounts;
    RecycledVector<double> state_factors;
    RecycledVector<double> prices;
};

// Forward induction of the state prices.
FittedLattice fit_lattice(HullWhiteLattice lattice, double dt, std::span<const double> discount_factors);

// Backward induction: the value of the root node at the spread.
double lattice_value(const FittedLattice& lattice, const BondEventGrid<double>& grid, double spread);

// The root value and its partials, those to the step variances only when
// asked: a fixed sigma is no risk factor.
CallableValuePartials lattice_value_partials(const FittedLattice& lattice, std::span<const double> variances,
                                             double alpha, const BondEventGrid<double>& grid, double spread,
                                             bool variance_partials);

// The plain event grid and fitted lattice of one valuation, kept by the
// analytics from the plain valuations for the recorded one when its inputs
// are the same.
struct LatticeGrids : CallableGrids {
    FittedLattice fitted;
    std::vector<double> variances;

    double value(double spread) const { return lattice_value(fitted, grid, spread); }
    Result<CallableValuePartials> partials(double spread, bool variance_partials) const {
        return lattice_value_partials(fitted, variances, alpha, grid, spread, variance_partials);
    }
};

template <class T>
using LatticeValuation = CallableValuation<T, LatticeGrids>;

struct TreeBasedEngine : CallableBondChecks {
    using Trade = SteppedCouponBondTrade;
    template <class T>
    using Model = std::optional<CallableBondModel<T>>;
    using Kept = std::shared_ptr<const LatticeGrids>;

    template <class M>
    static Result<PreparedBond<MarketAnswer<M>, Model<double>>> prepare(const Trade& trade, const MarketIndex& index,
                                                                        M& market, const BondFixingScope& fixings) {
        using Prepared = PreparedBond<MarketAnswer<M>, Model<double>>;
        if (trade.bond.call_schedule().empty())
            return Prepared{RV_TRY(contractual_answer(trade, index, market, fixings)), std::nullopt};
        const PricerConfiguration configuration = RV_TRY(pricer_configuration(market));
        const TreeBasedSettings* settings = configuration.pricer.tree_based_settings();
        if (settings == nullptr)
            return invalid_value_failure(fmt::format("TreeBasedBondPricer requires a TreeBased context configuration, got {}",
                                                     configuration.pricer.debug()));
        auto prepared =
            RV_TRY(prepare_callable_bond(trade, index, market, configuration, settings->time_grid, fixings));
        return Prepared{std::move(prepared.market_data), std::move(prepared.model)};
    }

    template <class MD>
    static Result<Model<Dual>> ad_model(const Model<double>& model, const MD& md) {
        return ad_callable_model(model, md.elements);
    }

    // Everything of the bond's valuation that does not depend on the spread;
    // the lattice of `kept` serves again when built from the same numbers.
    template <class T>
    static Result<LatticeValuation<T>> valuation(const Model<T>& model, const BondValuationInputs<T>& inputs,
                                                 const Kept& kept = nullptr);

    template <class T>
    static Result<T> value(const Model<T>& model, const BondValuationInputs<T>& inputs, const T& spread);
};

using TreeBasedBondPricer = BondAnalytics<TreeBasedEngine>;

extern template Result<LatticeValuation<double>> TreeBasedEngine::valuation(const Model<double>&,
                                                                            const BondValuationInputs<double>&,
                                                                            const Kept&);
extern template Result<LatticeValuation<Dual>> TreeBasedEngine::valuation(const Model<Dual>&,
                                                                          const BondValuationInputs<Dual>&, const Kept&);
extern template Result<double> TreeBasedEngine::value(const Model<double>&, const BondValuationInputs<double>&,
                                                      const double&);
extern template Result<Dual> TreeBasedEngine::value(const Model<Dual>&, const BondValuationInputs<Dual>&, const Dual&);

}  // namespace ravelind
