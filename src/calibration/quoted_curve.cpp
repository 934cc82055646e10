/*
 * Turns discount-factor or zero-rate quotes straight into a curve, with no solving step. resolve
 * checks the quotes against each other and the configuration, sorts them by pillar and stores them
 * as parallel date, value and label vectors. It fills rate_convention only for zero rates, and
 * construct branches on that field to choose a discount or a zero-rate structure. Either branch
 * returns a Dual curve together with a plain companion describing the same pillars. construct
 * relies on the order and ranges that resolve has established.
 */
#include "calibration/quoted_curve.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "calibration/curve_configuration.hpp"
#include "curves/discount_term_structure.hpp"
#include "curves/zero_rate_term_structure.hpp"
#include "time/quote_dates.hpp"

namespace ravelind {

namespace {

bool is_direct(const Quote& q) {
    return q.details.instrument == QuoteInstrument::DiscountFactor || q.details.instrument == QuoteInstrument::ZeroRate;
}

// Defaults are filled in before conventions are compared, so a quote that leaves compounding unset
// matches one that states Continuous, and an unset day counter matches the configured one.
RateDefinition convention_of(const QuoteDetails& d, DayCounter configured) {
    return RateDefinition{d.day_counter.value_or(configured), d.compounding.value_or(Compounding::Continuous),
                          d.frequency.value_or(Frequency::Annual)};
}

struct Entry {
    double value;
    Date pillar;
    std::string identifier;
};

}  // namespace

Result<std::optional<QuotedCurve>> QuotedCurve::resolve(std::span<const Quote> quotes, const Date& reference_date,
                                                         Level level, const CurveConfiguration& configuration) {
    // An empty span also returns here, because none_of is true for it, so front() below has an
    // element to read. A single direct quote is enough to go on, and from then on a non-direct
    // quote among them is an error rather than being skipped.
    if (std::none_of(quotes.begin(), quotes.end(), is_direct)) return std::optional<QuotedCurve>{};
    const MarketIndex& index = configuration.market_index;
    // The first quote sets the family, currency and convention for the rest. If it is not direct
    // itself, it fails its own is_direct test in the loop.
    const QuoteDetails& first = quotes.front().details;
    const QuoteInstrument family = first.instrument;
    const bool discount_family = family == QuoteInstrument::DiscountFactor;
    const RateDefinition reference_convention = convention_of(first, configuration.day_counter);

    std::vector<Entry> entries;
    entries.reserve(quotes.size());
    for (const Quote& q : quotes) {
        const QuoteDetails& d = q.details;
        // Conventions are compared for zero rates only; discount factors with different stated
        // compounding still form one family.
        const bool same_family = is_direct(q) && d.instrument == family &&
                                 (discount_family || convention_of(d, configuration.day_counter) == reference_convention) &&
                                 d.currency == first.currency;
        if (!same_family)
            return Unexpected(RVError::invalid_value(fmt::format(
                "Curve {} requires one direct quote family with matching currency and rate conventions", index)));
        if (d.market_index != index)
            return Unexpected(RVError::invalid_value(
                fmt::format("Direct quote '{}' does not match curve index {}", d.identifier, index)));
        Date pillar;
        // An explicit maturity wins over a tenor, which is counted from the reference date.
        if (d.maturity) pillar = *d.maturity;
        else if (d.tenor) pillar = RV_TRY(add_quote_tenor(reference_date, *d.tenor, d.identifier));
        else return Unexpected(RVError::value_not_set(fmt::format("Pillar for quote '{}'", d.identifier)));
        const double value = RV_TRY_CTX(fmt::format("reading {} direct curve quote '{}'", debug_name(level), d.identifier),
                                        q.levels.value(level));
        // Zero rates need only be finite, so zero and negative rates pass. A discount factor must
        // also be above zero.
        if (!std::isfinite(value) || (discount_family && !(value > 0.0)))
            return Unexpected(RVError::invalid_value(fmt::format(
                "Direct quote '{}' must be finite; discount factors must be positive", d.identifier)));
        // A quote on the reference date may differ from 1 by rounding only: 1 + 5e-13 passes and
        // 1.000001 fails. construct puts an exact 1 at that date in any case.
        if (discount_family && pillar == reference_date && !(std::abs(value - 1.0) <= 1e-12))
            return Unexpected(RVError::invalid_value(
                fmt::format("Reference-date discount factor '{}' must equal 1", d.identifier)));
        entries.push_back({value, pillar, d.identifier});
    }
    // Sorting brings equal pillars side by side, so the neighbour test below finds every duplicate
    // date.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pillar < b.pillar; });
    // After the sort the first pillar is the earliest, so testing it alone covers the rest against
    // the reference date.
    bool ordered = entries.front().pillar >= reference_date;
    for (std::size_t k = 1; k < entries.size(); ++k) ordered = ordered && entries[k - 1].pillar < entries[k].pillar;
    if (!ordered)
        return Unexpected(RVError::invalid_value(
            "Direct curve pillars must be distinct dates on or after the reference date"));
    // Distinct dates do not guarantee distinct times: 30E/360 counts the 30th and 31st of a month
    // as the same day. Interpolation runs on times, so these are tested separately.
    bool increasing = true, future = false;
    double previous = 0.0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const double t = year_fraction(configuration.day_counter, reference_date, entries[k].pillar);
        if (k > 0 && !(previous < t)) increasing = false;
        // A discount curve quoted only at the reference date would have no node beyond the fixed
        // 1, hence the need for a positive time.
        if (t > 0.0) future = true;
        previous = t;
    }
    if (!increasing || (discount_family && !future))
        return Unexpected(RVError::invalid_value(
            "Direct curve pillar times must increase and discount curves need a future pillar"));

    QuotedCurve curve;
    for (Entry& e : entries) {
        curve.dates.push_back(e.pillar);
        curve.values.push_back(e.value);
        curve.labels.push_back(std::move(e.identifier));
    }
    // Left empty for discount factors; construct reads that as the family switch.
    if (!discount_family) curve.rate_convention = reference_convention;
    return std::optional<QuotedCurve>(std::move(curve));
}

Result<std::pair<std::unique_ptr<ADCurveElement>, BootstrappedCurve>> QuotedCurve::construct(
    const CurveConfiguration& configuration) const {
    // This date must be the one resolve was given, since pillars are compared with it below to
    // find a reference-date quote.
    const Date reference = configuration.reference_date();
    if (reference.is_empty())
        return Unexpected(RVError::value_not_set(
            fmt::format("Curve {} configuration not resolved", configuration.market_index)));
    if (!rate_convention) {
        // The reference date is the first node, with discount factor 1, whether or not it was
        // quoted. It depends on no quote, so it gets no row in rows.
        std::vector<Date> node_dates{reference};
        std::vector<double> node_values{1.0};
        std::vector<std::vector<double>> rows;
        for (std::size_t i = 0; i < dates.size(); ++i) {
            // A reference-date quote adds no second node, but it stays in the pillar values and
            // labels, and its column in rows is all zeros.
            if (dates[i] == reference) continue;
            node_dates.push_back(dates[i]);
            node_values.push_back(values[i]);
            // Each later node is its own quote, so its row holds a single 1 in that quote's
            // column. With three quotes, the first on the reference date, the rows are {0,1,0} and
            // {0,0,1}.
            std::vector<double> row(values.size(), 0.0);
            row[i] = 1.0;
            rows.push_back(std::move(row));
        }
        std::vector<Dual> dual_nodes;
        dual_nodes.reserve(node_values.size());
        for (double v : node_values) dual_nodes.emplace_back(v);
        std::vector<Dual> pillar_values;
        pillar_values.reserve(values.size());
        for (double v : values) pillar_values.emplace_back(v);
        auto curve = RV_TRY(DiscountTermStructure<Dual>::make(node_dates, std::move(dual_nodes),
                                                              configuration.day_counter, configuration.interpolator,
                                                              configuration.enable_extrapolation));
        // pillar_values and rows are passed without a move here because the companion takes them
        // over below.
        curve = RV_TRY(std::move(curve).with_pillar_values(pillar_values));
        curve = RV_TRY(std::move(curve).with_pillar_labels(labels));
        curve = std::move(curve).with_ift_sensitivities(rows);

        BootstrappedCurve companion;
        // The times include the reference node, so they line up with discount_factors index by
        // index.
        for (const Date& d : node_dates) companion.times.push_back(year_fraction(configuration.day_counter, reference, d));
        companion.discount_factors = std::move(node_values);
        companion.pillar_values = std::move(pillar_values);
        companion.pillar_labels = labels;
        companion.ift_sensitivities = std::move(rows);
        companion.market_index = configuration.market_index;
        companion.reference_date = reference;
        companion.interpolator = configuration.interpolator;
        companion.day_counter = configuration.day_counter;
        return std::pair{std::unique_ptr<ADCurveElement>(std::make_unique<DiscountTermStructure<Dual>>(std::move(curve))),
                         std::move(companion)};
    }
    // The zero curve is built in plain doubles first; both the companion and the Dual curve are
    // then derived from this one labelled object.
    auto zero = RV_TRY(ZeroRateTermStructure<double>::make(reference, dates, values, *rate_convention,
                                                           configuration.interpolator,
                                                           configuration.enable_extrapolation));
    if (labels.size() != zero.dates().size())
        return Unexpected(RVError::invalid_value("Zero curve needs one label per pillar"));
    zero = RV_TRY(std::move(zero).with_pillar_labels(labels));
    BootstrappedCurve companion = RV_TRY(BootstrappedCurve::from_zero_rates(configuration.market_index, zero));
    auto dual = std::make_unique<ZeroRateTermStructure<Dual>>(zero.to_dual());
    return std::pair{std::unique_ptr<ADCurveElement>(std::move(dual)), std::move(companion)};
}

}  // namespace ravelind
