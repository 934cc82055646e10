#pragma once
// The components of the cross-asset linear Gauss-Markov model: the rate factor
// of one currency (model functions H, alpha, zeta, numeraire, bonds, forwards,
// the scale of its exact step and the foreign drift under the domestic
// measure), the FX component and the log-Euler step of an equity spot.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/model_configuration.hpp"
#include "curves/interest_rates_term_structure.hpp"
#include "models/hull_white.hpp"
#include "quotes/level.hpp"
#include "quotes/quote_store.hpp"
#include "utils/error.hpp"

namespace ravelind {

struct ConstructedElementStore;

template <class T>
class LgmRateModel final : public PathGenerator<T> {
public:
    // The schedule must be non-empty with strictly increasing times.
    static Result<LgmRateModel> new_piecewise(T lambda, std::vector<std::pair<double, T>> sigma_schedule,
                                              const InterestRatesTermStructure<T>& curve);
    // A fixed sigma gives [(0, sigma)]; a calibrated one `calibrated`.
    static Result<LgmRateModel> from_configuration(const ModelConfiguration& model,
                                                   const InterestRatesTermStructure<double>& curve,
                                                   const ConstructedElementStore& elements,
                                                   const QuoteSelector& quotes, Level level)
        requires std::same_as<T, double>;

    // Fits a Hull-White model with mean reversion lambda to the basket and
    // takes its sigmas, each applied up to its instrument's expiry.
    static Result<LgmRateModel> calibrated(const InterestRatesTermStructure<double>& curve,
                                           const ModelCalibrationConfiguration& configuration,
                                           const ConstructedElementStore& elements, const QuoteSelector& quotes,
                                           Level level, double lambda)
        requires std::same_as<T, double>;

    T H(double t) const;
    T alpha(double t) const;
    T zeta(double t) const;
    Result<T> numeraire(const T& x, double t) const;
    // The bond price at t of the zero bond maturing at big_t (t <= big_t).
    Result<T> P_discount(const T& x, double t, double big_t) const;
    // The model's instantaneous forward at t for maturity big_t; the short rate when equal.
    Result<T> instantaneous_forward_rate(const T& x, double t, double big_t) const;
    // The root-mean-square alpha over [t0, t1]: the factor's increment over
    // the step is this times sqrt(t1 - t0) times a standard normal, of
    // variance zeta(t1) - zeta(t0) (the factor stays at 0 before time 0).
    T rms_alpha(double t0, double t1) const;
    // The instantaneous drift of this (foreign) factor under the domestic measure.
    T gamma_under_domestic_measure(const LgmRateModel& domestic, double t, double fx_vol, double rho_fx,
                                   double rho_fd) const;

    // Short rates on the grid (x driftless from 0, stepped exactly), one draw per time.
    Result<void> generate(std::span<const double> times, std::span<const double> normals,
                          std::span<T> out) const override;

    // Each sigma from its own time up to the next; the first also before it.
    std::vector<std::pair<double, T>> sigma_schedule;
    const InterestRatesTermStructure<T>* discount_curve = nullptr;
    T lambda{};

private:
    LgmRateModel() = default;
    const T& sigma_at(double t) const;
    bool no_reversion() const { return std::abs(Scalar<T>::value(lambda)) < 1e-14; }
    // The curve's instantaneous forward f(0, t).
    Result<T> initial_forward(double t) const;
};

// The FX spot of one foreign currency in units of the domestic currency;
// the market model steps it with its rate factors.
struct LgmFxModel {
    const LgmRateModel<Dual>* domestic = nullptr;
    const LgmRateModel<Dual>* foreign = nullptr;
    Dual fx_vol;
    // Correlation of the domestic rate factor with the FX factor.
    double rho = 0.0;
    // The spot at the reference date, the start of every path.
    Dual initial_spot;
};

struct LgmEquityModel {
    const LgmRateModel<Dual>* rate_model = nullptr;
    Dual volatility;
    Dual dividend_yield;
    // Correlation of the currency's rate factor with the equity factor.
    double rho = 0.0;
    Dual initial_spot;

    // dw: the equity factor's Brownian increment over the step.
    Result<Dual> evolve_spot_log_euler(const Dual& spot, const Dual& x, double t, double dt, const Dual& dw) const;
};

extern template class LgmRateModel<double>;
extern template class LgmRateModel<Dual>;

}  // namespace ravelind
