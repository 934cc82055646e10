#pragma once
// Fitting Hull-White sigmas to caplet and swaption volatilities: one constant
// sigma per instrument by bisection, a diagonal Jacobian to the market
// volatilities, and one quality record per instrument.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/calibration_instrument.hpp"
#include "core/model_calibration_configuration.hpp"
#include "core/volatility_type.hpp"
#include "curves/interest_rates_term_structure.hpp"
#include "models/hull_white.hpp"
#include "quotes/level.hpp"
#include "quotes/quote_store.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

struct ConstructedElementStore;

// (T, T_end, F, K, A) of one instrument.
struct HullWhiteCalibrationParams {
    double t = 0.0;
    double t_end = 0.0;
    double forward = 0.0;
    double strike = 0.0;
    double annuity = 0.0;
};

// What pricing needs of an instrument, in times from the reference date.
struct HullWhiteInstrumentTerms {
    enum class Kind : std::uint8_t { Caplet, Swaption };
    Kind kind = Kind::Caplet;
    // Caplet accrual start and end; swaption start and swap end.
    double t = 0.0;
    double t_end = 0.0;
    // Swaption: annual (payment time, accrual) pairs from the start.
    std::vector<std::pair<double, double>> fixed_leg;
};

// The annual fixed leg of a swaption on `tenor` starting `expiry` after the
// reference date (plain calendar advance), and the start and end times.
Result<HullWhiteInstrumentTerms> swaption_terms(const Date& reference_date, const QuoteDetails& details,
                                                DayCounter day_counter);

// F, effective K and A of the terms on the curve; K from the details' strike.
Result<HullWhiteCalibrationParams> calibration_params(const HullWhiteInstrumentTerms& terms,
                                                      const QuoteDetails& details,
                                                      const InterestRatesTermStructure<double>& curve);

// The Hull-White price at sigma, and the market price implied by a volatility
// of the details' type (Black when absent), of instruments described by their terms.
Result<double> hull_white_terms_price(const HullWhite& model, const InterestRatesTermStructure<double>& curve,
                                      const HullWhiteInstrumentTerms& terms, const HullWhiteCalibrationParams& params,
                                      double sigma);
Result<double> market_terms_price(const InterestRatesTermStructure<double>& curve, const HullWhiteInstrumentTerms& terms,
                                  const HullWhiteCalibrationParams& params, std::optional<VolatilityType> vol_type,
                                  double volatility);

// The basket's quotes as calibration instruments sorted by pillar date
// (stably); the basket's strike, when set, replaces every quote's strike and
// keeps the first quote of each (expiry, tenor).
Result<std::vector<CalibrationInstrument>> build_calibration_instruments(const std::vector<std::string>& identifiers,
                                                                         const QuoteSelector& quotes, Level level,
                                                                         const Date& reference_date,
                                                                         const std::optional<Strike>& basket_strike);

// The pricing terms of a caplet, floorlet or European swaption instrument.
Result<HullWhiteInstrumentTerms> instrument_terms(const CalibrationInstrument& instrument, const Date& reference_date,
                                                  DayCounter day_counter);

// (T, T_end, F, K, A) of a caplet, floorlet or European swaption instrument.
Result<HullWhiteCalibrationParams> extract_calibration_params(const CalibrationInstrument& instrument,
                                                              const Date& reference_date, DayCounter day_counter,
                                                              const InterestRatesTermStructure<double>& curve);

// The pricer of calibration instruments at one sigma: the model price, and
// the market price a volatility implies. Caps are priced (not calibrated) as
// the sum of their caplets that start after the reference date.
struct HullWhiteCalibration {
    const HullWhite& model;
    const InterestRatesTermStructure<double>& curve;
    double sigma;
    Date reference_date;
    DayCounter day_counter;

    Result<double> price(const CalibrationInstrument& instrument) const;
    Result<double> market_price(const CalibrationInstrument& instrument, double volatility) const;
};

// One instrument ready for the sigma fit: its quote, terms and market volatility.
struct HullWhiteCalibrationTarget {
    QuoteDetails details;
    HullWhiteInstrumentTerms terms;
    double market_vol = 0.0;
};

// Fits every target in order; stores the schedule (keyed by expiry), labels,
// Jacobian and records in the model only when every solve succeeds.
Result<void> calibrate_to_targets(HullWhite& model, const std::vector<HullWhiteCalibrationTarget>& targets,
                                  const InterestRatesTermStructure<double>& curve);

}  // namespace ravelind
