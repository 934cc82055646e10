#pragma once
// Market objects of an XVA run frozen into plain numbers: every path chunk
// rebuilds its differentiable curves and sigma schedules from these on its
// own thread's tape, so no market object is shared between threads.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "curves/ad_curve_element.hpp"
#include "curves/discount_term_structure.hpp"
#include "indices/market_index.hpp"
#include "math/interpolation/interpolator.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

// The order of the engine's maps: index kinds in declaration order, then
// their data, so every walk over them (and every first failure) is stable.
struct MarketIndexOrder {
    bool operator()(const MarketIndex& a, const MarketIndex& b) const;
};

template <class V>
using IndexMap = std::map<MarketIndex, V, MarketIndexOrder>;

// (label, number) of an input whose sensitivity the run reports.
using LabelledInput = std::pair<std::string, Dual>;

struct CurveSnapshot {
    std::vector<Date> dates;
    std::vector<double> discount_factors;
    // Empty when the curve reports none.
    std::vector<std::string> pillar_labels;
    std::vector<double> pillar_values;
    std::optional<SensitivityMatrix> ift_sensitivities;
    Interpolator interpolator = Interpolator::LogLinear;
    DayCounter day_counter = DayCounter::Actual365;

    // Factors and pillar values as new inputs of the calling thread's tape,
    // the factors re-expressed through the sensitivities when there are any.
    // `time_basis` replaces the curve's day counter: a model that reads every
    // curve at times of its own day count needs its curves on that count
    // (the dates and factors stay; between them actual-day counts interpolate alike).
    Result<DiscountTermStructure<Dual>> build_dualfwd_curve(std::optional<DayCounter> time_basis = {}) const;
    // The plain curve of the nodes, extrapolating.
    Result<DiscountTermStructure<double>> build_plain_curve() const;
};

// A survival curve without its first node, for the CVA.
struct CreditCurveSnapshot {
    std::vector<Date> dates;
    std::vector<double> values;
    std::vector<std::string> labels;
    DayCounter day_counter = DayCounter::Actual365;
};

// One calibration instrument behind a calibrated sigma piece.
struct VolPillar {
    std::string label;
    double market_vol = 0.0;
    // d sigma / d market vol: the diagonal of the calibration Jacobian.
    double sigma_sensitivity = 0.0;

    friend bool operator==(const VolPillar&, const VolPillar&) = default;
};

struct LgmResolvedParams {
    // (start time, sigma) of each piece.
    std::vector<std::pair<double, double>> sigma_schedule;
    // Only for a calibrated sigma, one per piece.
    std::optional<std::vector<VolPillar>> vol_pillars;
    std::optional<MarketIndex> driver;
    double lambda = 0.0;

    // Each sigma a new input; with pillars, sigma + sensitivity x (vol - market
    // vol) over a new labelled vol input appended to `inputs`, so the sigma
    // carries its quote's sensitivity. Pieces and pillars must pair up
    // (`index` names the model in the error).
    Result<std::vector<std::pair<double, Dual>>> dualfwd_schedule(const MarketIndex& index,
                                                                  std::vector<LabelledInput>& inputs) const;
};

// Unexpected "Calibration of {} gave {} sigma pieces but {} volatility pillars"
// unless the counts match.
Result<void> check_sigma_pillars(const MarketIndex& index, std::size_t pieces, std::size_t pillars);

// The discount factor of the curve at every grid date; the first failure.
Result<std::vector<double>> grid_discount_factors(const DiscountTermStructure<double>& curve,
                                                  std::span<const Date> grid);

// "{index}.{date}" per date, for funding spreads whose curve labels do not pair up.
std::vector<std::string> funding_pillar_labels(const MarketIndex& index, std::span<const Date> dates);

}  // namespace ravelind
