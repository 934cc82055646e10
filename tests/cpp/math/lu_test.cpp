#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math/lu.hpp"
#include "math/vector_newton.hpp"

namespace ravelind {
namespace {

TEST(LuFactorizationTest, OneFactorisationSolvesManyRightHandSides) {
    // Needs a row exchange: the first pivot is zero.
    const JacobianRows a{{0.0, 2.0, 1.0}, {1.0, 1.0, 0.0}, {3.0, 0.0, 1.0}};
    const auto lu = LuFactorization::factor(a);
    ASSERT_TRUE(lu);
    for (const std::vector<double>& b : {std::vector<double>{1, 0, 0}, {0, 1, 0}, {3, 2, 4}}) {
        const std::vector<double> x = lu->solve(b);
        for (std::size_t i = 0; i < 3; ++i) {
            double row = 0.0;
            for (std::size_t j = 0; j < 3; ++j) row += a[i][j] * x[j];
            EXPECT_NEAR(row, b[i], 1e-14);
        }
    }
}

TEST(LuFactorizationTest, SingularMatrices) {
    const double eps = std::numeric_limits<double>::epsilon();
    struct Case {
        const char* what;
        JacobianRows rows;
    };
    const Case cases[] = {
        {"zero", {{0.0, 0.0}, {0.0, 0.0}}},
        {"dependent rows", {{1.0, 2.0}, {2.0, 4.0}}},
        // The second pivot is 1e-17 against a largest entry of 1: below 2 * 2^-52.
        {"pivot at rounding level", {{1.0, 1.0}, {1.0, 1.0 + 1e-17}}},
        {"NaN entry", {{1.0, std::nan("")}, {0.0, 1.0}}},
        {"infinite entry", {{INFINITY, 0.0}, {0.0, 1.0}}},
    };
    for (const auto& c : cases) EXPECT_FALSE(LuFactorization::factor(c.rows)) << c.what;
    // A pivot just above the threshold is kept.
    EXPECT_TRUE(LuFactorization::factor({{1.0, 0.0}, {0.0, 4.0 * eps}}));
    EXPECT_FALSE(LuFactorization::factor({{1.0, 0.0}, {0.0, 2.0 * eps}}));
    // A uniformly tiny matrix is scaled, not singular.
    EXPECT_TRUE(LuFactorization::factor({{1e-300, 0.0}, {0.0, 1e-300}}));
    EXPECT_FALSE(detail::solve_linear_system({{0.0}}, std::vector<double>{1.0}));
}

}  // namespace
}  // namespace ravelind
