/*
 * Turns a short-rate model configuration into a sigma schedule, and that schedule into the step
 * variances of a lattice. A fixed sigma is usable straight from make, while a calibrated source
 * has an empty schedule until resolve_calibration fits it and stores the records and Jacobian next
 * to it. ad_parameters reads those back to rebuild the schedule in Dual numbers that follow the
 * source volatilities. The variance functions and their adjoint share variance_weight, so values
 * and sensitivities rest on the same weights.
 */
#include "models/hull_white_parameters.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "calibration/constructed_element_store.hpp"
#include "models/hull_white.hpp"

namespace ravelind {

template <class T>
Result<HullWhiteParameters<T>> HullWhiteParameters<T>::make(ModelConfiguration model)
    requires std::same_as<T, double>
{
    HullWhiteParameters out;
    if (std::holds_alternative<BrownianMotionConfiguration>(model.model))
        return invalid_value_failure("BrownianMotion is not a short-rate callable-bond model");
    if (std::holds_alternative<LgmConfiguration>(model.model))
        return invalid_value_failure(
            "Callable-bond lattices currently support HullWhite; Lgm support is not yet implemented");
    // std::get throws on another alternative, so the rejections above must cover each model that
    // is not HullWhite.
    const auto& hull_white = std::get<HullWhiteConfiguration>(model.model);
    if (const GaussianRateModelParameters* fixed = hull_white.parameter_source.fixed()) {
        RV_CHECK(fixed->validate());
        // One pair is enough for all times, because the first pair also covers earlier starts and
        // the last has no end.
        out.sigma_schedule = {{0.0, fixed->sigma}};
    }
    // hull_white refers into model, so alpha has to be copied out before model is moved from.
    out.alpha = hull_white.alpha;
    out.model = std::move(model);
    return out;
}

template <class T>
std::optional<ModelCalibrationConfiguration> HullWhiteParameters<T>::calibration_request() const {
    if (const auto* hull_white = std::get_if<HullWhiteConfiguration>(&model.model))
        if (const ModelCalibrationConfiguration* calibrated = hull_white->parameter_source.calibrated())
            return *calibrated;
    return std::nullopt;
}

template <class T>
Result<void> HullWhiteParameters<T>::resolve_calibration(const ConstructedElementStore& elements,
                                                         const std::optional<QuoteStore>& calibration_quotes,
                                                         Level level, const MarketIndex& index)
    requires std::same_as<T, double>
{
    const std::optional<ModelCalibrationConfiguration> configuration = calibration_request();
    // A fixed sigma succeeds here without quotes or a curve; their absence is an error only for a
    // calibrated source.
    if (!configuration) return {};
    if (!calibration_quotes)
        return Unexpected(RVError::not_found(
            "Hull-White calibration quote details were not supplied by the market-data provider"));
    const DiscountCurveElement* element = elements.discount_curve(index);
    if (element == nullptr) return Unexpected(RVError::not_found(fmt::format("Calibration curve not found for {}", index)));
    // The Borrow lives only inside the lambda, so it has ended before the element is asked for its
    // curve again.
    const DayCounter counter = [&] {
        const Borrow<ADCurveElement> curve = element->curve();
        return curve->day_counter();
    }();
    // Expiries and discount times are both counted from a reference date, so two different dates
    // would shift the volatilities against the curve.
    if (element->curve()->reference_date() != calibration_quotes->reference_date())
        return invalid_value_failure("Calibrated Hull-White model and quotes must share the curve reference date");
    day_counter = counter;
    const DiscountTermStructure<double> curve = RV_TRY(element->to_f64_term_structure(counter));
    HullWhite model(curve, alpha);
    RV_CHECK(model.calibrate_with_configuration(*configuration, elements, *calibration_quotes, curve, level));
    if (!model.vol_func) return Unexpected(RVError::unexpected("Hull-White calibration produced no sigma schedule"));
    const SigmaSchedule& fitted = model.vol_func->schedule;
    // Fitted pairs are keyed by expiry: (1, a), (2, b) means a up to 1 and b from 1 to 2, so b has
    // to be keyed by 1 for readers of a start-keyed schedule.
    sigma_schedule = start_keyed_schedule(fitted);
    // Earlier records describe the schedule just replaced, so they are dropped before a check
    // below can return.
    calibration.reset();
    // The order is tested on the expiries, not on the new starts. Expiries 1, 2, 2 put the second
    // and third starts at 1 and 2, which look ordered although the third sigma has no span before
    // its own expiry.
    bool ordered = !fitted.empty();
    for (std::size_t k = 1; k < fitted.size(); ++k) ordered = ordered && fitted[k - 1].first < fitted[k].first;
    if (!ordered)
        return invalid_value_failure(
            "Calibrated Hull-White sigma schedule must be nonempty and strictly ordered; select one tenor per expiry");
    if (!model.calibration_records) return Unexpected(RVError::unexpected("Missing Hull-White calibration quality"));
    if (!model.vol_func->jacobian)
        return Unexpected(RVError::unexpected("Missing Hull-White calibration volatility sensitivities"));
    // Records and Jacobian are stored as one pair, so ad_parameters can rely on having both
    // whenever calibration is set.
    calibration.emplace(*model.calibration_records, *model.vol_func->jacobian);
    return {};
}

template <class T>
Result<HullWhiteParameters<Dual>> HullWhiteParameters<T>::ad_parameters(const ConstructedElementStore& elements) const
    requires std::same_as<T, double>
{
    // The braces follow the field order of the struct. The schedule starts empty because its
    // element type changes from double to Dual.
    HullWhiteParameters<Dual> out{model, {}, calibration, alpha, day_counter};
    out.sigma_schedule.reserve(sigma_schedule.size());
    for (const auto& [time, sigma] : sigma_schedule) out.sigma_schedule.emplace_back(time, Dual(sigma));
    if (!calibration) return out;
    const std::optional<ModelCalibrationConfiguration> configuration = calibration_request();
    if (!configuration) return Unexpected(RVError::unexpected("Missing calibrated Hull-White configuration"));
    const CalibrationSource& source = configuration->source;
    // A cube is read by expiry, tenor and strike, a surface by expiry and strike. The record holds
    // no separate tenor here, so for a cube it is parsed from the identifier.
    const bool cube = source.kind() == CalibrationSource::Kind::Cube;
    const auto& [records, jacobian] = *calibration;
    std::vector<Dual> moves;
    moves.reserve(records.size());
    for (const HullWhiteCalibrationRecord& record : records) {
        Dual volatility;
        if (cube) {
            const QuoteDetails details = RV_TRY(QuoteDetails::parse(record.identifier));
            if (!details.tenor)
                return Unexpected(RVError::not_found(fmt::format("Calibration tenor not found for {}", record.identifier)));
            const VolatilityCubeElement* element = elements.volatility_cube(source.market_index());
            if (element == nullptr)
                return Unexpected(RVError::not_found(fmt::format("Calibration cube not found for {}", source.market_index())));
            volatility = RV_TRY(element->get()->volatility_from_period(record.expiry, *details.tenor, record.effective_strike));
        } else {
            const VolatilitySurfaceElement* element = elements.volatility_surface(source.market_index());
            if (element == nullptr)
                return Unexpected(
                    RVError::not_found(fmt::format("Calibration surface not found for {}", source.market_index())));
            volatility = RV_TRY(element->get()->volatility_from_period(record.expiry, record.effective_strike));
        }
        // Zero while the source is unchanged since calibration; its derivatives reach the source's pillars.
        moves.push_back(Dual(volatility - Dual(record.market_vol)));
    }
    // Rows belong to sigmas and columns to records. The loops below index without bounds checks,
    // so a mismatch has to stop here.
    const bool dimensions = jacobian.size() == out.sigma_schedule.size() &&
                            std::all_of(jacobian.begin(), jacobian.end(),
                                        [&](const auto& row) { return row.size() == records.size(); });
    if (!dimensions)
        return Unexpected(RVError::unexpected("Invalid calibrated Hull-White volatility Jacobian dimensions"));
    // First-order update of each sigma. If a volatility calibrated at 0.20 now reads 0.21 and its
    // entry is 0.05, sigma rises by 0.0005; with no move the value stays put and only derivatives
    // are added.
    for (std::size_t i = 0; i < out.sigma_schedule.size(); ++i)
        for (std::size_t j = 0; j < records.size(); ++j)
            out.sigma_schedule[i].second += Dual(moves[j] * Dual(jacobian[i][j]));
    return out;
}

template <class T>
T piecewise_variance(const StartKeyedSchedule<T>& schedule, double alpha, double s, double t) {
    // With alpha 0, pairs (0, 0.01) and (1, 0.02), and the interval 0.5 to 1.5, both weights are
    // 0.5 and the total is 0.00005 + 0.0002 = 0.00025.
    T total{};
    const std::size_t n = schedule.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::optional<double> w = variance_weight(schedule, k, alpha, s, t);
        if (!w) continue;
        const T& sigma = schedule[k].second;
        total += T(sigma * sigma * T(*w));
    }
    return total;
}

template <class T>
Result<std::vector<T>> transition_variances(const StartKeyedSchedule<T>& schedule, std::uint64_t n, double alpha,
                                            double dt) {
    // piecewise_variance would return zero for an empty schedule, so a calibrated source not yet
    // resolved would pass as a lattice without volatility. It is refused instead.
    if (schedule.empty()) return Unexpected(RVError::value_not_set("Resolved Hull-White sigma schedule"));
    std::vector<T> out;
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i > std::numeric_limits<std::uint32_t>::max())
            return invalid_value_failure("Hull-White time index exceeds u32");
        // Multiplying by the index avoids the rounding that repeated addition of dt would build
        // up. The adjoint below forms its intervals with the same expressions and must stay in
        // step with this.
        const double start = dt * static_cast<double>(i);
        out.push_back(piecewise_variance(schedule, alpha, start, dt + start));
    }
    return out;
}

std::vector<double> transition_variance_sigma_adjoints(const StartKeyedSchedule<double>& schedule, double alpha,
                                                       double dt, std::span<const double> variance_adjoints) {
    // One sum per sigma, gathered over the steps. For a single sigma of 0.01, alpha 0, dt 0.5 and
    // adjoints 1 and 2, the steps give 0.01 and 0.02, so the result is 0.03.
    std::vector<double> out(schedule.size(), 0.0);
    for (std::size_t i = 0; i < variance_adjoints.size(); ++i) {
        if (variance_adjoints[i] == 0.0) continue;
        const double start = dt * static_cast<double>(i);
        for (std::size_t k = 0; k < schedule.size(); ++k)
            if (const auto w = variance_weight(schedule, k, alpha, start, dt + start)) {
                // sigma·sigma·w: each factor's partial is the other times w.
                const double sigma_w = schedule[k].second * *w;
                out[k] += variance_adjoints[i] * (sigma_w + sigma_w);
            }
    }
    return out;
}

template struct HullWhiteParameters<double>;
// The Dual version lacks make, resolve_calibration and ad_parameters, whose constraints admit
// double only; Dual parameters are built through ad_parameters.
template struct HullWhiteParameters<Dual>;
template double piecewise_variance(const StartKeyedSchedule<double>&, double, double, double);
template Dual piecewise_variance(const StartKeyedSchedule<Dual>&, double, double, double);
template Result<std::vector<double>> transition_variances(const StartKeyedSchedule<double>&, std::uint64_t, double,
                                                          double);
template Result<std::vector<Dual>> transition_variances(const StartKeyedSchedule<Dual>&, std::uint64_t, double,
                                                        double);

}  // namespace ravelind
