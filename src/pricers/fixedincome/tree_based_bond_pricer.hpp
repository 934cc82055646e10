#pragma once
// Callable stepped-coupon bonds on a recombining trinomial lattice of the
// one-factor Hull-White state: per-step variances from the sigma schedule,
// a shift fitted by forward induction so that the lattice reproduces the
// curve's discount factor at every grid time, and backward induction over
// the event grid with the issuer's calls. A bond without calls is
// discounted plainly.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "ad/dual.hpp"
#include "curves/interest_rates_term_structure.hpp"
#include "pricers/fixedincome/bond_events.hpp"
#include "pricers/fixedincome/bond_pricer.hpp"
#include "pricers/fixedincome/callable_bond.hpp"

namespace ravelind {

// The move of one node of step i to the nodes j − 1, j, j + 1 of step i + 1.
template <class T>
struct Transition {
    std::array<std::int32_t, 3> targets{};
    std::array<T, 3> probabilities{};
};

// Node k of step i stands for the state k·spacings[i]; the map of step i
// holds exactly the nodes reachable there.
template <class T>
struct HullWhiteLattice {
    std::vector<T> spacings;
    std::vector<std::map<std::int32_t, Transition<T>>> transitions;
};

// The transitions and spacings from the N step variances.
template <class T>
Result<HullWhiteLattice<T>> lattice_transitions(std::span<const T> variances, double alpha, double dt);

// The fitted shifts and the backward induction; the value of the root node.
template <class T>
Result<T> lattice_value(const HullWhiteLattice<T>& lattice, const BondEventGrid<T>& grid, double dt, const T& spread,
                        const InterestRatesTermStructure<T>& curve);

struct TreeBasedEngine : CallableBondChecks {
    using Trade = SteppedCouponBondTrade;
    template <class T>
    using Model = std::optional<CallableBondModel<T>>;

    template <class M>
    static Result<PreparedBond<MarketAnswer<M>, Model<double>>> prepare(const Trade& trade, const MarketIndex& index,
                                                                        M& market, const Date& evaluation_date) {
        using Prepared = PreparedBond<MarketAnswer<M>, Model<double>>;
        if (trade.bond.call_schedule().empty())
            return Prepared{RV_TRY(contractual_answer(trade, index, market, evaluation_date)), std::nullopt};
        const PricerConfiguration configuration = RV_TRY(pricer_configuration(market));
        const TreeBasedSettings* settings = configuration.pricer.tree_based_settings();
        if (settings == nullptr)
            return invalid_value_failure(fmt::format("TreeBasedBondPricer requires a TreeBased context configuration, got {}",
                                                     configuration.pricer.debug()));
        auto prepared =
            RV_TRY(prepare_callable_bond(trade, index, market, configuration, settings->time_grid, evaluation_date));
        return Prepared{std::move(prepared.market_data), std::move(prepared.model)};
    }

    template <class MD>
    static Result<Model<Dual>> ad_model(const Model<double>& model, const MD& md) {
        return ad_callable_model(model, md.elements);
    }

    template <class T>
    static Result<T> value(const Model<T>& model, const BondValuationInputs<T>& inputs, const T& spread);
};

using TreeBasedBondPricer = BondAnalytics<TreeBasedEngine>;

extern template Result<HullWhiteLattice<double>> lattice_transitions(std::span<const double>, double, double);
extern template Result<HullWhiteLattice<Dual>> lattice_transitions(std::span<const Dual>, double, double);
extern template Result<double> lattice_value(const HullWhiteLattice<double>&, const BondEventGrid<double>&, double,
                                             const double&, const InterestRatesTermStructure<double>&);
extern template Result<Dual> lattice_value(const HullWhiteLattice<Dual>&, const BondEventGrid<Dual>&, double,
                                           const Dual&, const InterestRatesTermStructure<Dual>&);
extern template Result<double> TreeBasedEngine::value(const Model<double>&, const BondValuationInputs<double>&,
                                                      const double&);
extern template Result<Dual> TreeBasedEngine::value(const Model<Dual>&, const BondValuationInputs<Dual>&, const Dual&);

}  // namespace ravelind
