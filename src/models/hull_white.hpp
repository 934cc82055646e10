#pragma once
// The one-factor Hull-White short-rate model over plain numbers: zero-bond
// puts and payer swaptions in closed form, short-rate paths, and the
// volatility schedule that a calibration fills.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/elements/monte_carlo_simulation_element.hpp"
#include "core/model_calibration_configuration.hpp"
#include "curves/interest_rates_term_structure.hpp"
#include "quotes/level.hpp"
#include "quotes/quote_store.hpp"
#include "utils/error.hpp"

namespace ravelind {

struct ConstructedElementStore;

// A one-factor model that fills one path from a time grid and one standard
// normal draw per time.
template <class T>
class PathGenerator {
public:
    virtual ~PathGenerator() = default;
    virtual Result<void> generate(std::span<const double> times, std::span<const double> normals,
                                  std::span<T> out) const = 0;
};

// (time, sigma) pairs of a piecewise-constant volatility.
using SigmaSchedule = std::vector<std::pair<double, double>>;

struct HullWhiteTimeDependentVolatility {
    // One pair per calibration instrument, keyed by its expiry (the sigma
    // holds up to that time), or the single pair (0, sigma).
    SigmaSchedule schedule;
    // The quote identifier of each pair; absent for a constant sigma.
    std::optional<std::vector<std::string>> labels;
    // d sigma_i / d market vol_j; absent for a constant sigma.
    std::optional<std::vector<std::vector<double>>> jacobian;
};

// A calibrated schedule keyed by expiry, (T1, s1), ..., (Tn, sn), re-keyed by
// the start of each sigma's span, (0, s1), (T1, s2), ..., (Tn-1, sn): the form
// of the lattice variances and the LGM factor, so that every reader applies
// each sigma up to its own instrument's expiry.
SigmaSchedule start_keyed_schedule(const SigmaSchedule& expiry_keyed);

class HullWhite final : public PathGenerator<double> {
public:
    // No volatility and no records; the model borrows the curve.
    HullWhite(const InterestRatesTermStructure<double>& curve, double alpha)
        : discount_curve(&curve), alpha(alpha) {}

    // The single pair (0, sigma); records, curve and alpha unchanged.
    HullWhite with_constant_volatility(double sigma) &&;

    // Time-0 price of a put with expiry t and strike k on the zero bond
    // maturing at s, on the curve given (only alpha is read from the model).
    Result<double> bond_put_price(const InterestRatesTermStructure<double>& curve, double t, double s, double k,
                                  double sigma) const;
    // Time-0 price per unit notional of a payer swaption expiring at t on the
    // fixed leg of (payment time, accrual) pairs at rate k (Jamshidian).
    Result<double> swaption_price(const std::vector<std::pair<double, double>>& fixed_leg,
                                  const InterestRatesTermStructure<double>& curve, double k, double t,
                                  double sigma) const;

    // Short rates of one path: out[i] at times[i], driven by normals[i].
    Result<void> generate(std::span<const double> times, std::span<const double> normals,
                          std::span<double> out) const override;

    // Fits one sigma per basket instrument to the volatilities of the
    // configured surface or cube; times under the curve's day counter from
    // the quote source's reference date. The model changes only on success.
    Result<void> calibrate_with_configuration(const ModelCalibrationConfiguration& configuration,
                                              const ConstructedElementStore& elements, const QuoteSelector& quotes,
                                              const InterestRatesTermStructure<double>& curve, Level level);

    std::optional<std::vector<HullWhiteCalibrationRecord>> calibration_records;
    std::optional<HullWhiteTimeDependentVolatility> vol_func;
    const InterestRatesTermStructure<double>* discount_curve;
    double alpha;
};

}  // namespace ravelind
