// Conditional prepayment probabilities of each model variant against the
// formula 1 − (1 − CPR)^τ, the dated curve's choice of point, the bounds of
// the refinancing incentive and its partials, and every refusal.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ad/tape.hpp"
#include "core/prepayment_model_configuration.hpp"

namespace ravelind {
namespace {

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

using Model = PrepaymentModelConfiguration;

// The defaults give a valid forward interval with no coupon and no benchmark. All rates are
// constants, so a test that needs derivatives must replace them with recorded values.
PrepaymentPeriod period(double yf, const Date& start = d(2025, 1, 1), const Date& end = d(2025, 7, 1),
                        double coupon = 0.0, double benchmark = 0.0) {
    return PrepaymentPeriod{yf, Dual::constant(nested_constant(100.0)), Dual::constant(nested_constant(coupon)),
                            Dual::constant(nested_constant(benchmark)), start, end};
}

// Returns NaN when the model refuses, which fails any later comparison as well, since NaN equals
// nothing and is near nothing.
double probability(const Model& model, const PrepaymentPeriod& p) {
    const auto r = model.conditional_prepayment_probability(p);
    EXPECT_TRUE(r.has_value()) << r.error().to_string();
    return r ? r->value() : std::nan("");
}

class PrepaymentModel : public ::testing::Test {
protected:
    // Runs after each test, also when an ASSERT has ended it early, so recorded nodes do not carry
    // over into the next one.
    void TearDown() override { rewind_to_init_fwd(); }
};

TEST_F(PrepaymentModel, ConstantCprsGiveThePeriodProbabilityOfTheAnnualRate) {
    // The first case pins a literal and the second repeats it by the formula: 1 - 0.95^0.5 is
    // about 0.02532. A year fraction of zero is accepted and gives no prepayment, with either sign
    // of zero.
    const struct {
        const char* name;
        Model model;
        double year_fraction;
        double expected;
    } cases[] = {
        {"5% over half a year", Model::cpr(0.05), 0.5, 0.025320565519103666},
        {"5% over half a year, by the formula", Model::cpr(0.05), 0.5, 1.0 - std::pow(0.95, 0.5)},
        {"5% over a month", Model::cpr(0.05), 1.0 / 12.0, 1.0 - std::pow(0.95, 1.0 / 12.0)},
        {"CPR 1 prepays everything", Model::cpr(1.0), 0.25, 1.0},
        {"CPR 0", Model::cpr(0.0), 0.25, 0.0},
        {"no prepayment", Model(), 0.25, 0.0},
        {"a zero year fraction", Model::cpr(0.5), 0.0, 0.0},
        {"a negative zero year fraction", Model::cpr(0.5), -0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(probability(c.model, period(c.year_fraction)), c.expected);
    }
}

TEST_F(PrepaymentModel, ADatedCurveUsesTheLastPointOnOrBeforeThePeriodStart) {
    const Model curve = Model::cpr_curve({{d(2025, 1, 1), 0.02}, {d(2026, 1, 1), 0.04}});
    // Before the first point the CPR is zero, not the first point's rate. A point applies from its
    // own date: 2025-12-31 still has 0.02 and 2026-01-01 has 0.04.
    const struct {
        Date start;
        double cpr;
    } cases[] = {
        {d(2024, 6, 1), 0.0}, {d(2025, 1, 1), 0.02}, {d(2025, 12, 31), 0.02}, {d(2026, 1, 1), 0.04}, {d(2027, 3, 1), 0.04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start.to_string());
        // Over one year the probability is the annual CPR itself.
        EXPECT_NEAR(probability(curve, period(1.0, c.start, c.start + 30)), c.cpr, 1e-15);
    }
    // A curve without points behaves as no prepayment, not as an error.
    EXPECT_EQ(probability(Model::cpr_curve({}), period(1.0)), 0.0);
}

TEST_F(PrepaymentModel, TheRefinancingIncentiveIsFlooredAtZeroAndCapped) {
    const Model model = Model::refinancing({0.02, 2.0, 0.10});
    // The CPR is 0.02 + 2 * (0.06 - benchmark), within bounds. At 0.04 that is 0.06; at 0.07 the
    // incentive is negative and counts as zero, leaving the base 0.02; at 0.0 the sum 0.14 is cut
    // to 0.10.
    const struct {
        double benchmark;
        double cpr;
    } cases[] = {{0.04, 0.06}, {0.07, 0.02}, {0.0, 0.10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.benchmark);
        EXPECT_NEAR(probability(model, period(1.0, d(2025, 1, 1), d(2026, 1, 1), 0.06, c.benchmark)), c.cpr, 1e-15);
    }
    EXPECT_TRUE(model.requires_refinancing_benchmark());
    EXPECT_FALSE(Model::cpr(0.05).requires_refinancing_benchmark());
    EXPECT_FALSE(Model::cpr_curve({}).requires_refinancing_benchmark());
    EXPECT_FALSE(Model().requires_refinancing_benchmark());
}

// dp/d(coupon) and dp/d(benchmark) by the tape, against central differences.
TEST_F(PrepaymentModel, RefinancingPartialsMatchDifferencesOffTheBoundsAndVanishOnThem) {
    const Model model = Model::refinancing({0.02, 2.0, 0.10});
    const double yf = 0.75;
    // Values only, from constant inputs, for use in the differences below.
    auto plain = [&](double coupon, double benchmark) {
        return model.conditional_prepayment_probability(period(yf, d(2025, 1, 1), d(2025, 10, 1), coupon, benchmark))
            .value()
            .value();
    };
    // The floor begins to act at a benchmark of 0.06 and the cap at 0.02. Each case lies at least
    // 0.01 from both, so a bump of 1e-7 never crosses a kink.
    const struct {
        const char* name;
        double benchmark;
        bool active_bound;
    } cases[] = {{"interior", 0.04, false}, {"incentive floored", 0.07, true}, {"cap active", 0.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_recording_fwd();
        // The mark is set before the two inputs are created, so the sweep back to the mark covers
        // them.
        set_mark_fwd();
        const Dual coupon(0.06);
        const Dual benchmark(c.benchmark);
        PrepaymentPeriod p = period(yf, d(2025, 1, 1), d(2025, 10, 1));
        // Puts the recorded rates in place of the constants that period() filled in.
        p.coupon_rate = coupon;
        p.benchmark_rate = benchmark;
        const Dual probability = model.conditional_prepayment_probability(p).value();
        stop_recording_fwd();
        ASSERT_TRUE(probability.backward_to_mark());
        const double h = 1e-7;
        const double by_coupon = (plain(0.06 + h, c.benchmark) - plain(0.06 - h, c.benchmark)) / (2 * h);
        const double by_benchmark = (plain(0.06, c.benchmark + h) - plain(0.06, c.benchmark - h)) / (2 * h);
        const double ad_coupon = coupon.adjoint().value().val.val;
        const double ad_benchmark = benchmark.adjoint().value().val.val;
        if (c.active_bound) {
            // On a bound the probability does not depend on either rate, so the partials must be
            // exactly zero, not merely small.
            EXPECT_EQ(ad_coupon, 0.0);
            EXPECT_EQ(ad_benchmark, 0.0);
        } else {
            // By hand the partial is 0.75 * 0.94^-0.25 * 2, about 1.523. The bound of 1 rules out
            // a pass where the tape and the differences are both zero.
            EXPECT_GT(ad_coupon, 1.0);
            EXPECT_NEAR(ad_coupon, by_coupon, 1e-7);
            EXPECT_NEAR(ad_benchmark, by_benchmark, 1e-7);
            // Only the difference between coupon and benchmark enters the model, so the two
            // partials are equal and opposite.
            EXPECT_NEAR(ad_coupon, -ad_benchmark, 1e-14);
        }
    }
}

TEST_F(PrepaymentModel, ValidationRefusesRatesOutOfRangeAndUnorderedDates) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    // Both ends of the CPR range are allowed, and the next double above 1 is already refused.
    // Curve dates must strictly increase, the multiplier must be finite and not negative, with
    // -0.0 accepted, and the maximum may equal the base but not fall below it.
    const struct {
        const char* name;
        Model model;
        bool valid;
    } cases[] = {
        {"none", Model(), true},
        {"CPR 0", Model::cpr(0.0), true},
        {"CPR 1", Model::cpr(1.0), true},
        {"CPR just above 1", Model::cpr(std::nextafter(1.0, 2.0)), false},
        {"negative CPR", Model::cpr(-1e-12), false},
        {"NaN CPR", Model::cpr(nan), false},
        {"empty curve", Model::cpr_curve({}), true},
        {"increasing dates", Model::cpr_curve({{d(2025, 1, 1), 0.02}, {d(2025, 1, 2), 0.03}}), true},
        {"two points on one date", Model::cpr_curve({{d(2025, 1, 1), 0.02}, {d(2025, 1, 1), 0.03}}), false},
        {"decreasing dates", Model::cpr_curve({{d(2025, 1, 2), 0.02}, {d(2025, 1, 1), 0.03}}), false},
        {"a curve CPR above 1", Model::cpr_curve({{d(2025, 1, 1), 1.5}}), false},
        {"refinancing", Model::refinancing({0.02, 2.0, 0.1}), true},
        {"negative zero multiplier", Model::refinancing({0.02, -0.0, 0.1}), true},
        {"negative multiplier", Model::refinancing({0.02, -1e-9, 0.1}), false},
        {"infinite multiplier", Model::refinancing({0.02, inf, 0.1}), false},
        {"maximum below base", Model::refinancing({0.05, 1.0, 0.04}), false},
        {"maximum equal to base", Model::refinancing({0.05, 1.0, 0.05}), true},
        {"maximum above 1", Model::refinancing({0.05, 1.0, 1.01}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = c.model.validate_parameters();
        EXPECT_EQ(checked.has_value(), c.valid);
        const auto p = c.model.conditional_prepayment_probability(period(0.5));
        // The interval given here is valid, so any refusal comes from the model's parameters.
        EXPECT_EQ(p.has_value(), c.valid) << "the probability validates first";
        if (!c.valid) {
            // All bad parameters share one message, whichever of them is at fault.
            EXPECT_EQ(checked.error().to_string(), "Invalid value error: Invalid CPR parameters or curve dates");
            EXPECT_EQ(p.error().to_string(), "Invalid value error: Invalid CPR parameters or curve dates");
        }
    }
}

TEST_F(PrepaymentModel, AnIntervalMustRunForwardWithAFiniteNonNegativeLength) {
    // The dates and the year fraction are checked separately. A zero year fraction is fine when
    // the start precedes the end, as an earlier test shows, so the first case fails only because
    // its dates are equal.
    const struct {
        const char* name;
        PrepaymentPeriod period;
    } cases[] = {
        {"start equal to end, no length", period(0.0, d(2025, 1, 1), d(2025, 1, 1))},
        {"end before start", period(0.5, d(2025, 7, 1), d(2025, 1, 1))},
        {"negative year fraction", period(-1e-9)},
        {"NaN year fraction", period(std::nan(""))},
        {"infinite year fraction", period(std::numeric_limits<double>::infinity())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 5% model is valid by itself, which leaves the interval as the sole reason for the
        // error.
        const auto r = Model::cpr(0.05).conditional_prepayment_probability(c.period);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), "Invalid value error: Invalid prepayment interval");
    }
}

}  // namespace
}  // namespace ravelind
