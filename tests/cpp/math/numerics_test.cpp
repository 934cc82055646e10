/*
 * Checks a Cholesky factor, a running sum that carries its rounding error, and the normal
 * distribution function against exact or tabulated values. The distribution is tested both on
 * plain doubles and on Dual. The derivative test depends on a fixed order: start recording, create
 * the input, evaluate, sweep back, read the adjoint, and only then stop and rewind the tape for
 * the next point.
 */
#include "math/cholesky.hpp"
#include "math/compensated_sum.hpp"
#include "math/norm_cdf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ravelind {
namespace {

using Matrix = std::vector<std::vector<double>>;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Cholesky, FactorsAndClampsPivots) {
    struct Case {
        const char* name;
        Matrix a;
        Matrix expected;
    };
    // The ragged matrix has no upper entry to read: 3 / 3 = 1, then √(5 − 1) = 2. In the singular
    // case the second pivot is 1 − 1 = 0, and a zero pivot gives a zero column rather than a
    // division by zero.
    const Case cases[] = {
        {"positive definite", {{4, 2}, {2, 3}}, {{2, 0}, {1, std::sqrt(2.0)}}},
        {"singular", {{1, 1}, {1, 1}}, {{1, 0}, {1, 0}}},
        {"zero pivot", {{0, 0}, {0, 1}}, {{0, 0}, {0, 1}}},
        {"lower triangle only", {{9}, {3, 5}}, {{3, 0}, {1, 2}}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cholesky(c.a), c.expected);
    }
}

TEST(CompensatedSum, RecoversWhatPlainSummationLoses) {
    CompensatedSum sum;
    // Doubles near 1e16 lie 2 apart, so adding 1 rounds back to 1e16; the compensation has to hold
    // that 1 until the large terms cancel.
    for (double x : {1e16, 1.0, -1e16}) ASSERT_TRUE(sum.add(x));
    EXPECT_EQ(sum.total(), 1.0);
    EXPECT_EQ(1e16 + 1.0 - 1e16, 0.0);
}

TEST(CompensatedSum, RefusesNonFiniteResultsAndKeepsTheTotal) {
    struct Case {
        const char* name;
        double start;
        double x;
        const char* message;
    };
    const double max = std::numeric_limits<double>::max();
    const Case cases[] = {
        {"infinity", 1.0, inf, "Nonfinite aggregation result"},
        {"not a number", 1.0, nan, "Nonfinite aggregation result"},
        {"overflowing sum", max, max, "Nonfinite aggregation result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompensatedSum sum;
        ASSERT_TRUE(sum.add(c.start));
        EXPECT_EQ(sum.add(c.x).error(), RVError::invalid_value(c.message));
        EXPECT_EQ(sum.total(), c.start);
    }
}

TEST(CompensatedSum, OverflowOfSumAndCompensation) {
    const double max = std::numeric_limits<double>::max();
    // Adding -0.0 leaves the stored sum at max, so the overflow can only come from joining it with
    // the compensation of max / 2.
    CompensatedSum sum{max, max / 2};
    EXPECT_EQ(sum.add(-0.0).error(), RVError::invalid_value("Aggregation overflow"));
    EXPECT_EQ(sum.sum, max);
}

TEST(NormCdf, ValuesAtTheBranchPoints) {
    struct Case {
        double x;
        double expected;
        double tolerance;
    };
    const Case cases[] = {
        {0.0, 0.5, 0.0},
        {-38.0, 0.0, 0.0},
        {38.0, 1.0, 0.0},
        {1.0, 0.8413447460685429, 1e-15},
        {-1.96, 0.024997895148220435, 1e-16},
        // The approximation's error is absolute: far in the tail only a few
        // digits of the probability are right.
        {7.0, 1.0 - 1.279812543885835e-12, 1e-16},
        {-7.0, 1.279812543885835e-12, 1e-20},
        {-8.0, 6.220960574271785e-16, 1e-23},
        {-37.0, 5.725571222524e-300, 1e-306},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(norm_cdf(c.x), c.expected, c.tolerance);
        // Only values are compared here, so nothing needs recording. Where the plain result is 0,
        // as at -38, the relative bound below is 0 too and the Dual must match exactly.
        stop_recording_fwd();
        // The plain form fuses its Horner steps, the differentiable form cannot.
        EXPECT_NEAR(norm_cdf(Dual(c.x)).value(), norm_cdf(c.x), 1e-15 * norm_cdf(c.x));
    }
    EXPECT_TRUE(std::isnan(norm_cdf(nan)));
    EXPECT_TRUE(std::isnan(norm_cdf(Dual(nan)).value()));
}

TEST(NormCdf, SymmetricWithinRounding) {
    for (double x : {0.1, 0.9, 2.5, 6.9, 7.2, 12.0}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(norm_cdf(x) + norm_cdf(-x), 1.0, 1e-15);
    }
}

// The recorded derivative is the approximation's own, close to the density.
TEST(NormCdf, RecordedDerivativeFollowsTheDensity) {
    for (double x : {-40.0, -8.0, -7.0, -1.5, -1e-9, 0.0, 1e-9, 0.3, 2.0, 7.5, 40.0}) {
        SCOPED_TRACE(x);
        start_recording_fwd();
        Dual input(x);
        Dual p = norm_cdf(input);
        ASSERT_TRUE(p.backward_to_mark());
        // At -8 the density is about 5e-15, well under the absolute 1e-13, so in the tails the
        // check only asks for a derivative close to zero.
        const double density = std::abs(x) > 37 ? 0.0 : std::exp(-x * x / 2) / std::sqrt(2 * M_PI);
        EXPECT_NEAR(input.adjoint()->val.val, density, 1e-13 + 1e-12 * density);
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
}

}  // namespace
}  // namespace ravelind
