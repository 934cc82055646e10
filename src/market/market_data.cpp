/*
 * Resolves an index rate from one of two sources: the stored fixing for a past date while
 * anchoring is on, otherwise a forward rate projected from the index's discount curve. The
 * projection divides two discount factors and converts the ratio with the index's own day count,
 * compounding and frequency.
 */
#include "market/market_data.hpp"

#include <fmt/format.h>

#include "indices/rate_index_details.hpp"
#include "rates/interest_rate.hpp"
#include "time/day_counter.hpp"

namespace ravelind {

Result<Dual> ForwardRateRequest::resolve_index_rate(const MarketData& answer, const Date& evaluation_date,
                                                    bool anchor_fixings) const {
    // A fixing on the evaluation date itself is projected, not looked up.
    if (anchor_fixings && fixing_date < evaluation_date) {
        if (const auto series = answer.fixings.find(market_index); series != answer.fixings.end())
            if (const auto fixing = series->second.find(fixing_date); fixing != series->second.end())
                return Dual(fixing->second);
        // A missing past fixing ends in an error and does not fall through to the projection
        // below.
        return Unexpected(
            RVError::not_found(fmt::format("Missing {} fixing for {}", market_index, fixing_date.to_string())));
    }
    if (!start) return Unexpected(RVError::value_not_set("Index observation start"));
    if (!end) return Unexpected(RVError::value_not_set("Index observation end"));
    if (!(*start < *end)) return Unexpected(RVError::invalid_value("Index observation end must follow start"));
    const DiscountCurveElement* element = answer.elements.discount_curve(market_index);
    if (element == nullptr) return Unexpected(RVError::not_found(fmt::format("Projection curve for {}", market_index)));
    Dual factor;
    {
        // The block ends the borrow of the curve as soon as both discount factors are read.
        const Borrow<ADCurveElement> curve = element->curve();
        const Dual p1 = RV_TRY(curve->discount_factor(*start));
        const Dual p2 = RV_TRY(curve->discount_factor(*end));
        // Growth over the period: 0.99 / 0.98 is about 1.0102, which over t = 0.25 is a simple
        // rate of about 4.08%.
        factor = p1 / p2;
    }
    const RateIndexDetails details = RV_TRY(market_index.rate_index_details());
    const RateDefinition definition = details.rate_definition();
    const double t = year_fraction(definition.day_counter, *start, *end);
    const InterestRate<Dual> rate = RV_TRY(InterestRate<Dual>::implied_rate(
        factor, definition.day_counter, definition.compounding, definition.frequency, t));
    return rate.rate;
}

}  // namespace ravelind
