/*
 * Turns stored plain numbers back into curves and sigma schedules, as Duals where derivatives are
 * wanted and as doubles where values suffice. A Dual build wraps its numbers first and then forms
 * the curve or schedule from them, so results can be traced back to these inputs. Failures come
 * back through Result, and a build stops at the first one.
 */
#include "xva/curve_snapshot.hpp"

#include <tuple>

#include <fmt/format.h>

namespace ravelind {

// Compares the fields from left to right, kind first. Indices that agree in all six share one map
// entry, so whatever tells two indices apart has to be in this key.
bool MarketIndexOrder::operator()(const MarketIndex& a, const MarketIndex& b) const {
    auto key = [](const MarketIndex& i) {
        return std::tuple(i.kind(), std::string_view(i.name()), i.pair().base, i.pair().quote, i.currency(),
                          i.collateral_currency());
    };
    return key(a) < key(b);
}

Result<DiscountTermStructure<Dual>> CurveSnapshot::build_dualfwd_curve(std::optional<DayCounter> time_basis) const {
    std::vector<Dual> factors;
    factors.reserve(discount_factors.size());
    for (double df : discount_factors) factors.emplace_back(df);
    auto curve = RV_TRY(DiscountTermStructure<Dual>::make(dates, std::move(factors), time_basis.value_or(day_counter),
                                                          interpolator, true));
    // A curve without pillars rebuilds without them.
    if (!pillar_values.empty()) {
        std::vector<Dual> values;
        values.reserve(pillar_values.size());
        for (double v : pillar_values) values.emplace_back(v);
        curve = RV_TRY(std::move(curve).with_pillar_values(std::move(values)));
    }
    if (!pillar_labels.empty()) curve = RV_TRY(std::move(curve).with_pillar_labels(pillar_labels));
    if (ift_sensitivities) curve = std::move(curve).with_ift_sensitivities(*ift_sensitivities);
    // Comes last so that it acts on the curve with its pillar values, labels and sensitivities
    // already attached.
    curve.put_pillars_on_tape();
    return curve;
}

Result<DiscountTermStructure<double>> CurveSnapshot::build_plain_curve() const {
    return DiscountTermStructure<double>::make(dates, discount_factors, day_counter, interpolator, true);
}

Result<void> check_sigma_pillars(const MarketIndex& index, std::size_t pieces, std::size_t pillars) {
    if (pieces == pillars) return {};
    return Unexpected(RVError::unexpected(fmt::format("Calibration of {} gave {} sigma pieces but {} volatility pillars",
                                                      index.to_string(), pieces, pillars)));
}

Result<std::vector<std::pair<double, Dual>>> LgmResolvedParams::dualfwd_schedule(
    const MarketIndex& index, std::vector<LabelledInput>& inputs) const {
    std::vector<std::pair<double, Dual>> out;
    out.reserve(sigma_schedule.size());
    // Without pillars the sigmas are not added to `inputs`, so no sensitivity is reported for
    // them.
    if (!vol_pillars) {
        for (const auto& [time, sigma] : sigma_schedule) out.emplace_back(time, Dual(sigma));
        return out;
    }
    // The loop indexes the pillars by piece, so fewer pillars than pieces would read past their
    // end.
    RV_CHECK(check_sigma_pillars(index, sigma_schedule.size(), vol_pillars->size()));
    for (std::size_t k = 0; k < sigma_schedule.size(); ++k) {
        const auto& [time, sigma] = sigma_schedule[k];
        const VolPillar& pillar = (*vol_pillars)[k];
        // The same vol goes to `inputs` and into the formula, which ties the label to the slope.
        // With sigma 0.01, market vol 0.2 and sensitivity 0.5 the difference is zero: the piece is
        // worth 0.01 and its slope to the vol is 0.5.
        const Dual vol(pillar.market_vol);
        inputs.emplace_back(pillar.label, vol);
        // One formula: the value stays sigma, the slope is the Jacobian's.
        out.emplace_back(time, Dual(sigma + pillar.sigma_sensitivity * (vol - pillar.market_vol)));
    }
    return out;
}

Result<std::vector<double>> grid_discount_factors(const DiscountTermStructure<double>& curve,
                                                  std::span<const Date> grid) {
    std::vector<double> out;
    out.reserve(grid.size());
    for (const Date& date : grid) out.push_back(RV_TRY(curve.discount_factor(date)));
    return out;
}

// Labels follow the order of the dates, so they can be matched by position; a repeated date
// repeats its label.
std::vector<std::string> funding_pillar_labels(const MarketIndex& index, std::span<const Date> dates) {
    std::vector<std::string> out;
    out.reserve(dates.size());
    for (const Date& date : dates) out.push_back(fmt::format("{}.{}", index.to_string(), date.to_string()));
    return out;
}

}  // namespace ravelind
