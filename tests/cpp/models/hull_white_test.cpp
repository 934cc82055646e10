#include "models/hull_white.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../support/interruption_check.hpp"
#include "model_support.hpp"
#include "models/simulation_configuration.hpp"

namespace ravelind {
namespace {

using namespace model_test;

double factor_variance(double a, double sigma, double t) { return sigma * sigma * (1 - std::exp(-2 * a * t)) / (2 * a); }

TEST(HullWhiteClosedForms, BondPutIsBlackOnTheForwardBond) {
    const struct {
        double a, sigma, t, s, k;
        bool rising;
    } cases[] = {
        {0.05, 0.01, 1.0, 2.0, 0.97, false}, {0.05, 0.01, 1.0, 2.0, 0.99, true},  {0.1, 0.02, 5.0, 10.0, 0.8, true},
        {0.01, 0.005, 0.5, 30.0, 0.6, false}, {0.3, 0.015, 2.0, 2.25, 0.995, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "a " << c.a << " sigma " << c.sigma << " T " << c.t << " S " << c.s);
        const DiscountTermStructure<double> curve = c.rising ? rising_curve() : flat_curve(0.03);
        const HullWhite model(curve, c.a);
        const double pt = *curve.discount_factor_from_time(c.t), ps = *curve.discount_factor_from_time(c.s);
        const double b = (1 - std::exp(-c.a * (c.s - c.t))) / c.a;
        const double vol = b * std::sqrt(factor_variance(c.a, c.sigma, c.t));
        const double d1 = (std::log(ps / (c.k * pt)) + vol * vol / 2) / vol;
        const double expected = c.k * pt * normal_cdf(-(d1 - vol)) - ps * normal_cdf(-d1);
        EXPECT_NEAR(*model.bond_put_price(curve, c.t, c.s, c.k, c.sigma), expected, 1e-12);
    }
}

// P(T) E[(1 - sum c_i F_i exp(-B_i s y - B_i^2 s^2 / 2))+], y standard normal,
// by Simpson's rule from the kink of the payoff.
double swaption_by_quadrature(const InterestRatesTermStructure<double>& curve, double a, double sigma, double t,
                              const std::vector<std::pair<double, double>>& leg, double k) {
    const double s = std::sqrt(factor_variance(a, sigma, t));
    const double pt = *curve.discount_factor_from_time(t);
    std::vector<double> c, f, b;
    for (std::size_t i = 0; i < leg.size(); ++i) {
        c.push_back(k * leg[i].second + (i + 1 == leg.size() ? 1.0 : 0.0));
        f.push_back(*curve.discount_factor_from_time(leg[i].first) / pt);
        b.push_back((1 - std::exp(-a * (leg[i].first - t))) / a);
    }
    auto payoff = [&](double y) {
        double v = 1.0;
        for (std::size_t i = 0; i < c.size(); ++i) v -= c[i] * f[i] * std::exp(-b[i] * s * y - b[i] * b[i] * s * s / 2);
        return v;
    };
    double lo = -40, hi = 40;  // payoff rises with y
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (payoff(mid) > 0 ? hi : lo) = mid;
    }
    const double from = hi, to = std::max(from, 0.0) + 12.0;
    const int n = 20000;
    const double h = (to - from) / n;
    double sum = 0.0;
    for (int i = 0; i <= n; ++i) {
        const double y = from + i * h;
        const double w = (i == 0 || i == n) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        sum += w * std::max(payoff(y), 0.0) * std::exp(-y * y / 2) / std::sqrt(2 * M_PI);
    }
    return pt * sum * h / 3;
}

std::vector<std::pair<double, double>> annual_leg(double start, int years) {
    std::vector<std::pair<double, double>> leg;
    for (int i = 1; i <= years; ++i) leg.emplace_back(start + i, 1.0);
    return leg;
}

TEST(HullWhiteClosedForms, SwaptionMatchesTheExpectationOverTheFactor) {
    const struct {
        double t;
        int tenor;
        double k;
        bool rising;
    } cases[] = {
        {1.0, 1, 0.03, false}, {1.0, 5, 0.02, false}, {2.0, 5, 0.035, true},  {5.0, 10, 0.03, true},
        {0.5, 2, 0.05, true},  {10.0, 5, 0.01, false}, {3.0, 20, 0.028, true},
    };
    const double a = 0.05, sigma = 0.01;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "expiry " << c.t << " tenor " << c.tenor << " strike " << c.k
                                        << (c.rising ? " rising" : " flat"));
        const DiscountTermStructure<double> curve = c.rising ? rising_curve() : flat_curve(0.03);
        const HullWhite model(curve, a);
        const auto leg = annual_leg(c.t, c.tenor);
        EXPECT_NEAR(*model.swaption_price(leg, curve, c.k, c.t, sigma),
                    swaption_by_quadrature(curve, a, sigma, c.t, leg, c.k), 1e-9);
    }
}

TEST(HullWhiteClosedForms, SwaptionEdgeCases) {
    const DiscountTermStructure<double> curve = flat_curve(0.03);
    const HullWhite model(curve, 0.05);
    EXPECT_EQ(*model.swaption_price({}, curve, 0.03, 1.0, 0.01), 0.0);
    // One period: a put on the bond struck at 1 / (1 + K tau), scaled.
    const double k = 0.03, tau = 0.5;
    const double one = *model.swaption_price({{1.5, tau}}, curve, k, 1.0, 0.01);
    EXPECT_NEAR(one, (1 + k * tau) * *model.bond_put_price(curve, 1.0, 1.5, 1 / (1 + k * tau), 0.01), 1e-15);
}

TEST(HullWhitePaths, ErrorsBeforeAnyStep) {
    const DiscountTermStructure<double> curve = flat_curve(0.03);
    const std::vector<double> times{0.5, 1.0}, draws{0.1, 0.2};
    std::vector<double> out(2, -7.0);
    const HullWhite bare(curve, 0.05);
    EXPECT_EQ(bare.generate(times, draws, out).error().to_string(),
              "Invalid value error: HullWhite: vol_func not set (calibrate first)");
    HullWhite empty(curve, 0.05);
    empty.vol_func = HullWhiteTimeDependentVolatility{};
    EXPECT_EQ(empty.generate(times, draws, out).error(), RVError::value_not_set("Resolved Hull-White sigma schedule"));
    const HullWhite model = HullWhite(curve, 0.05).with_constant_volatility(0.01);
    EXPECT_EQ(model.generate(times, std::vector<double>{0.1}, out).error(),
              RVError::invalid_value("HullWhite::generate: fewer draws than times"));
    EXPECT_EQ(out, std::vector<double>(2, -7.0));
    EXPECT_TRUE(model.generate({}, {}, {}));
}

// sigma(s) as the paths read a schedule: the sigma of the first pair whose
// time is after s, else the last.
double schedule_sigma(const SigmaSchedule& schedule, double s) {
    for (const auto& [time, sigma] : schedule)
        if (time > s) return sigma;
    return schedule.back().second;
}

// The drift term D(t) = int_0^t sigma(s)^2 e^(-a(t-s)) (1 - e^(-a(t-s))) / a ds in
// closed form over the pieces of constant sigma between schedule times.
double drift_by_pieces(const SigmaSchedule& schedule, double a, double t) {
    std::vector<double> ends;
    for (const auto& pair : schedule)
        if (pair.first > 0 && pair.first < t) ends.push_back(pair.first);
    std::sort(ends.begin(), ends.end());
    ends.push_back(t);
    double total = 0.0, lo = 0.0;
    for (double hi : ends) {
        const double s2 = std::pow(schedule_sigma(schedule, lo), 2);
        if (a == 0.0) {
            total += s2 * ((t - lo) * (t - lo) - (t - hi) * (t - hi)) / 2;
        } else {
            const double once = (std::exp(-a * (t - hi)) - std::exp(-a * (t - lo))) / a;
            const double twice = (std::exp(-2 * a * (t - hi)) - std::exp(-2 * a * (t - lo))) / (2 * a);
            total += s2 * (once - twice) / a;
        }
        lo = hi;
    }
    return total;
}

// With zero draws the path is the deterministic drift f(t) + D(t), which shows
// the sigma over every part of each step: each calibrated sigma holds up to its
// own time, also inside a step that crosses it or ends on it, whatever the grid.
TEST(HullWhitePaths, TheDriftIntegratesEachSigmaUpToItsOwnTime) {
    const double r = 0.03;
    const DiscountTermStructure<double> curve = flat_curve(r);
    const double f = std::log(std::exp(-r / 365)) / (-1.0 / 365);
    const struct {
        const char* what;
        SigmaSchedule schedule;
    } schedules[] = {
        {"two sigmas", {{1.0, 0.01}, {2.0, 0.02}}},
        {"three sigmas", {{1.0, 0.01}, {2.0, 0.03}, {4.0, 0.015}}},
        // Two pairs of one time, as a cube basket of several tenors gives: the
        // second holds over no time at all.
        {"a repeated time", {{1.0, 0.01}, {1.0, 0.05}, {2.0, 0.02}}},
    };
    const std::vector<double> grids[] = {
        {6.0}, {0.5, 1.0, 3.0, 6.0}, {0.5, 1.5, 2.5, 4.5, 6.0}, {1.0, 2.0, 4.0, 6.0}, {0.75, 6.0},
    };
    for (double a : {0.05, 0.5, 0.0}) {
        for (const auto& s : schedules) {
            HullWhite model(curve, a);
            model.vol_func = HullWhiteTimeDependentVolatility{s.schedule, std::nullopt, std::nullopt};
            for (const auto& times : grids) {
                SCOPED_TRACE(testing::Message() << s.what << " a " << a << " dates " << times.size()
                                                << " first " << times[0]);
                const std::vector<double> zeros(times.size(), 0.0);
                std::vector<double> out(times.size());
                ASSERT_TRUE(model.generate(times, zeros, out));
                for (std::size_t i = 0; i < times.size(); ++i) {
                    const double t = times[i];
                    // The generator's forward, a one-day difference on the curve.
                    const double forward = std::log(*curve.discount_factor_from_time(t + 1.0 / 365) /
                                                    *curve.discount_factor_from_time(t)) * -365;
                    const double expected = drift_by_pieces(s.schedule, a, t);
                    EXPECT_NEAR(out[i] - forward, expected, 1e-13 * expected + 1e-17) << "time " << t;
                }
            }
        }
    }
    // For a constant sigma the drift term is sigma^2 (1 - e^(-at))^2 / (2a^2).
    const double a = 0.05;
    const std::vector<double> times{0.5, 1.0, 3.0}, zeros(3, 0.0);
    std::vector<double> out(3);
    const HullWhite constant = HullWhite(curve, a).with_constant_volatility(0.02);
    ASSERT_TRUE(constant.generate(times, zeros, out));
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double g = 1 - std::exp(-a * times[i]);
        EXPECT_NEAR(out[i], f + 0.0004 * g * g / (2 * a * a), 1e-15);
    }
}

// The draws move the factor by its exact transition, x e^(-a dt) + sqrt(V(t) - V(t_prev) e^(-2a dt)) z,
// the variance integrated over the sigmas in force along the step: two paths
// that differ only in their draws differ by the factor alone. The factors
// were worked out apart in 50 digits.
TEST(HullWhitePaths, TheFactorTakesExactSteps) {
    const struct {
        double a;
        SigmaSchedule schedule;
        std::vector<double> times, draws, factors;
    } cases[] = {
        {0.5, {{0.0, 0.01}}, {0.5, 2.0}, {0.8, -1.3}, {5.01817076018657055869e-03, -9.08781258938389478741e-03}},
        // Without mean reversion the factor is sigma W.
        {0.0, {{0.0, 0.01}}, {0.5, 2.0}, {0.8, -1.3}, {5.65685424949238010311e-03, -1.02648290785982768125e-02}},
        // The step to 1.0 ends on the first sigma's time and takes that sigma
        // alone; the step to 3.0 takes the second.
        {0.05,
         {{1.0, 0.01}, {2.0, 0.02}},
         {0.5, 1.0, 3.0},
         {0.8, -1.3, 0.4},
         {5.58687464684353134875e-03, -3.62973708079445192554e-03, 7.48657952094408489507e-03}},
        // One step over both sigmas.
        {0.05, {{1.0, 0.01}, {2.0, 0.02}}, {3.0}, {0.4}, {1.13348278863639496949e-02}},
        // Steps that cross one sigma's time, and two.
        {0.05,
         {{1.0, 0.01}, {2.0, 0.03}, {4.0, 0.015}},
         {0.5, 2.5, 6.0},
         {0.8, -1.3, 0.4},
         {5.58687464684353134875e-03, -3.53579386638551221300e-02, -1.93706848326285659134e-02}},
        {0.0,
         {{1.0, 0.01}, {2.0, 0.03}, {4.0, 0.015}},
         {0.5, 2.5, 6.0},
         {0.8, -1.3, 0.4},
         {5.65685424949238010311e-03, -3.67179613843248361937e-02, -2.54929892240030112061e-02}},
    };
    const DiscountTermStructure<double> curve = flat_curve(0.03);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "a " << c.a << " sigmas " << c.schedule.size());
        HullWhite model(curve, c.a);
        model.vol_func = HullWhiteTimeDependentVolatility{c.schedule, std::nullopt, std::nullopt};
        const std::vector<double> zeros(c.times.size(), 0.0);
        std::vector<double> drawn(c.times.size()), drift(c.times.size());
        ASSERT_TRUE(model.generate(c.times, c.draws, drawn));
        ASSERT_TRUE(model.generate(c.times, zeros, drift));
        for (std::size_t i = 0; i < c.times.size(); ++i)
            EXPECT_NEAR(drawn[i] - drift[i], c.factors[i], 1e-17) << "time " << c.times[i];
    }
}

// The drift term sigma^2 (1 - e^(-at))^2 / (2a^2) tends to sigma^2 t^2 / 2 as a
// goes to 0, and the paths follow it down to a = 0 itself.
TEST(HullWhitePaths, TheDriftHoldsAsTheMeanReversionVanishes) {
    const double sigma = 0.02;
    const DiscountTermStructure<double> curve = flat_curve(0.03);
    const std::vector<double> times{0.25, 1.0, 3.0, 10.0, 30.0}, zeros(times.size(), 0.0);
    for (double a : {0.05, 1e-4, 1e-9, 1e-15, 0.0, -1e-9}) {
        SCOPED_TRACE(testing::Message() << "a " << a);
        const HullWhite model = HullWhite(curve, a).with_constant_volatility(sigma);
        std::vector<double> out(times.size());
        ASSERT_TRUE(model.generate(times, zeros, out));
        for (std::size_t i = 0; i < times.size(); ++i) {
            const double t = times[i];
            const double f =
                std::log(*curve.discount_factor_from_time(t + 1.0 / 365) / *curve.discount_factor_from_time(t)) * -365;
            const double b = a == 0.0 ? t : -std::expm1(-a * t) / a;
            const double expected = sigma * sigma * b * b / 2;
            // The rate adds f (near 0.03), whose last digits go with it.
            EXPECT_NEAR(out[i] - f, expected, 1e-13 * expected + 1e-17) << "time " << t;
        }
    }
}

// E[exp(-integral of r)] must be the curve's discount factor.
TEST(HullWhitePaths, PathDiscountFactorsAverageToTheCurve) {
    const double a = 0.05, sigma = 0.02;
    const DiscountTermStructure<double> curve = flat_curve(0.03);
    const HullWhite model = HullWhite(curve, a).with_constant_volatility(sigma);
    for (int years : {5, 10}) {
        SCOPED_TRACE(years);
        std::vector<double> times;
        for (int m = 1; m <= 12 * years; ++m) times.push_back(m / 12.0);
        const std::size_t n = 20000;
        const auto paths = generate_paths(model, times, n, 7);
        ASSERT_TRUE(paths);
        double sum = 0, sum2 = 0;
        for (const auto& path : *paths) {
            double integral = 0;
            for (double r : path) integral += r / 12.0;
            const double df = std::exp(-integral);
            sum += df;
            sum2 += df * df;
        }
        const double mean = sum / n, se = std::sqrt((sum2 / n - mean * mean) / n);
        EXPECT_LT(std::abs(mean - *curve.discount_factor_from_time(years)), 4 * se)
            << "mean " << mean << " standard error " << se;
    }
}

// Paths are generated path by path: a stop ends the generation at the next
// one, and a check that never stops changes no number.
TEST(HullWhitePaths, AStopEndsTheGenerationAndAsksNothingOfTheNumbers) {
    const DiscountTermStructure<double> curve = flat_curve(0.03);
    const HullWhite model = HullWhite(curve, 0.05).with_constant_volatility(0.02);
    const std::vector<double> times{0.25, 0.5, 1.0};
    const auto plain = generate_paths(model, times, 40, 7).value();
    {
        interruption_testing::CountingCheck never;
        const ScopedInterruptionCheck installed(never, std::chrono::steady_clock::duration::zero());
        EXPECT_EQ(generate_paths(model, times, 40, 7).value(), plain);
        EXPECT_EQ(never.asked(), 40u);
    }
    interruption_testing::CountingCheck third(3);
    const ScopedInterruptionCheck installed(third, std::chrono::steady_clock::duration::zero());
    const auto stopped = generate_paths(model, times, 40, 7);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), RVError::evaluation("Interrupted"));
    EXPECT_EQ(third.asked(), 3u);
}

}  // namespace
}  // namespace ravelind
