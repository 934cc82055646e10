/*
 * Holds the LGM rate model to closed forms recomputed inside the tests, so a wrong formula shows
 * up as a number. The tests first pin H, alpha and zeta, then the bond, numeraire and forward-rate
 * functions that go with them, then construction from schedules and JSON. After that they follow
 * generated short-rate paths, the step scale rms_alpha, and the drifts of a foreign rate and an
 * equity under a domestic model. Most tests use plain doubles; those on Dual models check a
 * derivative or the value alone.
 */
#include "models/lgm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "calibration/constructed_element_store.hpp"
#include "model_support.hpp"
#include "quotes/quote_store.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

using namespace model_test;

// Dereferences the result unchecked, so a caller must pass a schedule that new_piecewise accepts.
// The tests of refused schedules call new_piecewise directly instead.
LgmRateModel<double> lgm(double lambda, std::vector<std::pair<double, double>> schedule,
                         const InterestRatesTermStructure<double>& curve) {
    return *LgmRateModel<double>::new_piecewise(lambda, std::move(schedule), curve);
}

TEST(LgmRateModelFunctions, WithAndWithoutMeanReversion) {
    const DiscountTermStructure<double> curve = flat_curve(0.03);
    const double s1 = 0.01, s2 = 0.015;
    // A tiny lambda must give the same results as zero. Computed directly, (1 - exp(-lambda *
    // 1.5)) / lambda at 1e-15 loses nearly all its digits to rounding and misses 1.5 by several
    // percent, which the exact comparison of H below would catch.
    for (double lambda : {0.0, 1e-15}) {
        SCOPED_TRACE(lambda);
        const auto m = lgm(lambda, {{0.0, s1}, {2.0, s2}}, curve);
        EXPECT_EQ(m.H(1.5), 1.5);
        EXPECT_EQ(m.alpha(1.0), s1);
        EXPECT_EQ(m.alpha(2.5), s2);
        // Two years at 0.01 and one at 0.015: 0.0002 + 0.000225 = 0.000425.
        EXPECT_NEAR(m.zeta(3.0), s1 * s1 * 2 + s2 * s2 * 1, 1e-18);
        // With lambda at zero H(T) is T, so the forward is curve rate plus state plus T * zeta(t):
        // 0.03 + 0.002 + 4 * 0.0001 = 0.0324.
        EXPECT_NEAR(*m.instantaneous_forward_rate(0.002, 1.0, 4.0), 0.03 + 0.002 + 4.0 * m.zeta(1.0), 1e-9);
    }
    const double lambda = 0.05;
    const auto single = lgm(lambda, {{0.0, s1}}, curve);
    EXPECT_NEAR(single.zeta(2.0), s1 * s1 * (std::exp(2 * lambda * 2) - 1) / (2 * lambda), 1e-18);
    EXPECT_NEAR(single.H(2.0), (1 - std::exp(-lambda * 2)) / lambda, 1e-15);
    // No variance has built up at time zero, and times before it are held at zero too.
    EXPECT_EQ(single.zeta(0.0), 0.0);
    EXPECT_EQ(single.zeta(-1.0), 0.0);

    // Each sigma from its own time on; the first also before it.
    const auto two = lgm(lambda, {{1.0, s1}, {2.0, s2}}, curve);
    // 0.5 lies before the first schedule time and still takes s1, while 2.0 falls exactly on a
    // change and already takes s2.
    const struct {
        double t, sigma;
    } alphas[] = {{0.5, s1}, {1.0, s1}, {1.5, s1}, {2.0, s2}, {3.0, s2}};
    for (const auto& c : alphas) EXPECT_EQ(two.alpha(c.t), c.sigma * std::exp(lambda * c.t)) << c.t;
    // The integral of exp(2 * lambda * s) from lo to hi, which is the variance per unit of sigma
    // squared.
    auto integral = [&](double lo, double hi) { return (std::exp(2 * lambda * hi) - std::exp(2 * lambda * lo)) / (2 * lambda); };
    // The first piece runs from 0, not from the schedule's first time of 1, because the first
    // sigma also applies before its own time.
    EXPECT_NEAR(two.zeta(3.0), s1 * s1 * integral(0, 2) + s2 * s2 * integral(2, 3), 1e-18);

    const auto m = lgm(lambda, {{0.0, s1}}, curve);
    // A bond at its own maturity is worth 1 whatever the state, here 0.7.
    EXPECT_NEAR(*m.P_discount(0.7, 2.0, 2.0), 1.0, 1e-15);
    EXPECT_EQ(*m.numeraire(0.0, 0.0), 1.0);
    // Bonds of the model at x = 0, t = 0 are the curve's.
    EXPECT_NEAR(*m.P_discount(0.0, 0.0, 5.0), std::exp(-0.15), 1e-15);
}

// The model's rates start from the curve's instantaneous forward, not its
// average rate to the maturity.
TEST(LgmRateModelFunctions, ForwardRatesStartFromTheCurve) {
    const DiscountTermStructure<double> rising = rising_curve();
    const auto m = lgm(0.03, {{0.0, 0.01}}, rising);
    // None of these maturities is a whole year. The curve is log-linear between yearly pillars, so
    // its forward jumps at a pillar and a central difference there would mix two values.
    for (double big_t : {0.5, 3.3, 9.7, 25.2}) {
        const double h = 1e-4;
        const double f = -(std::log(*rising.discount_factor_from_time(big_t + h)) -
                           std::log(*rising.discount_factor_from_time(big_t - h))) / (2 * h);
        EXPECT_NEAR(*m.instantaneous_forward_rate(0.0, 0.0, big_t), f, 2e-6) << big_t;
    }
    const DiscountTermStructure<double> flat = flat_curve(0.03);
    EXPECT_NEAR(*lgm(0.03, {{0.0, 0.01}}, flat).instantaneous_forward_rate(0.0, 0.0, 10.0), 0.03, 1e-7);
}

TEST(LgmRateModelConstruction, SchedulesAndConfigurations) {
    const DiscountTermStructure<double> curve = flat_curve(0.03);
    EXPECT_EQ(LgmRateModel<double>::new_piecewise(0.01, {}, curve).error(),
              RVError::invalid_value("LgmRateModel: sigma schedule cannot be empty"));
    // Equal times are refused as well as decreasing ones.
    EXPECT_EQ(LgmRateModel<double>::new_piecewise(0.01, {{1.0, 0.01}, {1.0, 0.02}}, curve).error(),
              RVError::invalid_value("LgmRateModel: sigma schedule times must be strictly increasing"));

    const ConstructedElementStore store;
    const QuoteStore quotes(reference);
    // A fixed sigma becomes a one-point schedule at time zero. It is read from the configuration
    // alone, so stores with nothing added to them are enough.
    const auto fixed = LgmRateModel<double>::from_configuration(
        *from_json_text<ModelConfiguration>(R"({"Lgm": {"lambda": 0.02, "parameter_source": {"Fixed": {"sigma": 0.01}}}})"),
        curve, store, quotes, Level::Mid);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->sigma_schedule, (std::vector<std::pair<double, double>>{{0.0, 0.01}}));
    EXPECT_EQ(fixed->lambda, 0.02);
    const auto hull_white = LgmRateModel<double>::from_configuration(
        *from_json_text<ModelConfiguration>(R"({"HullWhite": {"alpha": 0.02, "parameter_source": {"Fixed": {"sigma": 0.01}}}})"),
        curve, store, quotes, Level::Mid);
    // Only the start of the message is compared, which leaves the description of the received
    // model free.
    EXPECT_TRUE(hull_white.error().detail().starts_with("LgmRateModel::from_configuration expects an Lgm model, got "));
    LgmConfiguration negative{0.02, {GaussianRateModelParameters{-1.0}}};
    EXPECT_EQ(LgmRateModel<double>::from_configuration({negative}, curve, store, quotes, Level::Mid).error(),
              RVError::invalid_value("Gaussian short-rate sigma must be finite and non-negative, got -1"));
}

TEST(LgmRateModelPaths, ShortRatesAndGridErrors) {
    const DiscountTermStructure<double> curve = flat_curve(0.03);
    const double lambda = 0.05, sigma = 0.01;
    const auto m = lgm(lambda, {{0.0, sigma}}, curve);
    const std::vector<double> times{0.5, 1.0}, draws{0.3, -1.2};
    std::vector<double> out(2);
    ASSERT_TRUE(m.generate(times, draws, out));
    // x steps exactly: each increment has variance zeta(t) - zeta(t_prev).
    auto variance = [&](double lo, double hi) {
        return sigma * sigma * (std::exp(2 * lambda * hi) - std::exp(2 * lambda * lo)) / (2 * lambda);
    };
    // The variance over the first half year is about 5.13e-5, so the draw 0.3 gives x1 near
    // 0.00215. The second draw adds about -0.00881, leaving x2 near -0.00666.
    const double x1 = std::sqrt(variance(0.0, 0.5)) * 0.3;
    const double x2 = x1 + std::sqrt(variance(0.5, 1.0)) * -1.2;
    // The short rate is the instantaneous forward whose maturity equals the observation time.
    EXPECT_NEAR(out[0], *m.instantaneous_forward_rate(x1, 0.5, 0.5), 1e-15);
    EXPECT_NEAR(out[1], *m.instantaneous_forward_rate(x2, 1.0, 1.0), 1e-15);

    std::vector<double> short_out(1);
    EXPECT_EQ(m.generate(times, draws, short_out).error(),
              RVError::invalid_value("LgmRateModel::generate: times, draws and scenario must have equal length"));
    const RVError order = RVError::invalid_value("LgmRateModel::generate: times must be positive and strictly increasing");
    // The value -7 marks entries that generate has not written.
    std::vector<double> written{-7.0, -7.0};
    EXPECT_EQ(m.generate(std::vector<double>{0.0, 1.0}, draws, written).error(), order);
    EXPECT_EQ(written[0], -7.0);
    EXPECT_EQ(m.generate(std::vector<double>{0.5, 0.5}, draws, written).error(), order);
    // Times are checked as the path is walked, so the first rate is already written when the
    // repeated time is found. After an error the output may be partly filled.
    EXPECT_NE(written[0], -7.0);
    EXPECT_EQ(written[1], -7.0);
    EXPECT_TRUE(m.generate({}, {}, {}));
}

// The factor's exact step over [t0, t1] has the variance of alpha squared
// over it, whatever the step's length and the sigmas it spans.
TEST(LgmRateModelSteps, RmsAlphaCarriesTheVarianceOfTheStep) {
    const DiscountTermStructure<double> curve = flat_curve(0.03);
    const struct Case {
        const char* name;
        double lambda;
        std::vector<std::pair<double, double>> schedule;
        double t0, t1;
    } cases[] = {
        {"no mean reversion", 0.0, {{0.0, 0.02}}, 0.5, 10.0},
        {"a ten-year step", 0.03, {{0.0, 0.02}}, 0.0, 10.0},
        {"strong mean reversion", 0.1, {{0.0, 0.01}}, 2.0, 9.0},
        {"a negative mean reversion", -0.05, {{0.0, 0.01}}, 1.0, 3.0},
        {"a sigma changing inside the step", 0.03, {{0.0, 0.01}, {2.0, 0.02}, {4.0, 0.005}}, 1.0, 6.0},
        {"a step from a sigma's own time", 0.03, {{0.0, 0.01}, {2.0, 0.02}}, 2.0, 3.0},
        {"a step before the first time", 0.03, {{1.0, 0.01}, {2.0, 0.02}}, 0.25, 0.75},
        {"no mean reversion over two sigmas", 0.0, {{0.0, 0.01}, {2.0, 0.02}}, 1.0, 3.0},
        {"a step from before the reference date", 0.03, {{0.0, 0.01}}, -1.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = lgm(c.lambda, c.schedule, curve);
        // alpha(s)^2 integrated by Simpson's rule on a fine grid, sigma by the
        // schedule's rule: each sigma from its own time, the first also before.
        auto sigma_at = [&](double s) {
            std::size_t k = 0;
            while (k + 1 < c.schedule.size() && c.schedule[k + 1].first <= s) ++k;
            return c.schedule[k].second;
        };
        double variance = 0.0;
        // Variance counts from time zero only, yet the comparison below still multiplies by the
        // full step length. For the step from -1 to 2, the variance of [0, 2] is spread over three
        // years.
        const double lo = std::fmax(c.t0, 0.0);
        // Simpson's rule needs a smooth integrand, so the span is cut wherever sigma jumps.
        std::vector<double> cuts{lo, c.t1};
        for (const auto& [time, sigma] : c.schedule)
            if (time > lo && time < c.t1) cuts.push_back(time);
        std::sort(cuts.begin(), cuts.end());
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            // Simpson's rule needs an even number of intervals.
            const int n = 2000;
            const double h = (cuts[i + 1] - cuts[i]) / n;
            for (int j = 0; j <= n; ++j) {
                const double s = cuts[i] + j * h;
                // The value inside the span at its ends: sigma jumps there.
                const double a = sigma_at(std::clamp(s, cuts[i] + 1e-12, cuts[i + 1] - 1e-12)) * std::exp(c.lambda * s);
                // Weights run 1, 4, 2, 4, ..., 4, 1, each times h / 3.
                variance += (j == 0 || j == n ? 1.0 : j % 2 ? 4.0 : 2.0) * h / 3 * a * a;
            }
        }
        const double scale = m.rms_alpha(c.t0, c.t1);
        EXPECT_NEAR(scale * scale * (c.t1 - c.t0), variance, 1e-10 * variance);
    }
    // Without mean reversion a constant sigma is its own scale, as the Euler step had it.
    EXPECT_EQ(lgm(0.0, {{0.0, 0.0123}}, curve).rms_alpha(0.3, 0.7), 0.0123);
    // A step that ends before time zero carries no variance at all.
    EXPECT_EQ(lgm(0.03, {{0.0, 0.01}}, curve).rms_alpha(-2.0, -1.0), 0.0);

    // A zero sigma keeps its derivative: the scale is linear in it.
    const DiscountTermStructure<Dual> dual_curve = curve_of<Dual>(pillar_factors([](double) { return 0.03; }));
    // Recording starts before the model's parameters are created, so that sigma is on the tape and
    // can receive an adjoint.
    start_recording_fwd();
    const auto zero = *LgmRateModel<Dual>::new_piecewise(Dual(0.03), {{0.0, Dual(0.0)}}, dual_curve);
    const Dual scale = zero.rms_alpha(1.0, 5.0);
    ASSERT_TRUE(scale.backward_to_mark());
    // The scale is sigma times this factor, about 1.0955, so the factor is the derivative.
    // Differentiating the square root of a variance that is zero would give no finite number here.
    const double expected = std::sqrt((std::exp(0.3) - std::exp(0.06)) / (0.06 * 4.0));
    EXPECT_NEAR(zero.sigma_schedule[0].second.adjoint()->val.val, expected, 1e-12);
    stop_recording_fwd();
    rewind_to_init_fwd();
}

TEST(LgmSpotSteps, ForeignDriftAndEquityStep) {
    const DiscountTermStructure<Dual> domestic_curve = curve_of<Dual>(pillar_factors([](double) { return 0.04; }));
    const double lambda = 0.03, sd = 0.01, sf = 0.008, vol = 0.1;
    const auto domestic = *LgmRateModel<Dual>::new_piecewise(Dual(lambda), {{0.0, Dual(sd)}}, domestic_curve);
    const auto foreign = *LgmRateModel<Dual>::new_piecewise(Dual(lambda), {{0.0, Dual(sf)}}, domestic_curve);
    const double t = 2.0, dt = 0.25, dw = 0.05, xd = 0.003;
    // Both models share lambda, so h serves as H(t) for each; e is the derivative of H at t.
    const double h = (1 - std::exp(-lambda * t)) / lambda, e = std::exp(-lambda * t);
    const double zd = sd * sd * (std::exp(2 * lambda * t) - 1) / (2 * lambda);
    // The domestic short rate at state xd: 0.04 + e * (0.003 + h * zd), about 0.0432.
    const double rd = 0.04 + e * (xd + h * zd);

    const double a = sf * std::exp(lambda * t);
    // The argument 0.5 weighs the product of the two rates' alphas, and 0.3 weighs the spot
    // volatility against the foreign alpha. The middle term is the foreign model's own and needs
    // no correlation.
    EXPECT_NEAR(foreign.gamma_under_domestic_measure(domestic, t, vol, 0.3, 0.5).value(),
                0.5 * a * sd * std::exp(lambda * t) * h - a * a * h - 0.3 * vol * a, 1e-16);

    const LgmEquityModel equity{&domestic, Dual(0.2), Dual(0.02), 0.25, Dual(100.0)};
    const Dual s = *equity.evolve_spot_log_euler(Dual(100.0), Dual(xd), t, dt, Dual(dw));
    // Covariance with the domestic rate, plus the short rate, less the 0.02 yield and half of 0.2
    // squared: about 0.00424. With dw used as given, not scaled by the root of dt, the spot ends
    // near 101.11.
    const double equity_drift = 0.25 * sd * std::exp(lambda * t) * h * 0.2 + rd - 0.02 - 0.5 * 0.04;
    EXPECT_NEAR(s.value(), 100.0 * std::exp(equity_drift * dt + 0.2 * dw), 1e-7);
}

}  // namespace
}  // namespace ravelind
