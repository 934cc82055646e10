/*
 * Turns a curve's configured quotes into the sorted instruments a bootstrap can solve, and reports
 * which curves that solve reads. Resolution comes first: it stores the reference date and either a
 * directly quoted curve or a list of instruments, and the later queries read that stored state. A
 * composite curve, defined by a base and a spread index, takes no quotes and gets an empty list.
 * An unset list means not resolved, while an empty one means resolved without instruments, and the
 * dependency query treats the two differently.
 */
#include "calibration/curve_configuration.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace ravelind {

namespace {

// A cross-currency quote's notionals are equal at the spot only on the
// collateral curve of the currency it pays against the one it receives (the
// spot handed to the builder is that curve's); on any other curve its
// exchanges would not offset and a wrong curve would solve as if right.
Result<void> check_cross_currency_curve(const QuoteDetails& d, const MarketIndex& curve) {
    if (d.instrument != QuoteInstrument::FixFloatCrossCurrencySwap &&
        d.instrument != QuoteInstrument::FloatFloatCrossCurrencySwap)
        return {};
    // A missing currency is the builder's to report; one currency twice needs no spot.
    if (!d.pay_currency || !d.receive_currency || *d.pay_currency == *d.receive_currency) return {};
    if (curve.kind() != MarketIndex::Kind::Collateral)
        return Unexpected(RVError::invalid_value(fmt::format(
            "Cross-currency quote '{}' calibrates only a collateral curve, not {}", d.identifier, curve)));
    // The direction matters as well as the pair: a EUR curve with USD collateral accepts a quote
    // that pays EUR and receives USD, and refuses one that pays USD and receives EUR.
    if (curve.currency() != *d.pay_currency || curve.collateral_currency() != *d.receive_currency)
        return Unexpected(RVError::invalid_value(
            fmt::format("Cross-currency quote '{}' must pay {} and receive {} to calibrate curve {}", d.identifier,
                        curve.currency(), curve.collateral_currency(), curve)));
    return {};
}

}  // namespace

// Only stores the three indices. The rules for a composite are checked by validate_definition when
// the curve is resolved, so a self-reference passes here and fails there.
CurveConfiguration CurveConfiguration::composite(MarketIndex market_index, MarketIndex base_index,
                                                 MarketIndex spread_index) {
    CurveConfiguration c(std::move(market_index));
    c.base_index = std::move(base_index);
    c.spread_index = std::move(spread_index);
    return c;
}

// Neither index set means an ordinary curve, which passes at once, even with no quotes. With
// either one set the curve counts as composite and must have both, no quotes of its own, and no
// reference to itself. It looks at this configuration alone and needs no market data.
Result<void> CurveConfiguration::validate_definition() const {
    if (!base_index && !spread_index) return {};
    if (!base_index || !spread_index)
        return Unexpected(RVError::invalid_value("Composite curves require both base_index and spread_index"));
    if (!quotes.empty()) return Unexpected(RVError::invalid_value("Composite curves cannot supply quote identifiers"));
    if (*base_index == market_index || *spread_index == market_index)
        return Unexpected(RVError::invalid_value(
            fmt::format("Circular dependency: composite curve {} references itself", market_index)));
    return {};
}

Result<void> CurveConfiguration::resolve(const QuoteSelector& selector, Level level, std::optional<double> fx_spot) {
    // Cleared before any step that can fail, so that an error never leaves the instruments or
    // quoted curve of an earlier call in place.
    calibration_instruments_.reset();
    quoted_curve_.reset();
    reference_date_ = selector.reference_date();
    RV_CHECK(validate_definition());
    if (base_index && spread_index) {
        // An engaged but empty list marks the composite as resolved, which at_fx_spot,
        // reads_fx_spot and pillar_labels can then walk without a special case.
        calibration_instruments_.emplace();
        return {};
    }
    std::vector<Quote> found;
    found.reserve(quotes.size());
    for (const std::string& identifier : quotes) {
        auto quote = selector.select(identifier);
        if (!quote) return Unexpected(RVError::not_found(fmt::format("Quote {} not found in quotes.", identifier)));
        found.push_back(std::move(*quote));
    }
    if (!found.empty()) {
        // The quotes are offered as a whole to the directly quoted form first. An error there ends
        // the call; an empty result means the form does not apply, and the quotes go on to become
        // calibration instruments.
        auto quoted = RV_TRY(QuotedCurve::resolve(found, reference_date_, level, *this));
        if (quoted) {
            quoted_curve_ = std::move(*quoted);
            calibration_instruments_.emplace();
            return {};
        }
    }
    std::vector<CalibrationInstrument> instruments;
    instruments.reserve(found.size());
    for (Quote& quote : found) {
        const std::string& id = quote.details.identifier;
        const double value = RV_TRY_CTX(
            fmt::format("reading {} quote '{}' for curve {}", debug_name(level), id, market_index),
            quote.levels.value(level));
        // A NaN or infinite quote would be solved for without complaint.
        if (!std::isfinite(value))
            return Unexpected(RVError::invalid_value(fmt::format("{} value of quote '{}' for curve {} is not finite",
                                                                 debug_name(level), id, market_index)));
        const auto building = fmt::format("building calibration instrument '{}' for curve {}", id, market_index);
        // Runs before the build, so a quote on the wrong curve is refused even when a spot is
        // available and the instrument could be constructed.
        if (auto refused = check_cross_currency_curve(quote.details, market_index); !refused)
            return Unexpected(std::move(refused).error().context(building));
        CalibrationInstrumentType instrument =
            RV_TRY_CTX(building, quote.build_instrument(reference_date_, level, fx_spot));
        const Date pillar =
            RV_TRY_CTX(fmt::format("resolving pillar date for quote '{}' on curve {}", id, market_index),
                       quote.calibration_pillar_date(instrument));
        // The quote is moved only here because id refers to a string inside it, which the error
        // texts above still use.
        instruments.push_back(CalibrationInstrument{std::move(quote), std::move(instrument), value, pillar, level});
    }
    // Pillars end up in ascending date order, and quotes sharing a date keep their configured
    // order: A in March, B in January and C in the same March day become B, A, C. Equal dates are
    // not rejected here.
    std::stable_sort(instruments.begin(), instruments.end(),
                     [](const CalibrationInstrument& a, const CalibrationInstrument& b) {
                         return a.pillar_date < b.pillar_date;
                     });
    calibration_instruments_ = std::move(instruments);
    return {};
}

// Rebuilds each instrument from its kept quote at another spot, with the reference date and level
// of the last resolve. Values, pillar dates and order are carried over, so no quote store is
// needed. This object stays unchanged, and an unresolved one is returned as a plain copy.
Result<CurveConfiguration> CurveConfiguration::at_fx_spot(std::optional<double> fx_spot) const {
    CurveConfiguration copy = *this;
    if (!calibration_instruments_) return copy;
    for (CalibrationInstrument& c : *copy.calibration_instruments_)
        c.instrument = RV_TRY(c.quote.build_instrument(reference_date_, c.level, fx_spot));
    return copy;
}

// Asks for the rate from the collateral currency to the curve's own, the receive and pay
// currencies that check_cross_currency_curve demands. Other kinds of index, or a store without the
// rate, give no spot.
std::optional<double> resolution_fx_spot(const MarketIndex& index, const FxStore& store) {
    if (index.kind() != MarketIndex::Kind::Collateral) return std::nullopt;
    if (const auto rate = store.get_fx_rate(index.collateral_currency(), index.currency())) return rate->value();
    return std::nullopt;
}

// The result includes the curve's own index, so a caller ordering curves must not read that entry
// as a cycle. Being a set, it merges an index reached through several instruments.
Result<std::unordered_set<MarketIndex>> CurveConfiguration::dependencies(const BootstrapDiscountPolicy& policy) const {
    std::unordered_set<MarketIndex> out{market_index};
    // A directly quoted curve solves nothing, so it depends on no other curve. This must precede
    // the empty-list check below, which would otherwise reject it.
    if (quoted_curve_) return out;
    if (base_index && spread_index) {
        out.insert(*base_index);
        out.insert(*spread_index);
        return out;
    }
    if (!calibration_instruments_)
        return Unexpected(RVError::value_not_set(
            fmt::format("Calibration instruments of curve {} not constructed.", market_index)));
    if (calibration_instruments_->empty())
        return Unexpected(
            RVError::not_found(fmt::format("Curve for index {} has no calibration instruments.", market_index)));
    // A leg whose discount curve cannot be chosen adds nothing here; pricing it reports why.
    const auto add_discount = [&](const Discountable& leg) {
        if (auto index = policy.leg_discount_index(leg)) out.insert(std::move(*index));
    };
    for (const CalibrationInstrument& c : *calibration_instruments_) {
        std::visit(
            [&](const auto& instrument) {
                using I = std::decay_t<decltype(instrument)>;
                if constexpr (std::is_same_v<I, FixedRateDeposit<double>>) {
                    if (instrument.discount_index()) out.insert(*instrument.discount_index());
                } else if constexpr (std::is_same_v<I, FixedRateBondCalibration>) {
                    if (instrument.bond.discount_index()) out.insert(*instrument.bond.discount_index());
                } else if constexpr (std::is_same_v<I, BasisSwap<double>>) {
                    // Only the first leg is asked for a discount curve here, while both projection
                    // indices are added.
                    add_discount(instrument.legs()[0]);
                    out.insert(instrument.pay_market_index());
                    out.insert(instrument.receive_market_index());
                } else if constexpr (std::is_same_v<I, RateFutures>) {
                    out.insert(instrument.market_index());
                } else if constexpr (std::is_same_v<I, FxForwardCalibration>) {
                    // A forward needs a discount curve for each of its two currencies, and the
                    // policy chooses them.
                    out.insert(policy.discount_index_for_currency(instrument.forward.base_currency()));
                    out.insert(policy.discount_index_for_currency(instrument.forward.quote_currency()));
                } else if constexpr (std::is_same_v<I, OvernightIndexSwap> || std::is_same_v<I, Swap<double>>) {
                    add_discount(instrument.legs()[0]);
                    out.insert(instrument.market_index());
                } else if constexpr (std::is_same_v<I, FixFloatCrossCurrencySwap<double>>) {
                    // The legs may be discounted on different curves, so both are asked, unlike
                    // the single-currency swaps above.
                    add_discount(instrument.legs()[0]);
                    add_discount(instrument.legs()[1]);
                    out.insert(instrument.floating_index());
                } else if constexpr (std::is_same_v<I, FloatFloatCrossCurrencySwap<double>>) {
                    add_discount(instrument.legs()[0]);
                    add_discount(instrument.legs()[1]);
                    out.insert(instrument.domestic_market_index());
                    out.insert(instrument.foreign_market_index());
                }
                // The option kinds need no curve here: bootstrapping refuses them.
            },
            c.instrument.variant());
    }
    return out;
}

bool CurveConfiguration::reads_fx_spot() const {
    if (!calibration_instruments_) return false;
    return std::any_of(calibration_instruments_->begin(), calibration_instruments_->end(),
                       [](const CalibrationInstrument& c) { return c.instrument.reads_fx_spot(); });
}

// Labels follow the sorted instruments, not the configured quote order. The list is empty before
// resolution and for composite or directly quoted curves.
std::vector<std::string> CurveConfiguration::pillar_labels() const {
    std::vector<std::string> labels;
    if (!calibration_instruments_) return labels;
    labels.reserve(calibration_instruments_->size());
    for (const auto& c : *calibration_instruments_) labels.push_back(c.pillar_label());
    return labels;
}

}  // namespace ravelind
