/*
 * Turns the quotes a calibration basket selects into a piecewise-constant lognormal volatility.
 * Each quote only names a point by expiry, tenor and strike; the volatility itself is read from
 * the configured surface or cube. The points are then sorted by expiry time, and the variance
 * added between neighbouring expiries gives the level of each piece. The first quote that cannot
 * be used ends the whole construction with a failure, so no partial schedule is returned.
 */
#include "calibration/black_term_volatility.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "quotes/quote.hpp"
#include "time/quote_dates.hpp"
#include "utils/debug_text.hpp"
#include "utils/float_text.hpp"

namespace ravelind {

namespace {

// The lognormal volatility of one calibration quote on the source.
Result<double> source_volatility(const CalibrationSource& source, const ConstructedElementStore& elements,
                                 const QuoteDetails& quote, const Period& expiry, double strike) {
    const MarketIndex& index = source.market_index();
    if (source.kind() == CalibrationSource::Kind::Surface) {
        const VolatilitySurfaceElement* element = elements.volatility_surface(index);
        if (element == nullptr)
            return Unexpected(RVError::not_found(fmt::format("Volatility surface not found for index {}", index)));
        const auto surface = element->surface();
        // The caller squares the result and multiplies it by time to get a lognormal variance, so
        // a normal volatility would give a meaningless schedule.
        if (surface->volatility_type() == VolatilityType::Normal)
            return invalid_value_failure(fmt::format(
                "Black term-vol bootstrap requires a Black (lognormal) surface, but the surface for {} is Normal",
                index));
        // The quote's tenor plays no part on a surface, which is looked up by expiry and strike
        // alone.
        return RV_TRY(surface->volatility_from_period(expiry, strike)).value();
    }
    // Checked before the cube is looked up, because the tenor is dereferenced below.
    if (!quote.tenor)
        return invalid_value_failure(
            fmt::format("Calibration quote {} has no tenor (required for cube lookup)", quote.identifier));
    const VolatilityCubeElement* element = elements.volatility_cube(index);
    if (element == nullptr)
        return Unexpected(RVError::not_found(fmt::format("Volatility cube not found for index {}", index)));
    const auto cube = element->cube();
    if (cube->volatility_type() == VolatilityType::Normal)
        return invalid_value_failure(fmt::format(
            "Black term-vol bootstrap requires a Black (lognormal) cube, but the cube for {} is Normal", index));
    return RV_TRY(cube->volatility_from_period(expiry, *quote.tenor, strike)).value();
}

}  // namespace

Result<PiecewiseConstantVolatility> bootstrap_black_term_volatility(const ModelCalibrationConfiguration& configuration,
                                                                   const ConstructedElementStore& elements,
                                                                   const Date& reference_date, DayCounter day_counter) {
    const std::vector<std::string> identifiers = RV_TRY(configuration.resolve_instrument_ids(elements));
    const std::optional<Strike>& basket_strike = configuration.calibration_basket.strike;
    // Filled only when the basket has a strike of its own.
    std::set<std::pair<Period, std::optional<Period>>> taken;
    std::vector<std::pair<double, double>> quoted;  // (expiry time, volatility)
    for (const std::string& identifier : identifiers) {
        const QuoteDetails quote = RV_TRY(QuoteDetails::parse(identifier));
        if (quote.vol_type == VolatilityType::Normal)
            return invalid_value_failure(fmt::format(
                "Black term-vol bootstrap requires Black (lognormal) vols, got a Normal quote: {}", identifier));
        if (!quote.option_expiry)
            return invalid_value_failure(fmt::format("Calibration quote {} has no option expiry", identifier));
        // A basket strike picks one smile node per expiry and tenor: the first listed.
        if (basket_strike && !taken.emplace(*quote.option_expiry, quote.tenor).second) continue;
        // The basket's strike takes precedence over the one in the quote.
        const std::optional<Strike> strike = basket_strike ? basket_strike : quote.strike;
        if (!strike || strike->kind() != Strike::Kind::Absolute)
            return invalid_value_failure(
                fmt::format("Black term-vol bootstrap requires absolute strikes (no forward curve available to "
                            "resolve moneyness), got {} for {}",
                            optional_debug(strike), identifier));
        const double volatility =
            RV_TRY(source_volatility(configuration.source, elements, quote, *quote.option_expiry, strike->value()));
        const Date expiry_date = RV_TRY(add_quote_tenor(reference_date, *quote.option_expiry, identifier));
        const double t = year_fraction(day_counter, reference_date, expiry_date);
        // Written as a negated comparison so that a NaN time is refused too.
        if (!(t > 0.0))
            return invalid_value_failure(
                fmt::format("Calibration quote {} has non-positive expiry {}", identifier, plain_double_text(t)));
        quoted.emplace_back(t, volatility);
    }
    // The basket may list expiries in any order, while the differences below need them ascending.
    // Sorting also brings equal times together, where the step between them is zero.
    std::stable_sort(quoted.begin(), quoted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    PiecewiseConstantVolatility::Schedule schedule;
    schedule.reserve(quoted.size());
    // Starting from zero time and zero variance makes the first piece carry the first quoted
    // volatility unchanged.
    double previous_time = 0.0, previous_variance = 0.0;
    for (const auto& [t, volatility] : quoted) {
        const double dt = t - previous_time;
        // Times are positive and sorted, so this fails only on equal times, including those of
        // different periods that land on the same date.
        if (!(dt > 0.0))
            return invalid_value_failure(fmt::format("Duplicate calibration expiry at t = {}", plain_double_text(t)));
        // Total variance up to t. With 20% at t = 1 and 25% at t = 2 the totals are 0.04 and
        // 0.125, so the second piece has forward variance 0.085 and volatility of about 29.2%.
        const double variance = t * volatility * volatility;
        const double forward_variance = variance - previous_variance;
        // Total variance must not fall with time, or the square root below has no real value.
        // After 20% at t = 1, a quote of 13% at t = 2 gives 0.0338 - 0.04 = -0.0062 and is
        // refused. A forward variance of exactly zero passes and gives a piece with zero
        // volatility.
        if (forward_variance < 0.0)
            return invalid_value_failure(fmt::format("Negative forward variance {} on ({}, {}]",
                                                     plain_double_text(forward_variance),
                                                     plain_double_text(previous_time), plain_double_text(t)));
        // The entry holds the start of the piece, not the expiry it was derived from; in the
        // example above the schedule is (0, 0.2), (1, 0.292).
        schedule.emplace_back(previous_time, std::sqrt(forward_variance / dt));
        previous_time = t;
        previous_variance = variance;
    }
    // An empty basket arrives here with an empty schedule, and `make` decides the result.
    return PiecewiseConstantVolatility::make(std::move(schedule));
}

}  // namespace ravelind
