#pragma once
// Callable stepped-coupon bonds by backward induction of the bond's value as
// a function of the Hull-White state on a uniform grid: each step back is a
// convolution with the Gaussian transition density done in Fourier space,
// the mean reversion read at the decayed state, the drift fitted in closed
// form to the curve's discount factors at the grid times. A bond without
// calls is discounted plainly.

#include <optional>
#include <span>
#include <vector>

#include "ad/dual.hpp"
#include "curves/interest_rates_term_structure.hpp"
#include "pricers/fixedincome/bond_events.hpp"
#include "pricers/fixedincome/bond_pricer.hpp"
#include "pricers/fixedincome/callable_bond.hpp"

namespace ravelind {

template <class T>
struct FourierBondModel {
    std::optional<CallableBondModel<T>> callable;
    FourierGridConfiguration fourier_grid;
};

// The node function y on the uniform grid from x_min with spacing dx, read
// linearly at x and held flat beyond its ends.
template <class T>
T interpolate_uniform(std::span<const T> y, const T& x_min, const T& dx, const T& x);

// The value at time zero and state zero, given the event grid, the step
// variances and the discount function of time (the curve's).
template <class T>
Result<T> backward_fourier_value(const BondEventGrid<T>& grid, std::span<const T> variances, double dt, double alpha,
                                 const FourierGridConfiguration& fourier, const T& spread,
                                 const InterestRatesTermStructure<T>& curve);

struct BackwardFourierEvolutionEngine : CallableBondChecks {
    using Trade = SteppedCouponBondTrade;
    template <class T>
    using Model = FourierBondModel<T>;

    template <class M>
    static Result<PreparedBond<MarketAnswer<M>, Model<double>>> prepare(const Trade& trade, const MarketIndex& index,
                                                                        M& market, const Date& evaluation_date) {
        using Prepared = PreparedBond<MarketAnswer<M>, Model<double>>;
        if (trade.bond.call_schedule().empty())
            return Prepared{RV_TRY(contractual_answer(trade, index, market, evaluation_date)),
                            Model<double>{std::nullopt, FourierGridConfiguration{1024, 10.0}}};
        const PricerConfiguration configuration = RV_TRY(pricer_configuration(market));
        const BackwardFourierEvolutionSettings* settings = configuration.pricer.backward_fourier_evolution_settings();
        if (settings == nullptr)
            return invalid_value_failure(fmt::format(
                "BackwardFourierEvolutionBondPricer requires a BackwardFourierEvolution context configuration, got {}",
                configuration.pricer.debug()));
        auto prepared =
            RV_TRY(prepare_callable_bond(trade, index, market, configuration, settings->time_grid, evaluation_date));
        return Prepared{std::move(prepared.market_data), Model<double>{std::move(prepared.model), settings->fourier_grid}};
    }

    template <class MD>
    static Result<Model<Dual>> ad_model(const Model<double>& model, const MD& md) {
        return Model<Dual>{RV_TRY(ad_callable_model(model.callable, md.elements)), model.fourier_grid};
    }

    template <class T>
    static Result<T> value(const Model<T>& model, const BondValuationInputs<T>& inputs, const T& spread);
};

using BackwardFourierEvolutionBondPricer = BondAnalytics<BackwardFourierEvolutionEngine>;

extern template double interpolate_uniform(std::span<const double>, const double&, const double&, const double&);
extern template Dual interpolate_uniform(std::span<const Dual>, const Dual&, const Dual&, const Dual&);
extern template Result<double> backward_fourier_value(const BondEventGrid<double>&, std::span<const double>, double,
                                                      double, const FourierGridConfiguration&, const double&,
                                                      const InterestRatesTermStructure<double>&);
extern template Result<Dual> backward_fourier_value(const BondEventGrid<Dual>&, std::span<const Dual>, double, double,
                                                    const FourierGridConfiguration&, const Dual&,
                                                    const InterestRatesTermStructure<Dual>&);
extern template Result<double> BackwardFourierEvolutionEngine::value(const Model<double>&,
                                                                     const BondValuationInputs<double>&, const double&);
extern template Result<Dual> BackwardFourierEvolutionEngine::value(const Model<Dual>&, const BondValuationInputs<Dual>&,
                                                                   const Dual&);

}  // namespace ravelind
