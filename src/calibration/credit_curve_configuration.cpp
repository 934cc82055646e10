#include "calibration/credit_curve_configuration.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "calibration/constructed_element_store.hpp"
#include "instruments/cashflows/make_leg.hpp"
#include "instruments/credit/cds_legs.hpp"
#include "math/bisection.hpp"
#include "time/quote_dates.hpp"
#include "utils/float_text.hpp"

namespace ravelind {

namespace {

// The hazard rate of a segment whose spread is not above zero.
constexpr double riskless_hazard = 1e-12;
// The spread bump of the quote sensitivities.
constexpr double spread_bump = 1e-6;
// Sensitivities at or below this size carry no dependence.
constexpr double negligible = 1e-16;

// The hazard integrated to time t over the pillars at `times` with `rates`,
// `tail` beyond the last of them.
double integrated_hazard(double t, std::span<const double> times, std::span<const double> rates, double tail) {
    double total = 0.0;
    double previous = 0.0;
    for (std::size_t j = 0; j < times.size(); ++j) {
        if (t > times[j]) {
            total += rates[j] * (times[j] - previous);
            previous = times[j];
            continue;
        }
        return total + rates[j] * std::max(t - previous, 0.0);
    }
    return total + tail * std::max(t - previous, 0.0);
}

struct Entry {
    std::string identifier;
    double spread;
    Date maturity;
    DayCounter accrual;
};

// Which nodes of the plain discount copy move which pillar values of the
// discount element: row j (node j of the copy) holds d node_j / d value_c.
struct DiscountChain {
    std::vector<std::vector<double>> rows;
    std::vector<double> values;
    std::vector<std::string> labels;
};

// The element's implicit-function rows tie its nodes to its pillar values; a
// curve without them (a supplied or zero-rate curve) gives no chain, and the
// survival curve then holds it fixed.
DiscountChain discount_chain(const DiscountCurveElement& element, std::size_t plain_nodes) {
    DiscountChain chain;
    const Borrow<ADCurveElement> curve = element.curve();
    const auto ift = curve->ift_sensitivities();
    const PillarList<Dual> pillars = curve->pillars();
    const std::optional<CurveNodes<Dual>> nodes = curve->nodes();
    if (!ift || pillars.empty() || !nodes || nodes->size() > plain_nodes) return chain;
    // The plain copy starts at the reference date even when the element does not.
    const std::size_t offset = plain_nodes - nodes->size();
    const std::size_t q = pillars.size();
    chain.rows.assign(plain_nodes, std::vector<double>(q, 0.0));
    bool any = false;
    for (std::size_t node = 1; node < nodes->size() && node - 1 < ift->size(); ++node) {
        const std::vector<double>& row = (*ift)[node - 1];
        for (std::size_t c = 0; c < std::min(q, row.size()); ++c)
            if (std::abs(row[c]) > negligible) {
                chain.rows[node + offset][c] = row[c];
                any = true;
            }
    }
    if (!any) return {};
    for (const auto& [label, value] : pillars) {
        chain.labels.push_back(label);
        chain.values.push_back(value.get().value());
    }
    return chain;
}

// The objective of each pillar at the given hazard rates: the pillar's CDS
// premium minus protection with rates 0..k.
struct PillarObjectives {
    const std::vector<std::vector<Date>>& schedules;
    std::span<const double> spreads;

    Result<double> of(const StripContext& on, std::size_t k, std::span<const double> hazards) const {
        const HazardObjective objective(on, hazards.first(k), schedules[k], spreads[k],
                                        on.accrual_day_counters[k]);
        return objective.call(hazards[k]);
    }
};

// The sensitivities of the survival at each pillar to the pillar values of
// the discount element, by the implicit-function theorem at the solved
// rates: the strip zeroes g_k(h, DF) for every solved pillar k, so
// dh/dDF_j = -(dg/dh)^-1 dg/dDF_j with dg/dh lower triangular.
Result<std::vector<std::vector<double>>> discount_sensitivities(const StripContext& context,
                                                                std::span<const double> spreads,
                                                                std::span<const double> hazards,
                                                                std::span<const double> survivals,
                                                                const DiscountChain& chain) {
    const std::size_t n = hazards.size();
    const std::size_t q = chain.values.size();
    std::vector<std::vector<double>> out(n, std::vector<double>(q, 0.0));
    std::vector<bool> solved(n);
    std::vector<std::vector<Date>> schedules(n);
    for (std::size_t k = 0; k < n; ++k) {
        solved[k] = spreads[k] > 0.0;
        if (solved[k])
            schedules[k] = RV_TRY(cds_premium_dates(context.reference_date, context.maturities[k],
                                                    context.premium_frequency));
    }
    const PillarObjectives objectives{schedules, spreads};

    // dg_k/dh_i for i <= k, central differences of the leg walk.
    constexpr double hazard_step = 1e-6;
    std::vector<std::vector<double>> jacobian(n, std::vector<double>(n, 0.0));
    std::vector<double> point(hazards.begin(), hazards.end());
    for (std::size_t k = 0; k < n; ++k) {
        if (!solved[k]) continue;
        for (std::size_t i = 0; i <= k; ++i) {
            point[i] = hazards[i] + hazard_step;
            const double up = RV_TRY(objectives.of(context, k, point));
            point[i] = hazards[i] - hazard_step;
            const double down = RV_TRY(objectives.of(context, k, point));
            point[i] = hazards[i];
            jacobian[k][i] = (up - down) / (2 * hazard_step);
        }
        // A rate the objective does not move is held fixed.
        if (!(std::abs(jacobian[k][k]) > 0.0)) solved[k] = false;
    }

    std::vector<Date> dates = context.discount.dates();
    std::vector<double> factors = context.discount.discount_factors();
    std::vector<double> column(n), dh(n);
    for (std::size_t j = 1; j < factors.size(); ++j) {
        const std::vector<double>& chain_row = chain.rows[j];
        if (std::none_of(chain_row.begin(), chain_row.end(), [](double x) { return x != 0.0; })) continue;
        const double old = factors[j];
        const double h = std::max(std::abs(old) * 1e-6, 1e-10);
        const auto bumped = [&](double factor) -> Result<std::vector<double>> {
            factors[j] = factor;
            StripContext on = context;
            on.discount = RV_TRY(DiscountTermStructure<double>::make(dates, factors, context.discount.day_counter(),
                                                                      Interpolator::LogLinear, true));
            factors[j] = old;
            std::vector<double> g(n, 0.0);
            for (std::size_t k = 0; k < n; ++k)
                if (solved[k]) g[k] = RV_TRY(objectives.of(on, k, hazards));
            return g;
        };
        const std::vector<double> up = RV_TRY(bumped(old + h));
        const std::vector<double> down = RV_TRY(bumped(std::max(old - h, 1e-10)));
        const double applied = old + h - std::max(old - h, 1e-10);
        for (std::size_t k = 0; k < n; ++k) column[k] = (up[k] - down[k]) / applied;
        // Forward substitution; an unsolved rate does not move.
        for (std::size_t k = 0; k < n; ++k) {
            if (!solved[k]) {
                dh[k] = 0.0;
                continue;
            }
            double rhs = -column[k];
            for (std::size_t i = 0; i < k; ++i) rhs -= jacobian[k][i] * dh[i];
            dh[k] = rhs / jacobian[k][k];
        }
        // S_k = exp(-sum_{i<=k} h_i (T_i - T_{i-1})), chained to the pillar values.
        double previous_time = 0.0;
        double exponent = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double t = context.time(context.maturities[k]);
            exponent += dh[k] * (t - previous_time);
            previous_time = t;
            const double d_survival = -survivals[k] * exponent;
            for (std::size_t c = 0; c < q; ++c) out[k][c] += d_survival * chain_row[c];
        }
    }
    return out;
}

}  // namespace

double StripContext::time(const Date& date) const { return year_fraction(day_counter, reference_date, date); }

Result<double> HazardObjective::call(double hazard_rate) const {
    const StripContext& c = *context_;
    // One reference each, so that neither function stores its capture on the heap.
    struct Segments {
        const StripContext& context;
        std::span<const double> times;
        std::span<const double> rates;
        double trial;
    } const segments{c, times_, solved_, hazard_rate};
    const DateCurve<double> discount = [&c](const Date& d) { return c.discount.discount_factor(d); };
    const DateCurve<double> survival = [&segments](const Date& d) -> Result<double> {
        return std::exp(-integrated_hazard(segments.context.time(d), segments.times, segments.rates, segments.trial));
    };
    const CdsLegs<double> legs = RV_TRY(cds_legs(schedule_, accrual_, c.reference_date, discount, survival));
    const double difference = spread_ * legs.annuity - (1.0 - c.recovery) * legs.default_leg;
    if (!std::isfinite(difference))
        return Unexpected(RVError::solver(
            fmt::format("CDS legs are not finite at hazard rate {}", plain_double_text(hazard_rate))));
    return difference;
}

Result<std::vector<double>> StripContext::strip(std::span<const double> spreads) const {
    std::vector<double> hazards;
    hazards.reserve(maturities.size());
    const Bisection bisection{riskless_hazard, 20.0, 1e-12, 200};
    for (std::size_t i = 0; i < maturities.size(); ++i) {
        if (!(spreads[i] > 0.0)) {
            hazards.push_back(riskless_hazard);
            continue;
        }
        const std::vector<Date> schedule = RV_TRY(cds_premium_dates(reference_date, maturities[i], premium_frequency));
        HazardObjective objective(*this, hazards, schedule, spreads[i], accrual_day_counters[i]);
        auto solved = bisection.solve(objective);
        if (!solved)
            return Unexpected(RVError::solver(fmt::format("Credit strip failed at pillar {} ({}): {}", i,
                                                          maturities[i].to_string(), solved.error().to_string())));
        hazards.push_back(solved->solution);
    }
    return hazards;
}

std::vector<double> StripContext::survivals_at_pillars(std::span<const double> hazard_rates) const {
    std::vector<double> times;
    times.reserve(hazard_rates.size());
    for (std::size_t j = 0; j < hazard_rates.size(); ++j) times.push_back(time(maturities[j]));
    const double tail = hazard_rates.empty() ? 0.0 : hazard_rates.back();
    std::vector<double> out;
    out.reserve(maturities.size());
    for (const Date& maturity : maturities)
        out.push_back(std::exp(-integrated_hazard(time(maturity), times, hazard_rates, tail)));
    return out;
}

Result<CreditCurveElement> CreditCurveBootstrapper::bootstrap_single(const CreditCurveConfiguration& configuration,
                                                                     const QuoteSelector& quotes, Level level,
                                                                     const ConstructedElementStore& elements) {
    const MarketIndex& index = configuration.market_index;
    const DiscountCurveElement* discount = elements.discount_curve(configuration.discount_index);
    if (discount == nullptr)
        return Unexpected(RVError::not_found(
            fmt::format("Discount curve {} required by credit curve {}", configuration.discount_index, index)));
    DiscountTermStructure<double> plain = RV_TRY(discount->to_f64_term_structure(configuration.day_counter));
    const Date reference = quotes.reference_date();

    std::vector<Entry> entries;
    entries.reserve(configuration.quotes.size());
    for (const std::string& identifier : configuration.quotes) {
        const std::optional<Quote> quote = quotes.select(identifier);
        if (!quote) return Unexpected(RVError::not_found(fmt::format("CDS quote {}", identifier)));
        const QuoteDetails& details = quote->details;
        // Whatever its kind, a quote with a tenor is read as a CDS spread.
        if (!details.tenor)
            return Unexpected(RVError::invalid_value(fmt::format("CDS quote {} has no tenor", details.identifier)));
        const double spread = RV_TRY(quote->levels.value(level));
        // A NaN would pass as "not above zero" and give a riskless segment.
        if (!std::isfinite(spread))
            return Unexpected(RVError::invalid_value(fmt::format("{} value of quote '{}' for curve {} is not finite",
                                                                 debug_name(level), details.identifier, index)));
        const Date maturity = RV_TRY(add_quote_tenor(reference, *details.tenor, details.identifier));
        entries.push_back({details.identifier, spread, maturity, details.day_counter.value_or(configuration.day_counter)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.maturity < b.maturity; });
    for (std::size_t k = 1; k < entries.size(); ++k)
        if (entries[k - 1].maturity == entries[k].maturity)
            return Unexpected(
                RVError::invalid_value(fmt::format("Credit curve {} has duplicate pillar maturities", index)));
    if (entries.empty()) return Unexpected(RVError::invalid_value(fmt::format("Credit curve {} has no quotes", index)));
    RV_CHECK(check_schedule_frequency(configuration.premium_frequency));
    // Checked here, not left to the solve: a curve whose spreads are none of
    // them positive solves nothing, and would build on any recovery.
    if (const double r = configuration.recovery; !(std::isfinite(r) && r < 1.0))
        return invalid_value_failure(
            fmt::format("Credit curve {} recovery must be finite and below 1, got {}", index, plain_double_text(r)));

    const std::size_t n = entries.size();
    StripContext context{std::move(plain), {}, {}, configuration.recovery, reference,
                         configuration.premium_frequency, configuration.day_counter};
    std::vector<double> spreads;
    std::vector<std::string> labels;
    for (const Entry& e : entries) {
        context.maturities.push_back(e.maturity);
        context.accrual_day_counters.push_back(e.accrual);
        spreads.push_back(e.spread);
        labels.push_back(e.identifier);
    }
    const std::vector<double> hazards = RV_TRY(context.strip(spreads));
    const std::vector<double> survivals = context.survivals_at_pillars(hazards);

    // Own quotes: one-sided differences of whole strips; the strip being
    // sequential, a later spread never moves an earlier pillar.
    std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
    std::vector<double> bumped = spreads;
    for (std::size_t j = 0; j < n; ++j) {
        bumped[j] = spreads[j] + spread_bump;
        const std::vector<double> moved = context.survivals_at_pillars(RV_TRY(context.strip(bumped)));
        bumped[j] = spreads[j];
        for (std::size_t k = j; k < n; ++k) rows[k][j] = (moved[k] - survivals[k]) / spread_bump;
    }
    // The discount curve's quotes, which the strip also depends on.
    const DiscountChain chain = discount_chain(*discount, context.discount.dates().size());
    if (!chain.values.empty()) {
        const auto through = RV_TRY(discount_sensitivities(context, spreads, hazards, survivals, chain));
        for (std::size_t k = 0; k < n; ++k) rows[k].insert(rows[k].end(), through[k].begin(), through[k].end());
        labels.insert(labels.end(), chain.labels.begin(), chain.labels.end());
    }

    std::vector<Date> dates{reference};
    std::vector<Dual> nodes{Dual(1.0)};
    for (std::size_t k = 0; k < n; ++k) {
        dates.push_back(context.maturities[k]);
        nodes.emplace_back(survivals[k]);
    }
    std::vector<Dual> values;
    values.reserve(n + chain.values.size());
    for (double s : spreads) values.emplace_back(s);
    for (double v : chain.values) values.emplace_back(v);
    auto curve = RV_TRY(DiscountTermStructure<Dual>::make(std::move(dates), std::move(nodes), configuration.day_counter,
                                                          configuration.interpolator,
                                                          configuration.enable_extrapolation));
    curve = RV_TRY(std::move(curve).with_pillar_values(std::move(values)));
    curve = RV_TRY(std::move(curve).with_pillar_labels(std::move(labels)));
    curve = std::move(curve).with_ift_sensitivities(std::move(rows));
    return CreditCurveElement(index, std::make_unique<DiscountTermStructure<Dual>>(std::move(curve)),
                              configuration.recovery);
}

Result<std::unordered_map<MarketIndex, CreditCurveElement>> CreditCurveBootstrapper::bootstrap(
    const QuoteSelector& quotes, Level level, const ConstructedElementStore& elements) const {
    std::unordered_map<MarketIndex, CreditCurveElement> out;
    for (const CreditCurveConfiguration& configuration : configurations_)
        out.insert_or_assign(configuration.market_index, RV_TRY(bootstrap_single(configuration, quotes, level, elements)));
    return out;
}

}  // namespace ravelind
