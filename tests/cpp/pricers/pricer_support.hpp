/*
 * Builds labelled curves and volatility surfaces from plain numbers, serves them to pricers
 * through an in-memory provider, and reads risks and errors back out of the results. A test fills
 * TestMarket's public maps, and evaluate_with passes the market to evaluate, which asks for data
 * through handle_request. The labels put on curve and surface nodes are the keys under which
 * sensitivity() later finds exposures. dated_curve, vol_surface and c5 can move a single node, so
 * an exposure can be compared with the difference between two markets. Curves and surfaces are
 * dated from E, which is also TestMarket's default evaluation date.
 */
#pragma once
// A small market for the pricer tests: curves by index, fixings, an optional
// FX store and a base currency, answering requests the way a market view does
// (only what was asked for; a required fixing that is missing fails).

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "calibration/constructed_element_store.hpp"
#include "core/market_data_request.hpp"
#include "core/pricer.hpp"
#include "curves/curve_element.hpp"
#include "curves/discount_term_structure.hpp"
#include "quotes/fx_store.hpp"
#include "volatility/interpolated_volatility_surface.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"

namespace ravelind::pricer_test {

using Kind = MarketIndex::Kind;

inline Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }
inline const Date E = d(2025, 1, 15);

using TestElements = ConstructedElementStore;

// What TestMarket answers with. A fresh one is filled for each request, so data a pricer did not
// ask for is absent here even when the market holds it.
struct TestMarketData {
    TestElements elements;
    std::optional<FxStore> fx_store;
    std::unordered_map<MarketIndex, std::map<Date, double>> fixings;
    std::optional<Currency> base_currency;
    bool anchor_fixings = true;
};

// A curve of discount-factor pillars, each labelled "<prefix>-<n>", whose
// factors are `df(t)` at times t under Act365 from E.
template <class F>
DiscountCurveElement factor_curve(MarketIndex index, const std::string& prefix, F df,
                                  const std::vector<int>& months = {0, 1, 3, 6, 12, 24, 36, 60, 84, 120, 180, 240, 360}) {
    std::vector<Date> dates;
    std::vector<Dual> factors;
    std::vector<std::string> labels;
    // The default list starts at month 0, so the first pillar is E itself and df(0) should be 1.
    for (const int m : months) {
        const Date date = E.advance(m, TimeUnit::Months).value();
        dates.push_back(date);
        // df is called exactly once per pillar, in the order of months. c5 counts these calls to
        // find the pillar it bumps, so an extra call here would shift its bump.
        factors.emplace_back(df(year_fraction(DayCounter::Actual365, E, date)));
        // The number in the label is the month count and not the position: with the default months
        // the fifth pillar of "C5" is "C5-12".
        labels.push_back(fmt::format("{}-{}", prefix, m));
    }
    // Log-linear interpolation under the same Act365 clock reproduces a flat continuous rate
    // exactly between pillars, so tests on such curves can use tight tolerances.
    auto curve = DiscountTermStructure<Dual>::make(dates, factors, DayCounter::Actual365, Interpolator::LogLinear, true)
                     .value()
                     .with_pillar_labels(labels)
                     .value();
    return DiscountCurveElement(std::move(index), std::make_unique<DiscountTermStructure<Dual>>(std::move(curve)));
}

// A curve through (E, 1) and the given dated factors, labelled "<prefix>-0",
// "<prefix>-1", ...; pillar `bumped` moved by `bump`.
template <class Element = DiscountCurveElement>
Element dated_curve(MarketIndex index, const std::string& prefix,
                    const std::vector<std::pair<Date, double>>& nodes, int bumped = -1, double bump = 0.0) {
    std::vector<Date> dates{E};
    // Pillar 0 is the implied node at E, so bumped = 0 moves the factor there away from 1, and the
    // default of -1 matches no pillar.
    std::vector<Dual> factors{Dual(1.0 + (bumped == 0 ? bump : 0.0))};
    std::vector<std::string> labels{prefix + "-0"};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        dates.push_back(nodes[i].first);
        // The given nodes count from 1 because E takes position 0: bumped = 2 moves nodes[1],
        // whose label ends in "-2".
        factors.emplace_back(nodes[i].second + (bumped == static_cast<int>(i + 1) ? bump : 0.0));
        labels.push_back(fmt::format("{}-{}", prefix, i + 1));
    }
    auto curve = DiscountTermStructure<Dual>::make(dates, factors, DayCounter::Actual365, Interpolator::LogLinear, true)
                     .value()
                     .with_pillar_labels(labels)
                     .value();
    // Element may be any type built from an index and an owned term structure, so the same nodes
    // can serve for more than discount curves.
    return Element(std::move(index), std::make_unique<DiscountTermStructure<Dual>>(std::move(curve)));
}

// The key is read according to the surface's smile type, which is a strike by default.
struct VolNode {
    Period expiry;
    double key;
    double volatility;
};

// A surface of labelled nodes "<prefix>-0", "<prefix>-1", ... (in node
// order), flat beyond them; node `bumped` moved by `bump`.
inline VolatilitySurfaceElement vol_surface(MarketIndex index, const std::string& prefix,
                                            const std::vector<VolNode>& nodes, int bumped = -1, double bump = 0.0,
                                            VolatilityType type = VolatilityType::Black,
                                            SmileType smile = SmileType::Strike) {
    InterpolatedVolatilitySurface::Nodes map;
    // Here bumped is a position in the input, while the labels below number the map's nodes. List
    // the nodes in the order the map keeps them, or a bump and its label will refer to different
    // nodes.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        map.emplace(std::tuple{nodes[i].expiry, F64Key(nodes[i].key)},
                    Dual(nodes[i].volatility + (bumped == static_cast<int>(i) ? bump : 0.0)));
    std::vector<std::string> labels;
    // Counted from the map and not from the input, so there are exactly as many labels as nodes
    // held.
    for (std::size_t i = 0; i < map.size(); ++i) labels.push_back(fmt::format("{}-{}", prefix, i));
    auto surface = std::make_unique<InterpolatedVolatilitySurface>(
        InterpolatedVolatilitySurface(std::move(map), E, index, type, smile, ExtrapolationPolicy::Flat)
            .with_labels(labels));
    // The index is moved only now because the surface above takes it as well; moving it earlier
    // would leave the surface with a moved-from index.
    return VolatilitySurfaceElement(std::move(index), std::move(surface));
}

// The standard normal distribution and the undiscounted Black call and put,
// written out here.
inline double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
// Forward and strike have to be positive, and volatility and time above zero, since d1 divides by
// s. With forward and strike at 100, 20% volatility and one year, s = 0.2, d1 = 0.1 and d2 = -0.1,
// so the call and the put are both about 7.97.
inline double black(bool call, double forward, double strike, double volatility, double time) {
    const double s = volatility * std::sqrt(time);
    const double d1 = std::log(forward / strike) / s + s / 2;
    const double d2 = d1 - s;
    return call ? forward * normal_cdf(d1) - strike * normal_cdf(d2)
                : strike * normal_cdf(-d2) - forward * normal_cdf(-d1);
}

// The five-percent continuous curve.
inline DiscountCurveElement c5(MarketIndex index, double bump_pillar = -1, double bump = 0.0, double rate = 0.05) {
    // Counts the calls made by factor_curve, so bump_pillar is a position and not a month: 4 moves
    // the twelve-month pillar. The default of -1 is never reached, which leaves the curve
    // unbumped.
    int n = 0;
    return factor_curve(index, "C5", [&](double t) { return std::exp(-rate * t) + (n++ == bump_pillar ? bump : 0.0); });
}

// Tests set the public fields directly; handle_request only reads the market data and updates the
// two request records.
class TestMarket {
public:
    Date evaluation_date() const { return date; }
    bool anchor_fixings() const { return anchor; }

    // Handles curves and surfaces first, then fixings, then FX. The first required item that is
    // missing returns its error at once and the partly filled answer is dropped.
    Result<TestMarketData> handle_request(const MarketDataRequest& request) {
        // Recorded before any lookup, so a request that ends in an error is counted and kept too.
        ++asked;
        last_request = request;
        TestMarketData out;
        out.anchor_fixings = anchor;
        out.base_currency = base;
        if (request.constructed_elements())
            for (const auto& e : *request.constructed_elements()) {
                using EK = ConstructedElementRequest::Kind;
                // The two dividend kinds differ only when the curve is missing: the optional one
                // is left out of the answer, the other is an error.
                if (e.kind == EK::DividendCurve || e.kind == EK::OptionalDividendCurve) {
                    const auto dividend = dividend_curves.find(e.market_index);
                    if (dividend != dividend_curves.end())
                        out.elements.dividend_curves.insert_or_assign(e.market_index, dividend->second);
                    else if (e.kind == EK::DividendCurve)
                        return Unexpected(RVError::not_found(fmt::format("No dividend curve for {}", e.market_index)));
                    continue;
                }
                if (e.kind == EK::VolatilitySurface) {
                    // An FX pair's surface in either orientation, under the index found.
                    auto found = surfaces.find(e.market_index);
                    // If EUR/USD is asked for and only USD/EUR is held, the latter is returned
                    // under its own index, from which the pricer can tell which way round it is.
                    if (found == surfaces.end() && e.market_index.kind() == Kind::FxPair)
                        found = surfaces.find(MarketIndex::fx_pair(FxPair{e.market_index.pair().quote,
                                                                          e.market_index.pair().base}));
                    if (found == surfaces.end())
                        return Unexpected(RVError::not_found(fmt::format("Surface {} not built", e.market_index)));
                    out.elements.volatility_surfaces.insert_or_assign(found->first, found->second);
                    continue;
                }
                if (e.kind == ConstructedElementRequest::Kind::CreditCurve) {
                    const auto credit = credit_curves.find(e.market_index);
                    if (credit == credit_curves.end())
                        return Unexpected(RVError::not_found(fmt::format("Credit curve {} not built", e.market_index)));
                    out.elements.credit_curves.insert_or_assign(e.market_index, credit->second);
                    continue;
                }
                // Reached by the kinds not handled above, which are all looked up as discount
                // curves.
                const auto found = curves.find(e.market_index);
                if (found == curves.end())
                    return Unexpected(RVError::not_found(fmt::format("Discount curve {} not built", e.market_index)));
                out.elements.discount_curves.insert_or_assign(e.market_index, found->second);
            }
        if (request.fixings())
            for (const auto& f : *request.fixings()) {
                // A series can be missing altogether or lack just the date; the messages differ,
                // and an optional fixing is skipped in both cases.
                const auto series = fixings.find(f.market_index);
                if (series == fixings.end()) {
                    if (f.optional) continue;
                    return Unexpected(RVError::not_found(fmt::format("Index {} not found in fixings data.", f.market_index)));
                }
                const auto value = series->second.find(f.date);
                if (value == series->second.end()) {
                    if (f.optional) continue;
                    return Unexpected(RVError::not_found(fmt::format(
                        "Fixings of index {} for date {} not found in fixings data.", f.market_index, f.date.to_string())));
                }
                // Copies the requested date alone, so a pricer that reads a fixing it never asked
                // for will not find it.
                out.fixings[f.market_index][f.date] = value->second;
            }
        // One qualifying request brings the whole store. With a USD base, asking for USD without a
        // counter currency brings nothing, as no conversion is needed. A market without a store
        // raises no error here; the answer's fx_store just stays empty.
        if (request.fx() && fx)
            for (const auto& f : *request.fx())
                if (f.counter_currency || !base || f.currency != *base) out.fx_store = *fx;
        return out;
    }
    std::size_t requests_asked() const { return asked; }

    // Changing this does not move curves made by the helpers above, which keep starting at E.
    Date date = E;
    bool anchor = true;
    std::optional<Currency> base = Currency::USD;
    std::unordered_map<MarketIndex, DiscountCurveElement> curves;
    std::unordered_map<MarketIndex, DividendCurveElement> dividend_curves;
    std::unordered_map<MarketIndex, CreditCurveElement> credit_curves;
    std::unordered_map<MarketIndex, VolatilitySurfaceElement> surfaces;
    std::unordered_map<MarketIndex, std::map<Date, double>> fixings;
    std::optional<FxStore> fx;
    std::size_t asked = 0;
    // Empty until the first request; afterwards it lets a test inspect what a pricer asked for.
    std::optional<MarketDataRequest> last_request;
};

// Any provider, counting the requests it answers.
template <class M>
class Counting {
public:
    // Keeps a pointer and does not own the market, which has to outlive the wrapper.
    explicit Counting(M& market) : market_(&market) {}
    Date evaluation_date() const { return market_->evaluation_date(); }
    bool anchor_fixings() const { return market_->anchor_fixings(); }
    // The return type is the wrapped provider's own, so the wrapper fits a TestMarket and a
    // MarketView alike.
    auto handle_request(const MarketDataRequest& request) {
        ++asked_;
        return market_->handle_request(request);
    }
    std::size_t requests_asked() const { return asked_; }

private:
    M* market_;
    std::size_t asked_ = 0;
};

// Comparing two lengths shows whether work done in between left nodes behind on the tape.
inline std::size_t tape_len() {
    return TapeHolder::with_tape([](Tape& t) { return t.len(); });
}

// Takes a vector so that callers can write the requests as a braced list; being a parameter, it
// outlives the span that evaluate reads.
template <class P, class T, class M>
Result<EvaluationResults> evaluate_with(const P& pricer, const T& trade, M& market, std::vector<Request> requests) {
    return evaluate(pricer, trade, std::span<const Request>(requests), market);
}

// Keys and exposures are parallel arrays, and the first match wins. A missing label records a
// failure and returns NaN, which also fails a following EXPECT_NEAR, so it cannot pass for a zero
// risk.
inline double sensitivity(const SensitivityMap& map, const std::string& label) {
    for (std::size_t i = 0; i < map.instrument_keys.size(); ++i)
        if (map.instrument_keys[i] == label) return map.exposure[i];
    ADD_FAILURE() << "no sensitivity labelled " << label;
    return std::nan("");
}

// The ASSERT returns from this helper only: it keeps error() from being read on a success, but the
// calling test carries on.
inline void expect_error(const Result<EvaluationResults>& r, const std::string& message) {
    ASSERT_FALSE(r.has_value()) << "expected: " << message;
    EXPECT_EQ(r.error().to_string(), message);
}

}  // namespace ravelind::pricer_test
