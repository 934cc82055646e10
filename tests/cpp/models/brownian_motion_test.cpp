#include "models/brownian_motion.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ravelind {
namespace {

TEST(BrownianMotionPaths, LogEulerStepsWithTheVolatilityAtEachStepEnd) {
    const BrownianMotion model(0.01, std::make_unique<PiecewiseConstantVolatility>(
                                         *PiecewiseConstantVolatility::make({{0.0, 0.2}, {1.0, 0.3}})),
                               50.0, 0.03);
    const std::vector<double> times{0.5, 1.0, 2.0}, draws{0.4, -1.0, 0.7};
    std::vector<double> out(3);
    ASSERT_TRUE(model.generate(times, draws, out));
    double s = 50.0, prev = 0.0;
    const double sigmas[] = {0.2, 0.3, 0.3};
    for (std::size_t i = 0; i < 3; ++i) {
        const double dt = times[i] - prev, v = sigmas[i];
        s *= std::exp((0.03 - 0.01) * dt - 0.5 * v * v * dt + v * std::sqrt(dt) * draws[i]);
        EXPECT_NEAR(out[i], s, 1e-12) << i;
        prev = times[i];
    }
    std::vector<double> short_out(2);
    EXPECT_EQ(model.generate(times, draws, short_out).error(),
              RVError::invalid_value("times, draws, and scenario must have the same length"));
}

TEST(BrownianMotionPrice, BlackCallAndPut) {
    const Dual f(100.0), v(0.2);
    const double call = BrownianMotion::closed_form_price(f, v, true, 95.0, 1.5)->value();
    const double put = BrownianMotion::closed_form_price(f, v, false, 95.0, 1.5)->value();
    EXPECT_NEAR(call - put, 100.0 - 95.0, 1e-12);
    EXPECT_EQ(BrownianMotion::closed_form_price(f, v, true, -1.0, 1.5).error(),
              RVError::invalid_value("strike must be positive"));
}

}  // namespace
}  // namespace ravelind
