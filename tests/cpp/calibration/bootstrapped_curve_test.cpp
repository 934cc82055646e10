/*
 * Exercises three kinds of discount curve through the same calls: one interpolated from stored
 * times and factors, one that multiplies two component curves, and one derived from zero rates. A
 * helper fills the plain fields directly, so each test decides which optional parts exist. Bumping
 * a pillar works differently for each kind, and the resulting factors are compared with values
 * computed by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "calibration/bootstrapped_curve.hpp"

namespace ravelind {
namespace {

const Date reference = Date::from_ymd(2025, 1, 10);

// Empty values or rows leave the matching field untouched, which is how the tests reach the errors
// for absent pillar values and absent sensitivities.
BootstrappedCurve interpolated(std::vector<double> times, std::vector<double> factors,
                               std::vector<double> values = {}, std::vector<std::vector<double>> rows = {}) {
    BootstrappedCurve c;
    c.times = std::move(times);
    c.discount_factors = std::move(factors);
    c.reference_date = reference;
    c.day_counter = DayCounter::Actual365;
    if (!values.empty()) {
        std::vector<Dual> duals;
        for (double v : values) duals.emplace_back(v);
        c.pillar_values = std::move(duals);
        c.pillar_labels = std::vector<std::string>(values.size());
    }
    if (!rows.empty()) c.ift_sensitivities = std::move(rows);
    return c;
}

TEST(BootstrappedCurveTest, InterpolatesAndExtrapolates) {
    const BootstrappedCurve c = interpolated({0, 1, 2}, {1, 0.97, 0.94});
    EXPECT_EQ(c.discount_factor_from_time(1.0).value(), 0.97);
    // Interpolation is linear in the logarithm of the factor, so halfway between two nodes lies
    // their geometric mean, about 0.9549.
    EXPECT_NEAR(c.discount_factor_from_time(1.5).value(), std::sqrt(0.97 * 0.94), 1e-15);
    const auto beyond = c.discount_factor_from_time(3.0);
    ASSERT_TRUE(beyond);
    // Past the last node the log slope of the last segment continues: one more year multiplies
    // 0.94 by 0.94 / 0.97, giving about 0.9109.
    EXPECT_NEAR(*beyond, 0.94 * 0.94 / 0.97, 1e-15);
    EXPECT_EQ(c.values().error(), RVError::invalid_value("Pillar values not set"));
}

TEST(BootstrappedCurveTest, ForwardRateFromTheFactorRatio) {
    BootstrappedCurve c = interpolated({0, 0.5, 1.0}, {1, 0.99, 0.98});
    c.day_counter = DayCounter::Actual360;
    const Date start = reference + 180, end = reference + 360;
    const RateDefinition simple{DayCounter::Actual360, Compounding::Simple, Frequency::Annual};
    // On Actual360 the two dates fall at times 0.5 and 1.0, exactly on nodes, so the simple rate
    // is the factor ratio less one over half a year, about 0.0204.
    EXPECT_NEAR(c.forward_rate(start, end, simple).value(), (0.99 / 0.98 - 1) / 0.5, 1e-14);
}

TEST(BootstrappedCurveTest, BumpingAnInterpolatedCurveFollowsItsRows) {
    // Row i belongs to node i + 1 and column j to pillar j. Bumping pillar 1 by 0.001 therefore
    // adds nothing to the second factor and -0.0018 to the third, while the node at time 0 has no
    // row and stays at 1.
    BootstrappedCurve c = interpolated({0, 1, 2}, {1, 0.97, 0.94}, {0.03, 0.031}, {{-0.9, 0.0}, {-0.2, -1.8}});
    ASSERT_TRUE(c.bump_pillar(1, 0.001));
    EXPECT_EQ(c.discount_factors[0], 1.0);
    EXPECT_DOUBLE_EQ(c.discount_factors[1], 0.97);
    EXPECT_DOUBLE_EQ(c.discount_factors[2], 0.94 - 1.8 * 0.001);
    EXPECT_DOUBLE_EQ((*c.pillar_values)[1].value(), 0.032);
    BootstrappedCurve no_rows = interpolated({0, 1}, {1, 0.97}, {0.03});
    EXPECT_EQ(no_rows.bump_pillar(0, 0.001).error(), RVError::value_not_set("Parent curve IFT sensitivities"));
    BootstrappedCurve no_values = interpolated({0, 1}, {1, 0.97});
    // This curve has no rows either, so the message shows that the pillar values are checked
    // first.
    EXPECT_EQ(no_values.bump_pillar(0, 0.001).error(), RVError::invalid_value("Pillar values not set"));
}

TEST(BootstrappedCurveTest, CompositesMultiplyAndBumpTheirComponents) {
    const BootstrappedCurve base = interpolated({0, 1}, {1, 0.9}, {0.1, 0.2}, {{1.0, 0.0}});
    const BootstrappedCurve spread = interpolated({0, 1}, {1, 0.8}, {0.3, 0.4}, {{0.0, 0.5}});
    BootstrappedCurve composite = BootstrappedCurve::from_components(MarketIndex::Kind::ESTR, base, spread).value();
    EXPECT_NEAR(composite.discount_factor_from_time(1.0).value(), 0.72, 1e-15);
    std::vector<double> values;
    for (const Dual& v : *composite.pillar_values) values.push_back(v.value());
    EXPECT_EQ(values, (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    // The composite holds just time 0 itself; the 0.72 at time 1 is the product 0.9 * 0.8 taken
    // from its components.
    EXPECT_EQ(composite.times, std::vector<double>{0.0});
    EXPECT_EQ(composite.market_index, MarketIndex(MarketIndex::Kind::ESTR));

    // Pillar value 3 is the spread's pillar value 1.
    const BootstrappedCurve before = composite;
    ASSERT_TRUE(composite.bump_pillar(3, 0.01));
    // The base has two pillars, so index 3 less 2 picks the spread's second column: 0.8 becomes
    // 0.805 and the product 0.7245.
    EXPECT_NEAR(composite.discount_factor_from_time(1.0).value(), 0.9 * (0.8 + 0.5 * 0.01), 1e-15);
    EXPECT_DOUBLE_EQ((*composite.pillar_values)[3].value(), 0.41);
    // The copy taken before is unchanged.
    EXPECT_NEAR(before.discount_factor_from_time(1.0).value(), 0.72, 1e-15);

    EXPECT_EQ(BootstrappedCurve::from_components(MarketIndex::Kind::ESTR, interpolated({0, 1}, {1, 0.9}), spread).error(),
              RVError::invalid_value("Pillar values not set"));
}

TEST(BootstrappedCurveTest, ZeroRateCurvesRebuildWhenBumped) {
    const RateDefinition continuous{DayCounter::Actual365, Compounding::Continuous, Frequency::Annual};
    auto zero = ZeroRateTermStructure<double>::make(reference, {Date::from_ymd(2026, 1, 10), Date::from_ymd(2027, 1, 10)},
                                                    {0.03, 0.035}, continuous, Interpolator::Linear, true)
                    .value();
    BootstrappedCurve c = BootstrappedCurve::from_zero_rates(MarketIndex::Kind::SOFR, zero).value();
    // The two zero rate dates give two nodes, and a node at time 0 is put in front of them.
    ASSERT_EQ(c.times.size(), 3u);
    EXPECT_EQ(c.times[0], 0.0);
    EXPECT_NEAR(c.discount_factors[1], std::exp(-0.03), 1e-15);
    ASSERT_TRUE(c.bump_pillar(0, 0.001));
    // The bump moves the zero rate from 0.03 to 0.031 and the factor is recomputed as an
    // exponential, so no sensitivity rows are needed and the result is not a linear approximation.
    EXPECT_NEAR(c.discount_factors[1], std::exp(-0.031), 1e-15);
    EXPECT_NEAR(c.discount_factor_from_time(1.0).value(), std::exp(-0.031), 1e-15);
}

}  // namespace
}  // namespace ravelind
