#include <gtest/gtest.h>

#include "ad/tape.hpp"
#include "models/black_formulas.hpp"
#include "models/brownian_motion.hpp"

namespace ravelind {
namespace {

// The call flag chooses the Black call or put, refusals included.
TEST(BrownianMotionClosedForm, TheFlagChoosesTheCallOrThePut) {
    const Dual forward(0.05), volatility(0.2);
    const double call = BrownianMotion::closed_form_price(forward, volatility, true, 0.045, 1.5).value().value();
    const double put = BrownianMotion::closed_form_price(forward, volatility, false, 0.045, 1.5).value().value();
    EXPECT_EQ(call, black_call_ad(forward, volatility, 0.045, 1.5).value().value());
    EXPECT_EQ(put, black_put_ad(forward, volatility, 0.045, 1.5).value().value());
    EXPECT_NEAR(call - put, 0.05 - 0.045, 1e-15);
    for (const bool flag : {true, false}) {
        EXPECT_EQ(BrownianMotion::closed_form_price(forward, volatility, flag, 0.0, 0.0).error(),
                  RVError::invalid_value("strike must be positive"));
        EXPECT_EQ(BrownianMotion::closed_form_price(forward, volatility, flag, 0.045, 0.0).error(),
                  RVError::invalid_value("time to expiry must be positive"));
    }
}

}  // namespace
}  // namespace ravelind
