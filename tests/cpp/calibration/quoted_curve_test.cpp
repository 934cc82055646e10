/*
 * Checks curves that are read directly from discount-factor or zero-rate quotes rather than solved
 * from calibration instruments. Quotes are first resolved into pillars sorted by date, which is
 * where bad input is refused, and construct then turns the pillars into a curve and a discounting
 * element. Construct also needs a configuration that has itself been resolved. Tenors run from the
 * shared reference date, 2025-01-10, and whole error values are compared, so message wording
 * counts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "bootstrap_support.hpp"

namespace ravelind {
namespace {

using namespace ravelind::testing;
using K = MarketIndex::Kind;

// Turns id and mid pairs into quotes and resolves them against a configuration that carries only
// the index and a day counter. Success has two layers: the Result says whether resolving failed,
// the optional inside it whether a direct curve came out.
Result<std::optional<QuotedCurve>> resolve(const std::vector<std::pair<std::string, double>>& quotes,
                                           DayCounter day_counter = DayCounter::Actual360) {
    std::vector<Quote> parsed;
    for (const auto& [id, mid] : quotes) parsed.push_back(make_quote(id, mid));
    CurveConfiguration c(K::SOFR);
    c.day_counter = day_counter;
    return QuotedCurve::resolve(parsed, reference, Level::Mid, c);
}

TEST(QuotedCurves, DiscountFactorsSortedAndConstructed) {
    const auto quotes = std::vector<std::pair<std::string, double>>{
        {"DiscountFactor_USD_SOFR_1Y", 0.96}, {"DiscountFactor_USD_SOFR_6M", 0.98}, {"DiscountFactor_USD_SOFR_2025-01-10", 1.0}};
    const auto resolved = resolve(quotes).value();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->labels, (std::vector<std::string>{"DiscountFactor_USD_SOFR_2025-01-10", "DiscountFactor_USD_SOFR_6M",
                                                          "DiscountFactor_USD_SOFR_1Y"}));
    EXPECT_FALSE(resolved->rate_convention);

    CurveConfiguration c = configuration(K::SOFR, identifiers(quotes));
    ASSERT_TRUE(c.resolve(store(quotes), Level::Mid));
    ASSERT_TRUE(c.quoted_curve());
    EXPECT_TRUE(c.calibration_instruments()->empty());
    const auto [element, curve] = c.quoted_curve()->construct(c).value();
    // The reference-date quote makes no node of its own but keeps its pillar value and label.
    EXPECT_EQ(curve.discount_factors, (std::vector<double>{1.0, 0.98, 0.96}));
    EXPECT_EQ(curve.pillar_values->size(), 3u);
    EXPECT_EQ(element->pillar_labels().size(), 3u);
    // One row for each future node, 6M and 1Y, and one column for each of the three quotes. The
    // first column is zero because the factor at the reference date is fixed at 1 and moves no
    // node.
    EXPECT_EQ(*curve.ift_sensitivities, (std::vector<std::vector<double>>{{0, 1, 0}, {0, 0, 1}}));
    EXPECT_NEAR(element->discount_factor(Date::from_ymd(2025, 7, 10)).value().value(), 0.98, 1e-15);
    EXPECT_EQ(curve.discount_factor(Date::from_ymd(2026, 1, 10)).value(), 0.96);

    CurveConfiguration unresolved = configuration(K::SOFR, identifiers(quotes));
    // The quoted curve itself resolved well and is still refused here, since construct checks the
    // configuration it is given and this one never went through resolve.
    EXPECT_EQ(resolved->construct(unresolved).error(), RVError::value_not_set("Curve SOFR configuration not resolved"));
}

TEST(QuotedCurves, ReferenceDateFactorTolerance) {
    const std::string id = "DiscountFactor_USD_SOFR_2025-01-10";
    const auto with = [&](double v) {
        return resolve({{id, v}, {"DiscountFactor_USD_SOFR_1Y", 0.96}});
    };
    EXPECT_TRUE(with(1.0 + 5e-13));
    const RVError refused = RVError::invalid_value("Reference-date discount factor '" + id + "' must equal 1");
    EXPECT_EQ(with(1.0 + 2e-12).error(), refused);
    // In doubles 1.0 + 1e-12 lies about 1.00009e-12 above 1, so rounding puts this value just past
    // a bound of 1e-12.
    EXPECT_EQ(with(1.0 + 1e-12).error(), refused);
    EXPECT_EQ(resolve({{id, 1.0}}).error(),
              RVError::invalid_value("Direct curve pillar times must increase and discount curves need a future pillar"));
}

TEST(QuotedCurves, ZeroRates) {
    // The reference-date rate is nonzero and still accepted: at time zero any finite rate gives a
    // factor of 1, so zero rates need no counterpart to the equal-to-1 check on discount factors.
    const auto quotes = std::vector<std::pair<std::string, double>>{
        {"ZeroRate_USD_SOFR_2Y", 0.035}, {"ZeroRate_USD_SOFR_2025-01-10", -0.001}, {"ZeroRate_USD_SOFR_1Y", -0.002}};
    CurveConfiguration c = configuration(K::SOFR, identifiers(quotes));
    ASSERT_TRUE(c.resolve(store(quotes), Level::Mid));
    const QuotedCurve& quoted = *c.quoted_curve();
    ASSERT_TRUE(quoted.rate_convention);
    EXPECT_EQ(*quoted.rate_convention, (RateDefinition{DayCounter::Actual360, Compounding::Continuous, Frequency::Annual}));
    const auto [element, curve] = quoted.construct(c).value();
    EXPECT_EQ(element->pillar_labels().size(), 3u);
    // Actual360 counts these 365 days as 365 / 360, about 1.01389. The 1Y rate of -0.002 then
    // gives exp(0.002 * 1.01389), about 1.00203, a factor above 1 that must not be refused.
    const double t = year_fraction(DayCounter::Actual360, reference, Date::from_ymd(2026, 1, 10));
    EXPECT_NEAR(curve.discount_factor(Date::from_ymd(2026, 1, 10)).value(), std::exp(0.002 * t), 1e-14);
    EXPECT_NEAR(element->discount_factor(Date::from_ymd(2026, 1, 10)).value().value(), std::exp(0.002 * t), 1e-14);
}

TEST(QuotedCurves, Refusals) {
    const std::string family = "Curve SOFR requires one direct quote family with matching currency and rate conventions";
    struct Case {
        std::vector<std::pair<std::string, double>> quotes;
        RVError error;
    };
    // 12M and 1Y both land on 2026-01-10 and so count as duplicates, while 2025-01-09 is one day
    // before the reference date. The tenor of 2147483647 years is the largest signed 32-bit
    // integer, so it fits such an int yet leads to no supported date.
    const Case cases[] = {
        {{{"ZeroRate_USD_SOFR_1Y", 0.03}, {"ZeroRate_USD_SOFR_2Y_Compounded", 0.03}}, RVError::invalid_value(family)},
        {{{"DiscountFactor_USD_SOFR_1Y", 0.97}, {"ZeroRate_USD_SOFR_2Y", 0.03}}, RVError::invalid_value(family)},
        {{{"DiscountFactor_USD_SOFR_1Y", 0.97}, {"DiscountFactor_EUR_SOFR_2Y", 0.95}}, RVError::invalid_value(family)},
        {{{"Swap_USD_SOFR_1Y", 0.03}, {"DiscountFactor_USD_SOFR_2Y", 0.95}}, RVError::invalid_value(family)},
        {{{"DiscountFactor_USD_ESTR_1Y", 0.97}},
         RVError::invalid_value("Direct quote 'DiscountFactor_USD_ESTR_1Y' does not match curve index SOFR")},
        {{{"DiscountFactor_USD_SOFR_1Y", std::nan("")}},
         RVError::invalid_value("Direct quote 'DiscountFactor_USD_SOFR_1Y' must be finite; discount factors must be positive")},
        {{{"DiscountFactor_USD_SOFR_1Y", 0.0}},
         RVError::invalid_value("Direct quote 'DiscountFactor_USD_SOFR_1Y' must be finite; discount factors must be positive")},
        {{{"DiscountFactor_USD_SOFR_12M", 0.97}, {"DiscountFactor_USD_SOFR_1Y", 0.97}},
         RVError::invalid_value("Direct curve pillars must be distinct dates on or after the reference date")},
        {{{"DiscountFactor_USD_SOFR_2025-01-09", 1.0}, {"DiscountFactor_USD_SOFR_1Y", 0.97}},
         RVError::invalid_value("Direct curve pillars must be distinct dates on or after the reference date")},
        {{{"DiscountFactor_USD_SOFR_2147483647Y", 0.97}},
         RVError::invalid_value("Tenor 2147483647Y of DiscountFactor_USD_SOFR_2147483647Y is outside the supported date range")},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve(c.quotes).error(), c.error) << c.quotes.front().first;
    // A Saturday and a Sunday share one year fraction on business days.
    const auto weekend = resolve({{"DiscountFactor_USD_SOFR_2026-03-14", 0.97}, {"DiscountFactor_USD_SOFR_2026-03-15", 0.96}},
                                 DayCounter::Business252);
    // The two dates differ, so the distinct-date check passes and the refusal comes from comparing
    // pillar times instead.
    ASSERT_FALSE(weekend);
    EXPECT_EQ(weekend.error(),
              RVError::invalid_value("Direct curve pillar times must increase and discount curves need a future pillar"));
    // A quote without the asked level is labelled.
    Quote no_bid = make_quote("DiscountFactor_USD_SOFR_1Y", 0.97);
    std::vector<Quote> quotes{no_bid};
    EXPECT_EQ(QuotedCurve::resolve(quotes, reference, Level::Bid, CurveConfiguration(K::SOFR)).error(),
              RVError::not_found("No bid quote available")
                  .context("reading Bid direct curve quote 'DiscountFactor_USD_SOFR_1Y'"));
    // Without a date or tenor there is no pillar.
    quotes[0].details.tenor.reset();
    EXPECT_EQ(QuotedCurve::resolve(quotes, reference, Level::Mid, CurveConfiguration(K::SOFR)).error(),
              RVError::value_not_set("Pillar for quote 'DiscountFactor_USD_SOFR_1Y'"));
}

}  // namespace
}  // namespace ravelind
