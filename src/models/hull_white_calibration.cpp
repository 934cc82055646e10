/*
 * Turns calibration quotes into one Hull-White sigma per instrument and prices instruments from
 * model and market volatilities. Quotes are selected, de-duplicated and sorted, then reduced to
 * times, a forward and a strike; the configured surface or cube supplies the volatility, which
 * becomes a market price that bisection matches with a sigma. The model side reads only alpha from
 * the model, so each fit is independent of the others and of a schedule already stored. Results
 * gather in local variables and reach the model once every step has succeeded. The pricing methods
 * further down reuse the same terms and formulas for a given sigma, and add caps.
 */
#include "models/hull_white_calibration.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "math/bisection.hpp"
#include "models/black_formulas.hpp"
#include "calibration/constructed_element_store.hpp"
#include "time/quote_dates.hpp"

namespace ravelind {

namespace {

// Absolute shift of the market volatility for the one-sided difference in calibrate_to_targets. If
// sigma moves from 0.01 to 0.0100008, the derivative is 0.0000008 / 0.000001 = 0.8.
constexpr double vol_bump = 1e-6;

// The sigma at which the model reprices the market price of one instrument.
struct HwCalibrationObjective {
    // The four references are borrowed, so what they refer to must outlive the solve.
    const HullWhite& model;
    const InterestRatesTermStructure<double>& curve;
    const HullWhiteInstrumentTerms& terms;
    const HullWhiteCalibrationParams& params;
    double market_price;

    // Positive when sigma is too high, since the option value rises with sigma. A pricing failure
    // is passed on as a failure, not as a number the search could mistake for a sign.
    Result<double> call(double sigma) {
        const double price = RV_TRY(hull_white_terms_price(model, curve, terms, params, sigma));
        return price - market_price;
    }
};

// The volatility is an argument of its own, apart from target.market_vol, so that the Jacobian can
// solve again at a bumped value with terms and strike unchanged.
Result<double> solve_sigma(const HullWhite& model, const InterestRatesTermStructure<double>& curve,
                           const HullWhiteCalibrationTarget& target, const HullWhiteCalibrationParams& params,
                           double volatility) {
    // The market price does not depend on sigma, so it is computed once, before the search.
    const double market =
        RV_TRY(market_terms_price(curve, target.terms, params, target.details.vol_type, volatility));
    HwCalibrationObjective objective{model, curve, target.terms, params, market};
    // The bisection's last midpoint is taken whether or not the tolerance was met.
    const auto solution = RV_TRY((Bisection{1e-8, 2.0, 1e-12, 200}.solve(objective)));
    return solution.solution;
}

}  // namespace

// Dates come first and times second: the swap starts at the option expiry, and its end is counted
// from that start, not from the reference date. An expiry of 1 year and a tenor of 5 years give t
// near 1 and t_end near 6.
Result<HullWhiteInstrumentTerms> swaption_terms(const Date& reference_date, const QuoteDetails& details,
                                                DayCounter day_counter) {
    if (!details.option_expiry) return invalid_value_failure("EuropeanSwaption: missing option_expiry");
    if (!details.tenor) return invalid_value_failure("EuropeanSwaption: missing swap tenor");
    const std::string& id = details.identifier;
    const Date start = RV_TRY(add_quote_tenor(reference_date, *details.option_expiry, id));
    const Date end = RV_TRY(add_quote_tenor(start, *details.tenor, id));
    HullWhiteInstrumentTerms terms{HullWhiteInstrumentTerms::Kind::Swaption, year_fraction(day_counter, reference_date, start),
                                   year_fraction(day_counter, reference_date, end), {}};
    // Walks forward from the start in 12-month periods, each counted from the end of the one
    // before. The last is cut at the swap end, so a 30-month tenor gives two annual periods and a
    // final one of about half a year.
    Date period_start = start;
    while (period_start < end) {
        const Date period_end = std::min(RV_TRY(add_quote_tenor(period_start, Period(12, TimeUnit::Months), id)), end);
        // The payment time runs from the reference date, for discounting, while the accrual covers
        // this period alone. This is the pair order that swaption_price expects.
        terms.fixed_leg.emplace_back(year_fraction(day_counter, reference_date, period_end),
                                     year_fraction(day_counter, period_start, period_end));
        period_start = period_end;
    }
    return terms;
}

// Derives the forward from the curve alone, then the strike from the forward. Model and market
// prices must share one result of this method, or the fitted sigma would absorb a strike
// difference.
Result<HullWhiteCalibrationParams> calibration_params(const HullWhiteInstrumentTerms& terms,
                                                      const QuoteDetails& details,
                                                      const InterestRatesTermStructure<double>& curve) {
    HullWhiteCalibrationParams p{terms.t, terms.t_end, 0.0, 0.0, 0.0};
    const double pt = RV_TRY(curve.discount_factor_from_time(terms.t));
    const double pe = RV_TRY(curve.discount_factor_from_time(terms.t_end));
    if (terms.kind == HullWhiteInstrumentTerms::Kind::Caplet) {
        // Simple forward rate over the accrual period: discount factors 0.98 and 0.96 over half a
        // year give (0.98 / 0.96 - 1) / 0.5, about 0.0417. The annuity stays 0 for a caplet and is
        // not read in its pricing.
        p.forward = (pt / pe - 1.0) / (terms.t_end - terms.t);
    } else {
        // The annuity is the sum of accrual times discount factor. With factors 0.97 at t and 0.94
        // and 0.91 at two annual payments it is 1.85, and the par rate is (0.97 - 0.91) / 1.85,
        // about 0.0324.
        for (const auto& [time, accrual] : terms.fixed_leg) p.annuity += accrual * RV_TRY(curve.discount_factor_from_time(time));
        p.forward = (pt - pe) / p.annuity;
    }
    // At the money is the default, kept when the quote has no strike or one that is neither
    // absolute nor relative. A relative strike is an offset: forward 0.03 and value 0.005 give
    // 0.035.
    p.strike = p.forward;
    if (details.strike) {
        if (details.strike->kind() == Strike::Kind::Absolute) p.strike = details.strike->value();
        if (details.strike->kind() == Strike::Kind::Relative) p.strike = p.forward + details.strike->value();
    }
    return p;
}

Result<double> hull_white_terms_price(const HullWhite& model, const InterestRatesTermStructure<double>& curve,
                                      const HullWhiteInstrumentTerms& terms, const HullWhiteCalibrationParams& params,
                                      double sigma) {
    if (terms.kind == HullWhiteInstrumentTerms::Kind::Swaption)
        return model.swaption_price(terms.fixed_leg, curve, params.strike, terms.t, sigma);
    // A caplet is a put on the zero bond over its accrual period.
    const double tau = terms.t_end - terms.t;
    // At t the caplet is worth max(1 - scale * P, 0), where P is the bond maturing at t_end. That
    // equals scale puts struck at 1 / scale: tau 0.5 and strike 0.04 give 1.02 puts struck at
    // about 0.9804.
    const double scale = 1.0 + tau * params.strike;
    return scale * RV_TRY(model.bond_put_price(curve, terms.t, terms.t_end, 1.0 / scale, sigma));
}

// Counterpart of hull_white_terms_price: both return a time-0 price per unit notional, so their
// difference can be driven to zero.
Result<double> market_terms_price(const InterestRatesTermStructure<double>& curve, const HullWhiteInstrumentTerms& terms,
                                  const HullWhiteCalibrationParams& params, std::optional<VolatilityType> vol_type,
                                  double volatility) {
    // An absent volatility type compares unequal to Normal and so takes the Black branch, which
    // refuses a negative forward; the Bachelier branch accepts one.
    const double call = vol_type == VolatilityType::Normal
                            ? RV_TRY(bachelier_call(params.forward, params.strike, volatility, terms.t))
                            : RV_TRY(black_call(params.forward, params.strike, volatility, terms.t));
    // The formulas above are undiscounted. The annuity already holds both accruals and
    // discounting, whereas a caplet needs its own accrual and the discount factor of its payment
    // time: 0.5 * 0.96 * 0.01 = 0.0048.
    if (terms.kind == HullWhiteInstrumentTerms::Kind::Swaption) return params.annuity * call;
    return (terms.t_end - terms.t) * RV_TRY(curve.discount_factor_from_time(terms.t_end)) * call;
}

// Fits the targets one by one. A failure at any target returns before the model is written, and an
// empty list succeeds with an empty schedule.
Result<void> calibrate_to_targets(HullWhite& model, const std::vector<HullWhiteCalibrationTarget>& targets,
                                  const InterestRatesTermStructure<double>& curve) {
    const std::size_t n = targets.size();
    // The n by n Jacobian starts at zero, and only its diagonal is filled later.
    HullWhiteTimeDependentVolatility vol{{}, std::vector<std::string>{}, std::vector<std::vector<double>>(n, std::vector<double>(n, 0.0))};
    std::vector<HullWhiteCalibrationRecord> records;
    records.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const HullWhiteCalibrationTarget& target = targets[i];
        const HullWhiteCalibrationParams params = RV_TRY(calibration_params(target.terms, target.details, curve));
        const double sigma = RV_TRY(solve_sigma(model, curve, target, params, target.market_vol));
        // Repriced at the solved sigma, so the record shows how closely the fit meets the market
        // price.
        const double model_price = RV_TRY(hull_white_terms_price(model, curve, target.terms, params, sigma));
        const double market_price =
            RV_TRY(market_terms_price(curve, target.terms, params, target.details.vol_type, target.market_vol));
        records.push_back({target.details.identifier, target.details.option_expiry.value_or(Period(0, TimeUnit::Days)),
                           params.t, params.t_end, target.market_vol, market_price, model_price, sigma, params.forward,
                           params.strike});
        // Schedule, labels and Jacobian rows share the order of the targets. Order matters to a
        // reader such as sigma_up_to, which takes the first pair with a later time: with (1,
        // 0.010) and (2, 0.012), time 0.5 reads 0.010 and time 1 reads 0.012.
        vol.schedule.emplace_back(params.t, sigma);
        vol.labels->push_back(target.details.identifier);
    }
    // Each sigma depends on its own instrument's volatility alone: a diagonal Jacobian.
    for (std::size_t i = 0; i < n; ++i) {
        const HullWhiteCalibrationTarget& target = targets[i];
        const HullWhiteCalibrationParams params = RV_TRY(calibration_params(target.terms, target.details, curve));
        // A full second solve at the shifted volatility; curve, forward and strike are held fixed,
        // so the difference is due to the volatility alone.
        const double bumped = RV_TRY(solve_sigma(model, curve, target, params, target.market_vol + vol_bump));
        (*vol.jacobian)[i][i] = (bumped - vol.schedule[i].second) / vol_bump;
    }
    // The model is first changed here, after the last step that can return a failure.
    model.vol_func = std::move(vol);
    model.calibration_records = std::move(records);
    return {};
}

}  // namespace ravelind

namespace ravelind {

namespace {

std::string optional_period_debug(const std::optional<Period>& p) {
    return p ? fmt::format("Some({})", p->debug()) : std::string("None");
}

}  // namespace

// Gives at most one instrument per pair of expiry and tenor, sorted by pillar date. An unknown
// identifier fails the whole call instead of being dropped.
Result<std::vector<CalibrationInstrument>> build_calibration_instruments(const std::vector<std::string>& identifiers,
                                                                         const QuoteSelector& quotes, Level level,
                                                                         const Date& reference_date,
                                                                         const std::optional<Strike>& basket_strike) {
    std::vector<CalibrationInstrument> out;
    std::vector<std::pair<std::optional<Period>, std::optional<Period>>> keys;
    for (const std::string& identifier : identifiers) {
        std::optional<Quote> quote = quotes.select(identifier);
        if (!quote) return Unexpected(RVError::not_found(fmt::format("Calibration quote not found: {}", identifier)));
        // Must come before build_instrument, so that the instrument is built with the basket's
        // strike and not the quote's own.
        if (basket_strike) quote->details.strike = *basket_strike;
        // Two absent values compare equal, so quotes without a tenor are told apart by expiry
        // alone.
        const std::pair key{quote->details.option_expiry, quote->details.tenor};
        // With a basket strike, quotes of one pillar differ no more in strike, so the first listed
        // is kept and the rest are skipped. Without one, the choice between strikes would be
        // arbitrary, so the call fails.
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
            if (basket_strike) continue;
            return invalid_value_failure(fmt::format(
                "Calibration selected multiple smile nodes for expiry {} and tenor {}. Set calibration_basket.strike "
                "to choose one strike rule per pillar",
                optional_period_debug(key.first), optional_period_debug(key.second)));
        }
        keys.push_back(key);
        // Read after the duplicate test, so a skipped quote need not have a value at this level. A
        // kept one must, even though calibrate_with_configuration takes its volatility from the
        // surface or cube.
        const double value = RV_TRY(quote->levels.value(level));
        CalibrationInstrumentType instrument = RV_TRY(quote->build_instrument(reference_date, level));
        const Date pillar = RV_TRY(instrument.pillar_date());
        out.push_back(CalibrationInstrument{std::move(*quote), std::move(instrument), value, pillar, level});
    }
    // The stable sort keeps the order of the identifiers among equal pillar dates, so the result
    // is reproducible.
    std::stable_sort(out.begin(), out.end(),
                     [](const CalibrationInstrument& a, const CalibrationInstrument& b) { return a.pillar_date < b.pillar_date; });
    return out;
}

namespace {

// The terms of caplets and swaptions; none for any other kind.
Result<std::optional<HullWhiteInstrumentTerms>> terms_of(const CalibrationInstrument& instrument,
                                                         const Date& reference_date, DayCounter day_counter) {
    // The start of the accrual period serves as the option expiry and its end as the payment time.
    if (const auto* caplet = std::get_if<CapletFloorlet>(&instrument.instrument.variant()))
        return std::optional(HullWhiteInstrumentTerms{HullWhiteInstrumentTerms::Kind::Caplet,
                                                      year_fraction(day_counter, reference_date, caplet->start_accrual_date()),
                                                      year_fraction(day_counter, reference_date, caplet->end_accrual_date()),
                                                      {}});
    // The swaption's own leg conventions are not used: an annual leg under the curve's day counter.
    if (std::holds_alternative<EuropeanSwaption<double>>(instrument.instrument.variant()))
        return std::optional(RV_TRY(swaption_terms(reference_date, instrument.quote.details, day_counter)));
    // An empty optional is a success, which leaves the wording of the error to the caller. A cap
    // ends up here too, so price and market_price test for one before calling this.
    return std::optional<HullWhiteInstrumentTerms>{};
}

// The caplet periods of a cap that start after the reference date, with their
// forwards and strikes.
struct CapPeriod {
    HullWhiteInstrumentTerms terms;
    HullWhiteCalibrationParams params;
};

Result<std::vector<CapPeriod>> cap_periods(const CapFloor& cap, const Date& reference_date, DayCounter day_counter,
                                           const InterestRatesTermStructure<double>& curve) {
    std::vector<CapPeriod> out;
    // Carries nothing but the cap's strike, so calibration_params resolves it for each caplet; a
    // relative strike is then added to each period's own forward.
    QuoteDetails strike;
    strike.strike = cap.strike();
    for (const CapletFloorlet& caplet : cap.caplets()) {
        const double t1 = year_fraction(day_counter, reference_date, caplet.start_accrual_date());
        // A period that has already started has no time left for the bond put: at t = 0 its
        // deviation is zero and is divided by. The negated test also skips a NaN time.
        if (!(t1 > 0.0)) continue;
        HullWhiteInstrumentTerms terms{HullWhiteInstrumentTerms::Kind::Caplet, t1,
                                       year_fraction(day_counter, reference_date, caplet.end_accrual_date()), {}};
        HullWhiteCalibrationParams params = RV_TRY(calibration_params(terms, strike, curve));
        out.push_back({std::move(terms), params});
    }
    return out;
}

}  // namespace

// Turns the empty result of terms_of into a failure, so a cap cannot be a calibration target.
Result<HullWhiteInstrumentTerms> instrument_terms(const CalibrationInstrument& instrument, const Date& reference_date,
                                                  DayCounter day_counter) {
    std::optional<HullWhiteInstrumentTerms> terms = RV_TRY(terms_of(instrument, reference_date, day_counter));
    if (!terms)
        return invalid_value_failure(
            fmt::format("extract_calibration_params: unsupported instrument type {}", instrument.instrument.debug()));
    return std::move(*terms);
}

Result<HullWhiteCalibrationParams> extract_calibration_params(const CalibrationInstrument& instrument,
                                                              const Date& reference_date, DayCounter day_counter,
                                                              const InterestRatesTermStructure<double>& curve) {
    const HullWhiteInstrumentTerms terms = RV_TRY(instrument_terms(instrument, reference_date, day_counter));
    return calibration_params(terms, instrument.quote.details, curve);
}

// Model price at this object's single sigma, not at a fitted schedule. A cap is the sum of its
// remaining caplets, and 0 when none remain.
Result<double> HullWhiteCalibration::price(const CalibrationInstrument& instrument) const {
    if (const auto* cap = std::get_if<CapFloor>(&instrument.instrument.variant())) {
        double total = 0.0;
        for (const CapPeriod& period : RV_TRY(cap_periods(*cap, reference_date, day_counter, curve)))
            total += RV_TRY(hull_white_terms_price(model, curve, period.terms, period.params, sigma));
        return total;
    }
    const std::optional<HullWhiteInstrumentTerms> terms = RV_TRY(terms_of(instrument, reference_date, day_counter));
    if (!terms)
        return invalid_value_failure(fmt::format("HW pricer: unsupported instrument type {}", instrument.instrument.debug()));
    const HullWhiteCalibrationParams params = RV_TRY(calibration_params(*terms, instrument.quote.details, curve));
    return hull_white_terms_price(model, curve, *terms, params, sigma);
}

// Mirrors price with the market formulas, so the two can be compared for one instrument. A cap
// applies the one volatility given to each of its caplets.
Result<double> HullWhiteCalibration::market_price(const CalibrationInstrument& instrument, double volatility) const {
    const std::optional<VolatilityType> type = instrument.quote.details.vol_type;
    if (const auto* cap = std::get_if<CapFloor>(&instrument.instrument.variant())) {
        double total = 0.0;
        for (const CapPeriod& period : RV_TRY(cap_periods(*cap, reference_date, day_counter, curve)))
            total += RV_TRY(market_terms_price(curve, period.terms, period.params, type, volatility));
        return total;
    }
    const std::optional<HullWhiteInstrumentTerms> terms = RV_TRY(terms_of(instrument, reference_date, day_counter));
    if (!terms) return invalid_value_failure("market_price: unsupported instrument type");
    const HullWhiteCalibrationParams params = RV_TRY(calibration_params(*terms, instrument.quote.details, curve));
    return market_terms_price(curve, *terms, params, type, volatility);
}

// Resolves the basket, looks up one volatility per instrument at its expiry and strike, and hands
// the targets to calibrate_to_targets. Every lookup is finished before the first solve.
Result<void> HullWhite::calibrate_with_configuration(const ModelCalibrationConfiguration& configuration,
                                                     const ConstructedElementStore& elements,
                                                     const QuoteSelector& quotes,
                                                     const InterestRatesTermStructure<double>& curve, Level level) {
    const Date reference_date = quotes.reference_date();
    // Times must use the curve's own day counter, because they are passed to
    // discount_factor_from_time.
    const DayCounter day_counter = curve.day_counter();
    const std::vector<std::string> identifiers = RV_TRY(configuration.resolve_instrument_ids(elements));
    const std::vector<CalibrationInstrument> instruments = RV_TRY(build_calibration_instruments(
        identifiers, quotes, level, reference_date, configuration.calibration_basket.strike));
    const CalibrationSource& source = configuration.source;
    const bool cube = source.kind() == CalibrationSource::Kind::Cube;
    std::vector<HullWhiteCalibrationTarget> targets;
    targets.reserve(instruments.size());
    for (const CalibrationInstrument& instrument : instruments) {
        const QuoteDetails& details = instrument.quote.details;
        // The same default as in market_terms_price, which receives the type still absent. The two
        // must agree, or a volatility would be checked under one convention and priced under the
        // other.
        const VolatilityType quote_type = details.vol_type.value_or(VolatilityType::Black);
        HullWhiteInstrumentTerms terms = RV_TRY(instrument_terms(instrument, reference_date, day_counter));
        // Needed before the lookup, which takes the strike as a level: a forward of 0.03 with a
        // relative strike of 0.01 is looked up at 0.04.
        const HullWhiteCalibrationParams params = RV_TRY(calibration_params(terms, details, curve));
        // The lookups below dereference the expiry. swaption_terms has already refused a swaption
        // without one, so this test matters for caplets.
        if (!details.option_expiry)
            return invalid_value_failure(
                fmt::format("Calibration instrument {} has no option expiry", details.identifier));
        if (cube && !details.tenor)
            return invalid_value_failure(fmt::format(
                "Calibration instrument {} has no tenor (required for cube lookup)", details.identifier));
        // The volatility starts as a placeholder and is replaced only when the conventions match.
        // On a mismatch the return below comes before it is read, so the error names the
        // conventions and not a failed lookup.
        VolatilityType source_type;
        Result<Dual> volatility = Dual();
        if (cube) {
            const VolatilityCubeElement* element = elements.volatility_cube(source.market_index());
            if (element == nullptr)
                return Unexpected(
                    RVError::not_found(fmt::format("Volatility cube not found for index {}", source.market_index())));
            const auto object = element->get();
            source_type = object->volatility_type();
            if (source_type == quote_type)
                volatility = object->volatility_from_period(*details.option_expiry, *details.tenor, params.strike);
        } else {
            const VolatilitySurfaceElement* element = elements.volatility_surface(source.market_index());
            if (element == nullptr)
                return Unexpected(
                    RVError::not_found(fmt::format("Volatility surface not found for index {}", source.market_index())));
            const auto object = element->get();
            source_type = object->volatility_type();
            // A surface has no tenor axis, so instruments with the same expiry and strike get the
            // same volatility whatever their tenor.
            if (source_type == quote_type)
                volatility = object->volatility_from_period(*details.option_expiry, params.strike);
        }
        if (source_type != quote_type)
            return invalid_value_failure(fmt::format(
                "Volatility convention mismatch for {}: quote is {} but the calibration source is {}",
                details.identifier, debug_name(quote_type), debug_name(source_type)));
        // A failed lookup surfaces here. Only the plain value of the dual number is kept, so
        // sensitivities to the surface or cube nodes do not pass through the calibration.
        targets.push_back({details, std::move(terms), RV_TRY(std::move(volatility)).value()});
    }
    return calibrate_to_targets(*this, targets, curve);
}

}  // namespace ravelind
