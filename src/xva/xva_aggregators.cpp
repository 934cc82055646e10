/*
 * Turns the CSA terms of a netting set into CVA and FVA sums over simulated paths. The build
 * functions choose a flat or a curve-based factory and fill it with plain numbers, returning
 * configuration errors as failures. The factory's create_aggregator then puts those numbers into
 * Duals, labels them as inputs and folds spreads or survival, discounting and the path average
 * into one weight per grid date. What is left for a path is a product and a sum per date, so CVA
 * and FVA share one aggregator class and differ in weights and in the treatment of negative
 * values.
 */
#include "xva/xva_aggregators.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace ravelind {

namespace {

Dual constant(double x) { return Dual::constant(nested_constant(x)); }

// Each path term already carries 1/N, so adding up paths and then chunks gives the mean. The count
// must therefore be that of the whole run, not of one chunk. The cap is the one exposure_profiles
// uses, which keeps both averages on the same divisor.
double path_weight(std::size_t n_paths) {
    return 1.0 / static_cast<double>(std::min<std::uint64_t>(n_paths, 4294967295u));
}

// The discount factor of grid date i: the chunk's, else the factory's plain
// one, else 1.
Dual grid_discount(std::span<const Dual> chunk, const std::optional<std::vector<double>>& plain, std::size_t i) {
    // The chunk's factors come first because they are on the tape and carry the discounting
    // sensitivities; the plain ones enter as constants. A non-empty chunk span needs an entry for
    // every grid date, since i is not checked against it.
    if (!chunk.empty()) return chunk[i];
    if (plain && i < plain->size()) return constant((*plain)[i]);
    return constant(1.0);
}

// Every path term is V_i x W_i with W_i fixed for the chunk: the weights are
// recorded once below the tape mark, and a path adds one node per date.
class WeightedSumAggregator final : public XvaAggregator {
public:
    WeightedSumAggregator(std::string_view name, std::vector<Dual> weights, std::size_t first, bool positive_part)
        : name_(name), weights_(std::move(weights)), first_(first), positive_part_(positive_part) {}

    std::string_view name() const override { return name_; }

    Dual aggregate_path(std::span<const Dual> values, std::span<const Date> grid) const override {
        // Dates beyond the shortest of the three lists add nothing.
        const std::size_t m = std::min({values.size(), grid.size(), weights_.size()});
        Dual total;
        // With the positive part on, a value of exactly 0 stays in the sum: it adds nothing to the
        // total but passes its weight on as the derivative.
        for (std::size_t i = first_; i < m; ++i) {
            // max(V, 0): the branch taken decides the derivative.
            if (positive_part_ && !(values[i].value() >= 0.0)) continue;
            total = total + values[i] * weights_[i];
        }
        return total;
    }

private:
    // Not owned: it views the string literals given by cva_bundle and fva_bundle, and any other
    // name must outlive the aggregator too.
    std::string_view name_;
    // Indexed by grid date; entries below `first_` are unused.
    std::vector<Dual> weights_;
    std::size_t first_;
    bool positive_part_;
};

// CVA = L w sum_{i>=1} max(V_i, 0) D_i (S_{i-1} - S_i).
AggregatorBundle cva_bundle(std::vector<LabelledInput> inputs, const std::vector<Dual>& survival, const Dual& lgd,
                            std::span<const Dual> chunk_dfs, const std::optional<std::vector<double>>& plain_dfs,
                            std::size_t n_paths) {
    const double w = path_weight(n_paths);
    std::vector<Dual> weights(survival.size());
    // The default probability of a period is paired with the value at its end. With D = 0.9,
    // survival falling from 0.98 to 0.95, lgd 0.6 and 1,000 paths the weight is 0.9 x 0.03 x 0.6 /
    // 1,000 = 0.0000162, so a value of 1,000,000 adds 16.2.
    for (std::size_t i = 1; i < survival.size(); ++i)
        weights[i] = grid_discount(chunk_dfs, plain_dfs, i) * (survival[i - 1] - survival[i]) * lgd * w;
    return {std::move(inputs), std::make_unique<WeightedSumAggregator>("CVA", std::move(weights), 1, true)};
}

// FVA = w sum_{i>=0} V_{i+1} s_{i+1} τ(t_i, t_{i+1}) D_{i+1}, signed.
AggregatorBundle fva_bundle(std::vector<LabelledInput> inputs, const std::vector<Dual>& spreads,
                            std::span<const Date> grid, std::span<const Dual> chunk_dfs,
                            const std::optional<std::vector<double>>& plain_dfs, std::size_t n_paths) {
    const double w = path_weight(n_paths);
    std::vector<Dual> weights(grid.size());
    // Each weight covers the period ending at date i and takes the spread of that end date. A
    // spread of 0.01 over 73 days (tau 0.2) with D = 0.95 and 1,000 paths gives 0.0000019.
    for (std::size_t i = 1; i < grid.size(); ++i) {
        const double tau = year_fraction(DayCounter::Actual365, grid[i - 1], grid[i]);
        weights[i] = spreads[i] * grid_discount(chunk_dfs, plain_dfs, i) * (tau * w);
    }
    return {std::move(inputs), std::make_unique<WeightedSumAggregator>("FVA", std::move(weights), 1, false)};
}

// Linear in time between pillars, flat beyond the last, 0 without pillars.
Dual interpolated_spread(double t, const std::vector<double>& times, const std::vector<Dual>& spreads) {
    if (times.empty()) return constant(0.0);
    // Flat before the first pillar as well. Later segments divide by the gap between pillar times,
    // so the times must strictly increase.
    if (t <= times.front()) return spreads.front();
    for (std::size_t k = 1; k < times.size(); ++k)
        if (t <= times[k])
            return spreads[k - 1] + (spreads[k] - spreads[k - 1]) * ((t - times[k - 1]) / (times[k] - times[k - 1]));
    return spreads.back();
}

// Log-linear in time between (0, 1) and the pillars; the last segment's
// slope continues beyond the last pillar.
Dual interpolated_survival(double t, const std::vector<double>& times, const std::vector<Dual>& log_values) {
    if (t <= 0.0 || times.empty()) return constant(1.0);
    // Finds the first pillar not before t, which ends the segment t lies in.
    std::size_t k = 0;
    while (k < times.size() && t > times[k]) ++k;
    // Beyond the last pillar, k steps back so that the last segment is extended. With times 1 and
    // 3 and logs -0.02 and -0.08, t = 5 gives -0.02 - 0.06 x 4 / 2 = -0.14, a survival of about
    // 0.869.
    if (k == times.size()) k = times.size() - 1;
    // The segment from (0, log 1 = 0) to the first pillar. With a single pillar it serves every
    // later t too, which amounts to a constant hazard rate.
    if (k == 0) return Dual(exp(log_values[0] * (t / times[0])));
    return Dual(exp(log_values[k - 1] +
                    (log_values[k] - log_values[k - 1]) * ((t - times[k - 1]) / (times[k] - times[k - 1]))));
}

}  // namespace

AggregatorBundle CvaFactory::create_aggregator(const Date& valuation_date, std::span<const Date> grid,
                                               std::span<const Dual> chunk_dfs) const {
    const Dual s(credit_spread);
    const Dual r(recovery);
    const Dual lgd = 1.0 - r;
    // The flat hazard implied by the spread: 0.012 with recovery 0.4 gives 0.012 / 0.6 = 0.02, so
    // survival at five years is exp(-0.1), about 0.905. Recovery thus acts on CVA twice, through
    // the hazard and through lgd, and its sensitivity holds both effects. It must differ from 1.
    const Dual hazard = s / lgd;
    std::vector<Dual> survival;
    survival.reserve(grid.size());
    for (const Date& t : grid)
        survival.push_back(Dual(exp(hazard * -year_fraction(DayCounter::Actual365, valuation_date, t))));
    return cva_bundle({{"CVA.credit_spread", s}, {"CVA.recovery", r}}, survival, lgd, chunk_dfs, discount_factors,
                      n_paths);
}

AggregatorBundle CreditCurveCvaFactory::create_aggregator(const Date& valuation_date, std::span<const Date> grid,
                                                          std::span<const Dual> chunk_dfs) const {
    std::vector<LabelledInput> inputs;
    std::vector<double> times;
    std::vector<Dual> log_values;
    for (std::size_t k = 0; k < values.size(); ++k) {
        // The Dual is made from the survival probability itself and the log taken afterwards, so
        // the reported sensitivity is to the probability, not to its log. Probabilities must be
        // positive.
        const Dual p(values[k]);
        // A pillar without a label still shapes the curve, but its sensitivity is not reported.
        if (k < labels.size()) inputs.emplace_back(fmt::format("CVA.{}", labels[k]), p);
        times.push_back(year_fraction(day_counter, valuation_date, dates[k]));
        log_values.push_back(Dual::ln(p));
    }
    const Dual r(recovery);
    inputs.emplace_back("CVA.recovery", r);
    const Dual lgd = 1.0 - r;
    std::vector<Dual> survival;
    survival.reserve(grid.size());
    for (const Date& t : grid)
        survival.push_back(interpolated_survival(year_fraction(day_counter, valuation_date, t), times, log_values));
    return cva_bundle(std::move(inputs), survival, lgd, chunk_dfs, discount_factors, n_paths);
}

AggregatorBundle FvaFactory::create_aggregator(const Date&, std::span<const Date> grid,
                                               std::span<const Dual> chunk_dfs) const {
    const Dual s(funding_spread);
    // Every grid date gets a copy of the same Dual, so the effects of all dates gather in one
    // funding spread sensitivity.
    return fva_bundle({{"FVA.funding_spread", s}}, std::vector<Dual>(grid.size(), s), grid, chunk_dfs,
                      discount_factors, n_paths);
}

AggregatorBundle FundingCurveFvaFactory::create_aggregator(const Date& valuation_date, std::span<const Date> grid,
                                                           std::span<const Dual> chunk_dfs) const {
    std::vector<LabelledInput> inputs;
    std::vector<double> times;
    std::vector<Dual> pillars;
    // These pillars come from the funding index and may be absent, in which case the interpolation
    // below yields 0 and only the spread curve counts. When both are configured, their spreads add
    // up.
    for (std::size_t k = 0; k < spreads.size(); ++k) {
        const Dual sigma(spreads[k]);
        if (k < labels.size()) inputs.emplace_back(fmt::format("FVA.{}", labels[k]), sigma);
        times.push_back(year_fraction(day_counter, valuation_date, dates[k]));
        pillars.push_back(sigma);
    }
    std::optional<ZeroRateTermStructure<Dual>> curve;
    if (spread_curve) {
        // Converted anew in each call, so that the rates used below are the same Duals that are
        // labelled as inputs here.
        curve.emplace(spread_curve->to_dual());
        for (std::size_t k = 0; k < curve->dates().size(); ++k)
            inputs.emplace_back(fmt::format("FVA.funding_spread.{}", curve->dates()[k].to_string()), curve->rates()[k]);
    }
    std::vector<Dual> spread_at;
    spread_at.reserve(grid.size());
    for (const Date& t : grid) {
        Dual s = interpolated_spread(year_fraction(day_counter, valuation_date, t), times, pillars);
        if (curve) {
            // Time runs from the curve's own reference date under its own day count, which may
            // differ from the valuation date and day count used for the pillars.
            const double time = year_fraction(curve->day_counter(), curve->reference_date(), t);
            auto rate = curve->zero_rate_from_time(time);
            // The factory was built only once this rate was known at every grid date.
            if (!rate) stop("funding spread curve failed at {}: {}", t.to_string(), rate.error().to_string());
            s = s + *rate;
        }
        spread_at.push_back(s);
    }
    return fva_bundle(std::move(inputs), spread_at, grid, chunk_dfs, discount_factors, n_paths);
}

Result<std::unique_ptr<XvaAggregatorFactory>> build_cva_factory(const std::string& netting_set, const CsaTerms& csa,
                                                                const std::vector<double>& base_discount_factors,
                                                                const IndexMap<CreditCurveSnapshot>& credit_curves,
                                                                std::size_t n_paths) {
    // The flat credit spread is read only when no credit index is given; the recovery comes from
    // the CSA terms in both cases.
    if (!csa.credit_index) {
        auto factory = std::make_unique<CvaFactory>();
        factory->discount_factors = base_discount_factors;
        factory->credit_spread = csa.credit_spread;
        factory->recovery = csa.recovery;
        factory->n_paths = n_paths;
        return factory;
    }
    const auto found = credit_curves.find(*csa.credit_index);
    if (found == credit_curves.end())
        return Unexpected(RVError::not_found(
            fmt::format("Netting set '{}' references credit curve {}, but it was not bootstrapped in the pricing context",
                        netting_set, csa.credit_index->to_string())));
    const CreditCurveSnapshot& snapshot = found->second;
    auto factory = std::make_unique<CreditCurveCvaFactory>();
    factory->dates = snapshot.dates;
    factory->values = snapshot.values;
    factory->labels = snapshot.labels;
    factory->day_counter = snapshot.day_counter;
    factory->discount_factors = base_discount_factors;
    factory->recovery = csa.recovery;
    factory->n_paths = n_paths;
    return factory;
}

Result<std::unique_ptr<XvaAggregatorFactory>> build_fva_factory(const std::string& netting_set, const CsaTerms& csa,
                                                                const DiscountTermStructure<double>& base_curve,
                                                                const std::vector<double>& base_discount_factors,
                                                                std::span<const Date> grid,
                                                                const IndexMap<CurveSnapshot>& discount_curves,
                                                                const Date& evaluation_date, std::size_t n_paths) {
    // The flat funding spread counts only when neither curve source is set; it is not added to
    // them.
    if (!csa.funding_spread_curve && !csa.funding_index) {
        auto factory = std::make_unique<FvaFactory>();
        factory->discount_factors = base_discount_factors;
        factory->funding_spread = csa.funding_spread;
        factory->n_paths = n_paths;
        return factory;
    }
    if (csa.funding_spread_curve) {
        const auto& curve = *csa.funding_spread_curve;
        // Evaluates the curve at every grid date now, so that a bad one is returned as an error
        // here, before any aggregator is created from the factory.
        for (const Date& date : grid) {
            const double rate = RV_TRY(
                curve.zero_rate_from_time(year_fraction(curve.day_counter(), curve.reference_date(), date)));
            if (!std::isfinite(rate))
                return invalid_value_failure(fmt::format("Non-finite funding spread at {}", date.to_string()));
        }
    }
    auto factory = std::make_unique<FundingCurveFvaFactory>();
    factory->spread_curve = csa.funding_spread_curve;
    factory->discount_factors = base_discount_factors;
    factory->n_paths = n_paths;
    if (!csa.funding_index) return factory;

    const auto found = discount_curves.find(*csa.funding_index);
    if (found == discount_curves.end())
        return Unexpected(RVError::not_found(
            fmt::format("Netting set '{}' references funding curve {}, but it was not bootstrapped in the pricing context",
                        netting_set, csa.funding_index->to_string())));
    const CurveSnapshot& snapshot = found->second;
    const auto funding = RV_TRY(snapshot.build_plain_curve());
    // Start of the current forward period; it moves only when a pillar is kept, so the periods
    // join without gaps even if pillars are skipped.
    Date start = evaluation_date;
    for (const Date& date : snapshot.dates) {
        if (date <= evaluation_date) continue;
        const double tau = year_fraction(snapshot.day_counter, start, date);
        // Two distinct dates can be zero time apart under some day counts; skipping the pillar
        // avoids dividing by zero below.
        if (tau <= 0.0) continue;
        const double base_ratio = RV_TRY(base_curve.discount_factor(date)) / RV_TRY(base_curve.discount_factor(start));
        const double funding_ratio = RV_TRY(funding.discount_factor(date)) / RV_TRY(funding.discount_factor(start));
        // The funding forward rate less the base forward rate over the period, continuously
        // compounded. With tau = 1, a base ratio of 0.97 and a funding ratio of 0.96 it is ln(0.97
        // / 0.96), about 0.0104. The result is a plain number, so sensitivities to the base curve
        // hold this spread fixed.
        factory->spreads.push_back(std::log(base_ratio / funding_ratio) / tau);
        factory->dates.push_back(date);
        start = date;
    }
    // The snapshot's labels match by position only if no pillar was dropped above; otherwise
    // labels are made from the dates that were kept.
    factory->labels = snapshot.pillar_labels.size() == factory->spreads.size()
                          ? snapshot.pillar_labels
                          : funding_pillar_labels(*csa.funding_index, factory->dates);
    // The same day count that measured tau, so create_aggregator places the pillars on the time
    // scale their spreads were derived in.
    factory->day_counter = snapshot.day_counter;
    return factory;
}

}  // namespace ravelind
