/*
 * Answers discount factors from whichever of three shapes a curve holds, and moves the curve when
 * one of its pillar values is shifted. A date query becomes a year fraction and goes through
 * discount_factor_from_time, which interpolates the stored factors when there is no source and
 * asks the source otherwise. A bump must therefore change what that path reads: the stored
 * factors, or the source followed by a refresh of the factors at the knots. The factories lay out
 * pillar values in the order the bump indexes them.
 */
#include "calibration/bootstrapped_curve.hpp"

#include <span>

#include "rates/interest_rate.hpp"

namespace ravelind {

namespace {

Unexpected pillar_values_not_set() { return Unexpected(RVError::invalid_value("Pillar values not set")); }

}  // namespace

Result<double> BootstrappedCurve::interpolated(double t) const {
    const std::span<const double> xs(times), ys(discount_factors);
    switch (interpolator) {
        case Interpolator::Linear: return LinearInterpolator::interpolate<double>(t, xs, ys, true);
        case Interpolator::LogLinear: return LogLinearInterpolator::interpolate<double>(t, xs, ys, true);
        case Interpolator::CubicSpline: return CubicSplineInterpolator::interpolate<double>(t, xs, ys, true);
    }
    // Reached only by an interpolator value that no case names. With factors 1.0 at time 0 and
    // 0.96 at time 1, log-linear gives sqrt(0.96), about 0.9798, at 0.5.
    return LogLinearInterpolator::interpolate<double>(t, xs, ys, true);
}

Result<double> BootstrappedCurve::discount_factor_from_time(double t) const {
    if (!source) return interpolated(t);
    // Both components are asked at the same t and their factors multiply: 0.95 from the base and
    // 0.99 from the spread give 0.9405.
    if (const auto* composite = std::get_if<CompositeSource>(&*source)) {
        const double base = RV_TRY(composite->base->discount_factor_from_time(t));
        const double spread = RV_TRY(composite->spread->discount_factor_from_time(t));
        return base * spread;
    }
    return std::get<ZeroRateTermStructure<double>>(*source).discount_factor_from_time(t);
}

Result<double> BootstrappedCurve::discount_factor(const Date& date) const {
    return discount_factor_from_time(year_fraction(day_counter, reference_date, date));
}

Result<double> BootstrappedCurve::forward_rate(const Date& start, const Date& end,
                                               const RateDefinition& definition) const {
    const double d1 = RV_TRY(discount_factor(start));
    const double d2 = RV_TRY(discount_factor(end));
    return forward_rate_from_factors(d1, d2, start, end, definition);
}

Result<double> BootstrappedCurve::forward_rate_from_factors(double at_start, double at_end, const Date& start,
                                                            const Date& end, const RateDefinition& definition) {
    // Factors 0.99 and 0.98 give a growth of 1.010204; with a year fraction of 0.25 and simple
    // compounding the rate is about 0.0408.
    const double tau = year_fraction(definition.day_counter, start, end);
    const auto rate = RV_TRY(InterestRate<double>::implied_rate(at_start / at_end, definition.day_counter,
                                                                definition.compounding, definition.frequency, tau));
    return rate.rate;
}

std::optional<KnotRange> BootstrappedCurve::positions_read(const Date& date) const {
    const double t = year_fraction(day_counter, reference_date, date);
    if (!source) return knots_read(interpolator, t, times);
    if (const auto* zero = std::get_if<ZeroRateTermStructure<double>>(&*source)) {
        // The reference date itself reads no rate.
        if (t == 0.0) return KnotRange{};
        return knots_read(zero->interpolator(), t, zero->times());
    }
    return std::nullopt;
}

Result<std::reference_wrapper<const std::vector<Dual>>> BootstrappedCurve::values() const {
    if (!pillar_values) return pillar_values_not_set();
    // A reference into this curve, not a copy: it must not outlive the curve or a replacement of
    // its pillar values.
    return std::cref(*pillar_values);
}

Result<void> BootstrappedCurve::refresh_discount_factors() {
    // Meant for a curve with a source; without one each factor would be read back from the vector
    // being written. A failure part way leaves the earlier knots refreshed.
    for (std::size_t k = 0; k < times.size(); ++k) discount_factors[k] = RV_TRY(discount_factor_from_time(times[k]));
    return {};
}

Result<void> BootstrappedCurve::bump_pillar(std::size_t i, double h) {
    if (!pillar_values) return pillar_values_not_set();
    const double v = (*pillar_values)[i].value();
    if (source) {
        if (auto* composite = std::get_if<CompositeSource>(&*source)) {
            if (!composite->base->pillar_values) return pillar_values_not_set();
            const std::size_t m = composite->base->pillar_values->size();
            // Pillar values list the base's first, so with three base pillars position 4 is
            // position 1 of the spread. The component is copied, bumped and swapped in, which
            // leaves other curves sharing the old one unmoved.
            auto& component = i < m ? composite->base : composite->spread;
            BootstrappedCurve bumped = *component;
            RV_CHECK(bumped.bump_pillar(i < m ? i : i - m, h));
            component = std::make_shared<const BootstrappedCurve>(std::move(bumped));
        } else {
            auto& zero = std::get<ZeroRateTermStructure<double>>(*source);
            std::vector<double> rates = zero.rates();
            rates[i] += h;
            auto rebuilt = RV_TRY(ZeroRateTermStructure<double>::make(zero.reference_date(), zero.dates(),
                                                                      std::move(rates), zero.rate_definition(),
                                                                      zero.interpolator(),
                                                                      zero.enable_extrapolation()));
            // The rebuild takes no labels, so they are attached again from the old curve before it
            // is replaced.
            if (zero.labels()) rebuilt = RV_TRY(std::move(rebuilt).with_pillar_labels(*zero.labels()));
            zero = std::move(rebuilt);
        }
    } else {
        if (!ift_sensitivities) return Unexpected(RVError::value_not_set("Parent curve IFT sensitivities"));
        const auto& rows = *ift_sensitivities;
        // Row k moves factor k + 1, because the first factor, at the reference date, depends on no
        // pillar. The move is first order: a sensitivity of -0.9 and h of 0.0001 lower the factor
        // by 0.00009.
        const std::size_t moved = std::min(rows.size(), discount_factors.empty() ? 0 : discount_factors.size() - 1);
        for (std::size_t k = 0; k < moved; ++k) discount_factors[k + 1] += rows[k][i] * h;
    }
    (*pillar_values)[i] = Dual::constant(nested_constant(v + h));
    // The source has moved but the factors at the knots still hold the old values until this runs.
    if (source) RV_CHECK(refresh_discount_factors());
    return {};
}

BootstrappedCurve BootstrappedCurve::with_pillar_labels(std::vector<std::string> labels) && {
    pillar_labels = std::move(labels);
    return std::move(*this);
}

BootstrappedCurve BootstrappedCurve::with_ift_sensitivities(std::vector<std::vector<double>> rows) && {
    ift_sensitivities = std::move(rows);
    return std::move(*this);
}

Result<BootstrappedCurve> BootstrappedCurve::from_components(MarketIndex market_index, const BootstrappedCurve& base,
                                                             const BootstrappedCurve& spread) {
    if (!base.pillar_values || !spread.pillar_values) return pillar_values_not_set();
    BootstrappedCurve curve;
    std::vector<Dual> values = *base.pillar_values;
    values.insert(values.end(), spread.pillar_values->begin(), spread.pillar_values->end());
    std::vector<std::string> labels = base.pillar_labels.value_or(std::vector<std::string>{});
    const auto spread_labels = spread.pillar_labels.value_or(std::vector<std::string>{});
    labels.insert(labels.end(), spread_labels.begin(), spread_labels.end());
    curve.pillar_values = std::move(values);
    curve.pillar_labels = std::move(labels);
    // A single knot at time 0 is enough, as a curve with a source never interpolates these
    // vectors.
    curve.times = {0.0};
    curve.discount_factors = {1.0};
    curve.source = CompositeSource{std::make_shared<const BootstrappedCurve>(base),
                                   std::make_shared<const BootstrappedCurve>(spread)};
    // Dates become times by the base's reference date and day counter, and the spread is read at
    // those times too.
    curve.reference_date = base.reference_date;
    curve.interpolator = base.interpolator;
    curve.day_counter = base.day_counter;
    curve.market_index = std::move(market_index);
    return curve;
}

Result<BootstrappedCurve> BootstrappedCurve::from_zero_rates(MarketIndex market_index,
                                                             ZeroRateTermStructure<double> zero) {
    BootstrappedCurve curve;
    const DayCounter dc = zero.day_counter();
    // The knot at 0 has no rate behind it: three zero-rate dates give four times and factors but
    // three pillar values.
    curve.times.push_back(0.0);
    for (const Date& d : zero.dates()) curve.times.push_back(year_fraction(dc, zero.reference_date(), d));
    for (double t : curve.times) curve.discount_factors.push_back(RV_TRY(zero.discount_factor_from_time(t)));
    std::vector<Dual> values;
    values.reserve(zero.rates().size());
    for (double r : zero.rates()) values.emplace_back(r);
    curve.pillar_values = std::move(values);
    curve.pillar_labels = zero.labels().value_or(std::vector<std::string>{});
    curve.reference_date = zero.reference_date();
    curve.interpolator = zero.interpolator();
    curve.day_counter = dc;
    curve.market_index = std::move(market_index);
    // The move comes last, since the lines above still read from `zero`.
    curve.source = std::move(zero);
    return curve;
}

}  // namespace ravelind
