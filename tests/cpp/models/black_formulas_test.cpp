/*
 * Compares Black and Bachelier prices with closed forms built on erfc, and the recorded partials
 * with central differences and put-call parity. Differentiable prices go through one helper that
 * creates two leaves, evaluates the form, sweeps back and reads the adjoints, so those tests run
 * under the recording fixture. Mind the argument order: plain forms take forward, strike,
 * volatility, time, while the differentiable ones take forward and volatility first. The remaining
 * tests pin the order of refusals and how far each call grows the tape.
 */
#include "models/black_formulas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "../support/tape_recording.hpp"

namespace ravelind {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The closed forms from the error function, independent of the library's N.
double n(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double phi(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }
double call_closed(double f, double k, double v, double t) {
    const double s = v * std::sqrt(t);
    const double d1 = std::log(f / k) / s + 0.5 * s;
    return f * n(d1) - k * n(d1 - s);
}
// Since s − d1 = −d2, this is the put formula itself. Deriving it from the call by parity would
// lose digits when the put is small beside F − K.
double put_closed(double f, double k, double v, double t) {
    const double s = v * std::sqrt(t);
    const double d1 = std::log(f / k) / s + 0.5 * s;
    return k * n(s - d1) - f * n(-d1);
}
// Uses only the difference F − K and no logarithm, so zero and negative forwards are valid. The
// volatility is in units of the forward, not a fraction of it.
double bachelier_closed(double f, double k, double v, double t) {
    const double s = v * std::sqrt(t);
    return (f - k) * n((f - k) / s) + s * phi((f - k) / s);
}

using tape_testing::tape_len;
using Recording = tape_testing::RecordingTest;

// A price with its two adjoints; strike and time enter as plain doubles and so have no partial
// here.
struct Partials {
    double value;
    double forward;
    double volatility;
};

using AdForm = std::function<Result<Dual>(const Dual&, const Dual&, double, double)>;

// Value and partials by F and σ from one reverse sweep.
Partials swept(const AdForm& form, double f, double v, double k, double t) {
    // Fresh leaves for each call keep the adjoints of one sweep apart from those of earlier prices
    // still on the tape.
    const Dual forward(f), volatility(v);
    const Dual price = form(forward, volatility, k, t).value();
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(price.backward_to_mark());
    return {price.value(), tape_testing::plain_adjoint(forward), tape_testing::plain_adjoint(volatility)};
}

const AdForm call_ad = [](const Dual& f, const Dual& v, double k, double t) { return black_call_ad(f, v, k, t); };
const AdForm put_ad = [](const Dual& f, const Dual& v, double k, double t) { return black_put_ad(f, v, k, t); };

TEST(BlackFormulas, FixedValues) {
    const auto d = d1_d2(100, 100, 0.2, 1).value();
    // With F = K the logarithm is 0, leaving d1 = 0.5 · 0.2 = 0.1 and d2 = 0.1 − 0.2.
    EXPECT_EQ(d.first, 0.1);
    EXPECT_EQ(d.second, -0.1);
    EXPECT_NEAR(black_call(100, 100, 0.2, 1).value(), 7.965567455405798, 1e-13);
    EXPECT_NEAR(bachelier_call(0.01, 0.01, 0.01, 2).value(), 0.005641895835477564, 1e-18);
    // At the money the Bachelier price is σ√T/√(2π).
    EXPECT_NEAR(bachelier_call(0.03, 0.03, 0.007, 5).value(), 0.007 * std::sqrt(5.0) * 0.3989422804014327, 1e-18);
    // Below d1 = −37 the normal distribution is exactly 0.
    EXPECT_EQ(black_call(1.0, 1e10, 0.2, 1).value(), 0.0);
    // A zero forward: d1 = d2 = −inf and a zero call.
    EXPECT_EQ(black_call(0.0, 1.0, 0.2, 1).value(), 0.0);
    EXPECT_EQ(d1_d2(0.0, 1.0, 0.2, 1).value().first, -inf);
    // Here s = 0.01 and (F − K) / s = −2, so the price is about −0.02 · 0.02275 + 0.01 · 0.05399 =
    // 0.000085: small but positive.
    EXPECT_GT(bachelier_call(-0.01, 0.01, 0.01, 1).value(), 0.0);
}

// One row of inputs; the refusal cases reuse it and leave the tolerance at its default.
struct Inputs {
    double f, k, v, t;
    // Relative. The library's N (Hart's approximation) is relative-exact to
    // about 1e-14 within three deviations but only to about 1e-9 in the far
    // tail, which a deep out-of-the-money price inherits (and amplifies by
    // the cancellation of its two terms).
    double tolerance = 1e-12;
};
const Inputs table[] = {
    {100, 100, 0.2, 1},        {100, 120, 0.25, 0.5},    {100, 80, 0.3, 2},   {0.03, 0.025, 0.4, 5},
    {100, 100, 1.5, 10},       {100, 100, 0.01, 0.01},   {100, 110, 0.2, 2},  {0.05, 0.045, 0.3, 1},
    // Deep out of the money: the call, and for (100, 60) the put.
    {1.1, 1.3, 0.1, 0.25, 1e-10}, {50, 100, 0.2, 1, 1e-8},  {100, 150, 0.1, 1, 1e-7},
    {100, 60, 0.15, 0.1, 1e-7},   {0.02, 0.05, 0.2, 0.5, 1e-6},
};

TEST_F(Recording, PricesAgainstTheClosedForms) {
    for (const auto& c : table) {
        SCOPED_TRACE(fmt::format("F {} K {} vol {} T {}", c.f, c.k, c.v, c.t));
        const double call = call_closed(c.f, c.k, c.v, c.t);
        const double put = put_closed(c.f, c.k, c.v, c.t);
        // The bound scales with the price, so forwards of 0.02 and of 100 are held to the same
        // relative accuracy.
        EXPECT_NEAR(black_call(c.f, c.k, c.v, c.t).value(), call, c.tolerance * call);
        EXPECT_NEAR(swept(call_ad, c.f, c.v, c.k, c.t).value, call, c.tolerance * call);
        EXPECT_NEAR(swept(put_ad, c.f, c.v, c.k, c.t).value, put, c.tolerance * put);
        const double normal = c.v * c.f;  // a normal volatility of the same size
        const double b = bachelier_closed(c.f, c.k, normal, c.t);
        EXPECT_NEAR(bachelier_call(c.f, c.k, normal, c.t).value(), b, c.tolerance * b);
    }
}

TEST_F(Recording, PartialsAgainstCentralDifferencesAndParity) {
    for (const auto& c : table) {
        SCOPED_TRACE(fmt::format("F {} K {} vol {} T {}", c.f, c.k, c.v, c.t));
        // The forward's bump is relative because the table runs from 0.02 to 100: at F = 0.03 it
        // is 3e-8. The differences use the closed forms, so they do not share an error with the
        // recorded partials.
        const double hf = 1e-6 * c.f, hv = 1e-6;
        const Partials call = swept(call_ad, c.f, c.v, c.k, c.t);
        const Partials put = swept(put_ad, c.f, c.v, c.k, c.t);
        const double fd_f = (call_closed(c.f + hf, c.k, c.v, c.t) - call_closed(c.f - hf, c.k, c.v, c.t)) / (2 * hf);
        const double fd_v = (call_closed(c.f, c.k, c.v + hv, c.t) - call_closed(c.f, c.k, c.v - hv, c.t)) / (2 * hv);
        EXPECT_NEAR(call.forward, fd_f, 1e-7);
        // The volatility partial grows in proportion to the forward and the forward partial does
        // not, hence the factor F here only.
        EXPECT_NEAR(call.volatility, fd_v, 1e-6 * c.f);
        const double put_fd_f = (put_closed(c.f + hf, c.k, c.v, c.t) - put_closed(c.f - hf, c.k, c.v, c.t)) / (2 * hf);
        EXPECT_NEAR(put.forward, put_fd_f, 1e-7);
        // The call's difference serves for the put as well: call minus put is F − K, which does
        // not depend on volatility.
        EXPECT_NEAR(put.volatility, fd_v, 1e-6 * c.f);
        // Put-call parity: value F − K, partials 1 and 0.
        EXPECT_NEAR(call.value - put.value, c.f - c.k, 1e-12 * std::max(c.f, c.k));
        EXPECT_NEAR(call.forward - put.forward, 1.0, 1e-12);
        EXPECT_NEAR(call.volatility - put.volatility, 0.0, 1e-12 * c.f);
    }
}

TEST_F(Recording, AZeroForwardGivesTheLimitsNeverNaN) {
    // At F = 0 the derivative of d1 by the forward is infinite while the density is 0, and their
    // product in a plain chain rule would be NaN. The limits are asked for instead.
    const Partials call = swept(call_ad, 0.0, 0.2, 1.5, 1.0);
    EXPECT_EQ(call.value, 0.0);
    EXPECT_EQ(call.forward, 0.0);
    EXPECT_EQ(call.volatility, 0.0);
    // With d1 = d2 = −inf the put is K · 1 − 0 · 1 = 1.5, and its forward partial is −N(−d1) = −1.
    const Partials put = swept(put_ad, 0.0, 0.2, 1.5, 1.0);
    EXPECT_EQ(put.value, 1.5);
    EXPECT_EQ(put.forward, -1.0);
    EXPECT_EQ(put.volatility, 0.0);
    // The put is K there, so its strike sensitivity is 1.
    const double h = 1e-6;
    // The strike is a plain double without an adjoint, so its sensitivity has to come from a
    // difference of prices.
    EXPECT_NEAR((swept(put_ad, 0.0, 0.2, 1.5 + h, 1.0).value - swept(put_ad, 0.0, 0.2, 1.5 - h, 1.0).value) / (2 * h),
                1.0, 1e-9);
}

TEST_F(Recording, RefusalsInTheirOrderLeaveTheTapeAlone) {
    using Plain = std::function<Result<double>(double, double, double, double)>;
    // The adapters give all five forms one signature, so a single table of bad inputs can run
    // through each. The differentiable ones create their two Duals inside the call, which the tape
    // count below allows for.
    const Plain d1 = [](double f, double k, double v, double t) -> Result<double> {
        return RV_TRY(d1_d2(f, k, v, t)).first;
    };
    const Plain call = black_call;
    const Plain d1_ad = [](double f, double k, double v, double t) -> Result<double> {
        return RV_TRY(d1_d2_ad(Dual(f), Dual(v), k, t)).first.value();
    };
    const Plain call_ad_plain = [](double f, double k, double v, double t) -> Result<double> {
        return RV_TRY(black_call_ad(Dual(f), Dual(v), k, t)).value();
    };
    const Plain put_ad_plain = [](double f, double k, double v, double t) -> Result<double> {
        return RV_TRY(black_put_ad(Dual(f), Dual(v), k, t)).value();
    };
    const std::pair<const char*, Plain> forms[] = {
        {"d1_d2", d1}, {"black_call", call}, {"d1_d2_ad", d1_ad}, {"black_call_ad", call_ad_plain},
        {"black_put_ad", put_ad_plain}};
    struct Case {
        Inputs in;
        const char* message;
    };
    // Rows with several bad inputs fix the order: strike, time, volatility, forward. For example,
    // a NaN forward with zero time and volatility reports the time, and a forward of -0.01 with
    // volatility -0.2 reports the volatility. No row has a zero forward, because that is accepted
    // despite the wording of the message.
    const Case cases[] = {
        {{-1, 0, 0, 0}, "strike must be positive"},
        {{-1, -1, -1, -1}, "strike must be positive"},
        {{nan, 1, 0, 0}, "time to expiry must be positive"},
        {{1, 1, 0, 1}, "volatility must be positive"},
        {{1, 1, -0.2, 1}, "volatility must be positive"},
        {{-0.01, 1, 0.2, 1}, "forward must be positive"},
        {{nan, 1, 0.2, 1}, "forward must be positive"},
        {{inf, 1, 0.2, 1}, "forward must be positive"},
        {{-inf, 1, 0.2, 1}, "forward must be positive"},
        {{-0.01, 1, -0.2, 1}, "volatility must be positive"},
    };
    for (const auto& [name, form] : forms)
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} F {} K {} vol {} T {}", name, c.in.f, c.in.k, c.in.v, c.in.t));
            // The inputs' own leaves are the only growth of the tape.
            const std::size_t before = tape_len();
            const auto r = form(c.in.f, c.in.k, c.in.v, c.in.t);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), RVError::invalid_value(c.message));
            const bool ad = std::string_view(name).ends_with("_ad");
            // The differentiable forms add the two leaves made by the adapter and nothing more, so
            // a refusal must come before any node is recorded.
            EXPECT_EQ(tape_len(), before + (ad ? 2 : 0));
        }
    // A NaN volatility passes the tests and prices as NaN.
    EXPECT_TRUE(std::isnan(black_call(1, 1, nan, 1).value()));
    // Two value() calls: the first unwraps the result, the second reads the number from the Dual.
    EXPECT_TRUE(std::isnan(black_call_ad(Dual(1.0), Dual(nan), 1, 1).value().value()));
    // The Bachelier form tests the time first and leaves the forward free.
    EXPECT_EQ(bachelier_call(1, 1, 0, 0).error(), RVError::invalid_value("time to expiry must be positive"));
    EXPECT_EQ(bachelier_call(1, 1, 0, 1).error(), RVError::invalid_value("volatility must be positive"));
    EXPECT_EQ(bachelier_call(-1, -2, -1, 0).error(), RVError::invalid_value("time to expiry must be positive"));
    EXPECT_TRUE(bachelier_call(-0.01, 0.0, 0.01, 1));
}

TEST_F(Recording, DifferentiableTermsAreOneNodeEach) {
    const Dual f(100.0), v(0.2);
    const std::size_t before = tape_len();
    const auto [d1, d2] = d1_d2_ad(f, v, 100, 1).value();
    // The leaves were counted before, so d1 and d2 add one node each; recording the logarithm,
    // division and product separately would add more.
    EXPECT_EQ(tape_len(), before + 2);
    EXPECT_NEAR(d1.value(), 0.1, 1e-16);
    EXPECT_NEAR(d2.value(), -0.1, 1e-16);
    // The sweep starts at d2, so the adjoints read below are its partials alone, without a share
    // from d1.
    ASSERT_TRUE(d2.backward_to_mark());
    // ∂d2/∂F = 1/(Fσ√T), ∂d2/∂σ = −ln(F/K)/(σ²√T) − √T/2.
    EXPECT_NEAR(tape_testing::plain_adjoint(f), 1.0 / (100 * 0.2), 1e-15);
    // With F = K the logarithm term vanishes and only −√T / 2 = −0.5 is left.
    EXPECT_NEAR(tape_testing::plain_adjoint(v), -0.5, 1e-15);
}

}  // namespace
}  // namespace ravelind
