// Index observations from a market-data answer: stored fixings strictly
// before the evaluation date when anchoring, otherwise the projected rate.

#include "market/market_data.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "market_support.hpp"

namespace ravelind {
namespace {

using testing::curve_element;
using testing::ymd;

// Resolves a floating index observation either to a stored fixing or to a forward rate projected
// from a discount curve, and checks values, error texts and curve sensitivities. The answer helper
// builds the market data, and projected works out the expected forward by hand. A request first
// has to name a rate index; its fixing date and the anchor flag then decide between fixing and
// projection. Only projection needs the observation's start and end.
const Date evaluation = ymd(2025, 1, 2);
const Date start = ymd(2025, 7, 2);
const Date end = ymd(2026, 1, 2);

MarketData answer() {
    MarketData m;
    put_element(m.elements.discount_curves, MarketIndex(MarketIndex::Kind::SOFR),
                curve_element(MarketIndex::Kind::SOFR, evaluation, 0.96));
    // VIX gets a curve too, so its case below fails for not being a rate index and not for lack of
    // a curve.
    put_element(m.elements.discount_curves, MarketIndex(MarketIndex::Kind::VIX),
                curve_element(MarketIndex::Kind::VIX, evaluation));
    m.fixings[MarketIndex::Kind::SOFR][ymd(2025, 1, 1)] = 0.0431;
    // A conspicuous value that must never be returned: a fixing dated on the evaluation date is
    // not used.
    m.fixings[MarketIndex::Kind::SOFR][evaluation] = 0.0999;
    return m;
}

// SOFR accrues Actual360 simple; the curve interpolates log-linearly under Actual365.
double projected() {
    // The start is 181 days out, so t1 is about 0.4959, and t2 is exactly 1. The discount factors
    // then have a ratio of about 1.02079, and over 184/360 the rate comes to about 0.04068.
    const double t1 = (start - evaluation) / 365.0;
    const double t2 = (end - evaluation) / 365.0;
    const double ln_df = std::log(0.96);
    return (std::exp(ln_df * t1) / std::exp(ln_df * t2) - 1.0) / ((end - start) / 360.0);
}

TEST(ResolveIndexRate, FixingsBeforeTheEvaluationDateOtherwiseProjected) {
    const MarketIndex sofr = MarketIndex::Kind::SOFR;
    struct Case {
        const char* what;
        ForwardRateRequest request;
        bool anchor;
        double rate;        // when error is empty
        const char* error;  // the error's display text
    };
    // The second case leaves out both dates to show that a stored fixing needs neither. The third
    // has both, yet a missing past fixing is an error and does not fall back to projection.
    const Case cases[] = {
        {"fixing the day before, stored", {sofr, ymd(2025, 1, 1), start, end}, true, 0.0431, ""},
        {"fixing the day before, no start needed", {sofr, ymd(2025, 1, 1), {}, {}}, true, 0.0431, ""},
        {"fixing earlier, not stored",
         {sofr, ymd(2024, 12, 31), start, end},
         true,
         0.0,
         "Not found error: Missing SOFR fixing for 2024-12-31"},
        {"fixing on the evaluation date is projected", {sofr, evaluation, start, end}, true, projected(), ""},
        {"anchoring off projects", {sofr, ymd(2025, 1, 1), start, end}, false, projected(), ""},
        {"no start", {sofr, evaluation, {}, end}, true, 0.0, "Value not set error: Index observation start"},
        {"no end", {sofr, evaluation, start, {}}, true, 0.0, "Value not set error: Index observation end"},
        {"start equal to end",
         {sofr, evaluation, start, start},
         true,
         0.0,
         "Invalid value error: Index observation end must follow start"},
        {"start after end",
         {sofr, evaluation, end, start},
         true,
         0.0,
         "Invalid value error: Index observation end must follow start"},
        {"no curve",
         {MarketIndex::Kind::ESTR, evaluation, start, end},
         true,
         0.0,
         "Not found error: Projection curve for ESTR"},
        {"not a rate index",
         {MarketIndex::Kind::VIX, evaluation, start, end},
         true,
         0.0,
         "Invalid value error: Index is not rate index"},
    };
    const MarketData m = answer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = c.request.resolve_index_rate(m, evaluation, c.anchor);
        // An empty error text marks a case that must succeed.
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().to_string();
            EXPECT_NEAR(r->value(), c.rate, 1e-14);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().to_string(), c.error);
        }
    }
}

// The end of the observation is the 0.96 pillar a year after E: the rate is
// ((P1 / P0)^(t1 - 1) - 1) / tau in the pillars P0 = 1 at E and P1 = 0.96.
TEST(ResolveIndexRate, ProjectedRateCarriesTheCurveSensitivity) {
    start_recording_fwd();
    set_mark_fwd();
    MarketData m = answer();
    // Pillars go on the tape after the mark and before the rate is resolved; otherwise the
    // backward pass would not carry the rate's sensitivity to them.
    m.elements.discount_curve(MarketIndex::Kind::SOFR)->curve_mut()->put_pillars_on_tape();
    const auto rate =
        ForwardRateRequest{MarketIndex::Kind::SOFR, evaluation, start, end}.resolve_index_rate(m, evaluation, true);
    ASSERT_TRUE(rate.has_value());
    EXPECT_TRUE(rate->on_tape());
    ASSERT_TRUE(rate->backward_to_mark());
    const double t1 = (start - evaluation) / 365.0, tau = (end - start) / 360.0;
    // Derivatives with respect to P0 and P1 at P0 = 1, about 1.0068 and -1.0488. The third pillar
    // plays no part, since the observation ends on the second.
    const double expected[] = {(1.0 - t1) * std::pow(0.96, t1 - 1.0) / tau, (t1 - 1.0) * std::pow(0.96, t1 - 2.0) / tau,
                               0.0};
    const auto curve = m.elements.discount_curve(MarketIndex::Kind::SOFR)->curve();
    const auto* pillars = dynamic_cast<const DiscountTermStructure<Dual>*>(&curve.get());
    ASSERT_NE(pillars, nullptr);
    ASSERT_EQ(pillars->discount_factors().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto adjoint = pillars->discount_factors()[i].adjoint();
        // A pillar the backward pass did not reach may have no adjoint, which counts as zero.
        EXPECT_NEAR(adjoint ? adjoint->val.val : 0.0, expected[i], 1e-12) << "pillar " << i;
    }
    stop_recording_fwd();
    rewind_to_init_fwd();
}

}  // namespace
}  // namespace ravelind
