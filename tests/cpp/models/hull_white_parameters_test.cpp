/*
 * Turns a model configuration into Hull-White parameters and checks the variances integrated from
 * a sigma schedule. The schedules are keyed by start: a sigma holds from its own time to the next
 * pair's. piecewise_variance covers one interval, transition_variances applies it to equal lattice
 * steps, and transition_variance_sigma_adjoints carries derivatives of those steps back to the
 * sigmas. Plain and differentiable numbers must give the same results.
 */
#include "models/hull_white_parameters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

// The JSON must parse, since the result is dereferenced unchecked.
ModelConfiguration model_of(const char* json) { return *from_json_text<ModelConfiguration>(json); }

TEST(HullWhiteParametersMake, FixedCalibratedAndOtherModels) {
    const auto fixed = HullWhiteParameters<double>::make(
        model_of(R"({"HullWhite": {"alpha": 0.1, "parameter_source": {"Fixed": {"sigma": -0.0}}}})"));
    ASSERT_TRUE(fixed);
    ASSERT_EQ(fixed->sigma_schedule.size(), 1u);
    // A sigma of -0.0 is accepted as non-negative. The comparison treats both zeros as equal, so
    // it does not tell which sign is stored.
    EXPECT_EQ(fixed->sigma_schedule[0], (std::pair<double, double>{0.0, 0.0}));
    EXPECT_EQ(fixed->alpha, 0.1);
    EXPECT_FALSE(fixed->calibration_request());
    EXPECT_FALSE(fixed->day_counter);

    // NaN is not less than zero, so a sign test alone would let it through; the first message
    // requires a finiteness check as well.
    const struct {
        const char* json;
        const char* message;
    } refused[] = {
        {R"({"HullWhite": {"alpha": 0.1, "parameter_source": {"Fixed": {"sigma": NaN}}}})",
         "Invalid value error: Gaussian short-rate sigma must be finite and non-negative, got NaN"},
        {R"({"BrownianMotion": {"parameter_source": {"Fixed": {"volatility": 0.2}}}})",
         "Invalid value error: BrownianMotion is not a short-rate callable-bond model"},
        {R"({"Lgm": {"lambda": 0.02, "parameter_source": {"Fixed": {"sigma": 0.01}}}})",
         "Invalid value error: Callable-bond lattices currently support HullWhite; Lgm support is not yet "
         "implemented"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.json);
        const auto model = from_json_text<ModelConfiguration>(c.json);
        if (!model) {  // the JSON reader may not take NaN: build the record directly
            HullWhiteConfiguration hw{0.1, {GaussianRateModelParameters{std::nan("")}}};
            EXPECT_EQ(HullWhiteParameters<double>::make({hw}).error().to_string(), c.message);
            continue;
        }
        EXPECT_EQ(HullWhiteParameters<double>::make(*model).error().to_string(), c.message);
    }
}

TEST(HullWhiteVariances, PiecewiseIntegralOfSigmaSquared) {
    const double a = 0.05;
    // The expected value is the integral of sigma(u)^2 exp(-2 alpha (t - u)) over [s, t]. With
    // alpha at 1e-13 the decay vanishes and it becomes sigma^2 times the length, yet a direct (1 -
    // exp(-4e-13)) / 2e-13 would keep only about three digits, far outside the tolerance. An empty
    // schedule or an empty interval gives 0.
    const struct {
        StartKeyedSchedule<double> schedule;
        double alpha, s, t, expected;
    } cases[] = {
        {{{0.0, 0.01}}, a, 1.0, 3.0, 1e-4 * (1 - std::exp(-2 * a * 2.0)) / (2 * a)},
        {{{0.0, 0.01}}, 1e-13, 1.0, 3.0, 1e-4 * 2.0},
        {{{0.0, 0.01}, {2.0, 0.02}}, 1e-13, 1.0, 3.0, 1e-4 + 4e-4},
        // sigma_1 on [0, 1] decays to t = 2; sigma_2 on (1, 2].
        {{{0.0, 0.01}, {1.0, 0.012}},
         a,
         0.0,
         2.0,
         1e-4 * (1 - std::exp(-2 * a)) / (2 * a) * std::exp(-2 * a) + 1.44e-4 * (1 - std::exp(-2 * a)) / (2 * a)},
        {{}, a, 0.0, 1.0, 0.0},
        {{{0.0, 0.01}}, a, 2.0, 2.0, 0.0},
        // The first pair also holds before its own time.
        {{{1.0, 0.01}}, 1e-13, 0.0, 2.0, 2e-4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pairs " << c.schedule.size() << " alpha " << c.alpha << " [" << c.s
                                        << ", " << c.t << "]");
        EXPECT_NEAR(piecewise_variance(c.schedule, c.alpha, c.s, c.t), c.expected, 1e-16);
        StartKeyedSchedule<Dual> dual;
        for (const auto& [time, sigma] : c.schedule) dual.emplace_back(time, Dual(sigma));
        EXPECT_NEAR(hull_white_piecewise_variance(dual, c.alpha, c.s, c.t).value(), c.expected, 1e-16);
    }
}

TEST(HullWhiteVariances, LatticeSteps) {
    // The second sigma starts at 0.5, a step boundary, so steps 0 and 1 use 0.01 and steps 2 and 3
    // use 0.02. Multiples of 0.25 are exact in binary, which allows the exact comparison below.
    const StartKeyedSchedule<double> schedule{{0.0, 0.01}, {0.5, 0.02}};
    const auto steps = transition_variances(schedule, 4, 0.05, 0.25);
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ((*steps)[i], piecewise_variance(schedule, 0.05, 0.25 * i, 0.25 + 0.25 * i)) << i;
    EXPECT_TRUE(transition_variances(schedule, 0, 0.05, 0.25)->empty());
    // The schedule is checked even when no steps are asked for, so an empty one is an error here,
    // although piecewise_variance gives 0 for it.
    EXPECT_EQ(transition_variances(StartKeyedSchedule<double>{}, 0, 0.05, 0.25).error(),
              RVError::value_not_set("Resolved Hull-White sigma schedule"));
}

// The sigmas' adjoints from the step variances' are those a sweep of the
// differentiable variances gives.
TEST(HullWhiteVariances, SigmaAdjointsOfTheLatticeSteps) {
    // The starts 0.6 and 0.9 fall inside the steps [0.5, 0.75] and [0.75, 1.0], so each of those
    // steps feeds the adjoints of two sigmas.
    const StartKeyedSchedule<double> schedule{{0.0, 0.01}, {0.6, 0.02}, {0.9, 0.015}};
    const std::vector<double> step_adjoints{1.0, -2.0, 0.5, 3.0, 0.0};
    const std::vector<double> adjoints = transition_variance_sigma_adjoints(schedule, 0.05, 0.25, step_adjoints);
    // Recording starts and the mark is set before the sigmas are created, so that the backward
    // sweep to the mark covers everything computed from them.
    start_recording_fwd();
    set_mark_fwd();
    StartKeyedSchedule<Dual> dual;
    for (const auto& [time, sigma] : schedule) dual.emplace_back(time, Dual(sigma));
    const auto steps = transition_variances(dual, 5, 0.05, 0.25).value();
    Dual total;
    // Weighting each step variance by its adjoint makes the derivative of the total by sigma k the
    // sum the function under test must return.
    for (std::size_t i = 0; i < steps.size(); ++i) total = total + steps[i] * step_adjoints[i];
    ASSERT_TRUE(total.backward_to_mark());
    ASSERT_EQ(adjoints.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(adjoints[k], dual[k].second.adjoint()->val.val, 1e-17) << k;
    // The last step has weight 0, so this adjoint comes only from the part of [0.75, 1.0] after
    // 0.9, with weight 3.
    EXPECT_GT(std::abs(adjoints[2]), 0.0) << "the last pair applies from 0.9";
    // The recording state outlives this test's variables, so it is stopped and rewound for
    // whatever runs next.
    stop_recording_fwd();
    rewind_to_init_fwd();
}

}  // namespace
}  // namespace ravelind
