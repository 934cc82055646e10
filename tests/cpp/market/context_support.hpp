/*
 * Builds a small fixed market and gives tests the means to see what a context made of it. Quotes
 * and curve configurations are tied together by the identifier strings below, and the context
 * helper loads both without initialising, so a test decides whether curves are built at once or on
 * demand. The readers then look at curve addresses, rebuild flags and discount factors in a store
 * or cache.
 */
#pragma once
// Three curves for the context and view tests: A (SOFR) from a deposit, B
// (TermSOFR3m) from a deposit and a swap discounted on A, C (ESTR)
// independent of both.

#include <string>
#include <utility>
#include <vector>

#include "market/pricing_context.hpp"
#include "market_support.hpp"

namespace ravelind::testing {

inline const Date today = Date::from_ymd(2025, 1, 10);
inline const MarketIndex A = MarketIndex::Kind::SOFR;
inline const MarketIndex B = MarketIndex::Kind::TermSOFR3m;
inline const MarketIndex C = MarketIndex::Kind::ESTR;

inline const std::string a_quote = "FixedRateDeposit_USD_SOFR_1Y";
inline const std::vector<std::string> b_quotes{"FixedRateDeposit_USD_TermSOFR3m_3M", "Swap_USD_TermSOFR3m_1Y"};
inline const std::string c_quote = "FixedRateDeposit_EUR_ESTR_1Y";

// Only the mid level is set; the two other levels stay empty. The identifier has to parse, because
// the result is unwrapped directly.
inline Quote make_quote(const std::string& identifier, double mid) {
    return Quote{QuoteDetails::parse(identifier).value(), QuoteLevels{mid, std::nullopt, std::nullopt}};
}

inline QuoteStore three_curve_quotes() {
    QuoteStore store(today);
    store.add_quote(make_quote(a_quote, 0.05));
    store.add_quote(make_quote(b_quotes[0], 0.0435));
    store.add_quote(make_quote(b_quotes[1], 0.0425));
    store.add_quote(make_quote(c_quote, 0.03));
    return store;
}

inline CurveConfiguration curve(MarketIndex index, std::vector<std::string> quotes) {
    CurveConfiguration c(std::move(index));
    c.quotes = std::move(quotes);
    return c;
}

inline std::vector<CurveConfiguration> three_curves() {
    return {curve(A, {a_quote}), curve(B, b_quotes), curve(C, {c_quote})};
}

inline PricingContext three_curve_context() {
    PricingContext context;
    context.with_quote_store(three_curve_quotes()).with_curve_configurations(three_curves());
    return context;
}

// Returns the address of the curve itself, or null when the store has none for the index. Equal
// addresses mean that a curve is shared; equal values alone would not tell it from a copy.
inline const ADCurveElement* curve_object_of(const ConstructedElementStore& store, const MarketIndex& index) {
    const DiscountCurveElement* element = store.discount_curve(index);
    return element == nullptr ? nullptr : &element->curve().get();
}

// The borrow ends with this statement, so the pointer is suited to comparing addresses.
inline const ADCurveElement* cached_curve(const MarketCache& cache, const MarketIndex& index) {
    return curve_object_of(cache.borrow()->elements, index);
}

// There are three answers: true for a rebuilt curve, false for one recorded as not rebuilt, and
// empty when the cache has no entry for the index. The borrow is held in a local so that the
// iterator stays usable until the return.
inline std::optional<bool> flag(const MarketCache& cache, const MarketIndex& index) {
    const auto market = cache.borrow();
    const auto it = market->curve_rebuilt.find(index);
    if (it == market->curve_rebuilt.end()) return std::nullopt;
    return it->second;
}

inline MarketDataRequest curves_request(std::vector<MarketIndex> indices) {
    std::vector<ConstructedElementRequest> elements;
    for (auto& index : indices) elements.push_back(ConstructedElementRequest::discount_curve(std::move(index)));
    return MarketDataRequest().with_constructed_elements_request(std::move(elements));
}

// The index must already be in the store, since the pointer is followed without a check. The first
// value() unwraps the result and the second turns the differentiable number into a double.
inline double df(const ConstructedElementStore& store, const MarketIndex& index, const Date& date) {
    return store.discount_curve(index)->curve()->discount_factor(date).value().value();
}

}  // namespace ravelind::testing
