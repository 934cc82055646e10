/*
 * Checks bilinear and trilinear interpolation over unordered lists of points, in plain numbers and
 * on the differentiation tape. One table runs each query under both extrapolation policies: Flat
 * holds the edge value outside the grid, Reject gives no result, and malformed input gives none
 * under either. Further tests cover point order, the third axis and the tape nodes recorded by a
 * blend. The tape test must create its inputs after recording starts and read adjoints before the
 * rewind.
 */
#include "math/interpolation/bilinear_interpolator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace ravelind {
namespace {

using Points = std::vector<BilinearPoint<double>>;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The values follow 2x + y, so an expected result inside the square can be worked out by hand:
// (0.25, 0.75) gives 1.25.
const Points full_square{{0, 0, 0.0}, {0, 1, 1.0}, {1, 0, 2.0}, {1, 1, 3.0}};
// Without (1, 1), the line at x = 1 has a single point. Flat holds its 3.0 along y, the line at x
// = 0 gives 1.5 at y = 0.5, and the blend in x is 2.25. Blending x first would give 2.0, so this
// case fixes the order of the axes.
const Points missing_corner{{0, 0, 1.0}, {0, 1, 2.0}, {1, 0, 3.0}};

TEST(GridInterpolation, BothPolicies) {
    struct Case {
        const char* grid;
        Points points;
        double x;
        double y;
        // An empty optional means that the query must give no result under that policy.
        std::optional<double> flat;
        std::optional<double> reject;
    };
    // Outside the square, Flat moves the coordinate to the nearest edge: (2, 0.5) is read at (1,
    // 0.5) and gives 2.5. Duplicate coordinates are refused even when their values agree, and 0.0
    // and -0.0 count as the same coordinate. A value or coordinate that is not finite spoils the
    // whole grid.
    const Case cases[] = {
        {"square", full_square, 0.5, 0.5, 1.5, 1.5},
        {"square", full_square, 1, 1, 3.0, 3.0},
        {"square", full_square, 0.5, 2, 2.0, std::nullopt},
        {"square", full_square, 2, 0.5, 2.5, std::nullopt},
        {"missing corner", missing_corner, 0.5, 0.5, 2.25, std::nullopt},
        {"single point", {{1, 2, 7.0}}, 1, 2, 7.0, 7.0},
        {"single point", {{1, 2, 7.0}}, 3, -1, 7.0, std::nullopt},
        {"duplicate", {{1, 2, 7.0}, {1, 2, 7.0}}, 1, 2, std::nullopt, std::nullopt},
        {"signed zeros", {{0.0, 1, 7.0}, {-0.0, 1, 8.0}}, 0, 1, std::nullopt, std::nullopt},
        {"square", full_square, inf, 0.5, std::nullopt, std::nullopt},
        {"square", full_square, 0.5, nan, std::nullopt, std::nullopt},
        {"empty", {}, 0, 0, std::nullopt, std::nullopt},
        {"value not finite", {{0, 0, nan}, {1, 0, 1.0}}, 0.5, 0, std::nullopt, std::nullopt},
        {"coordinate not finite", {{0, inf, 1.0}, {1, 0, 1.0}}, 0.5, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.grid << " at (" << c.x << ", " << c.y << ")");
        // Exact comparison works because the valid cases use only halves and quarters, which a
        // double holds without rounding.
        EXPECT_EQ(BilinearInterpolator::interpolate_with_extrapolation<double>(c.points, {c.x, c.y},
                                                                               ExtrapolationPolicy::Flat),
                  c.flat);
        EXPECT_EQ(BilinearInterpolator::interpolate_with_extrapolation<double>(c.points, {c.x, c.y},
                                                                               ExtrapolationPolicy::Reject),
                  c.reject);
    }
}

TEST(GridInterpolation, ResultDoesNotDependOnPointOrder) {
    Points points = full_square;
    std::reverse(points.begin(), points.end());
    // After the reversal, this swap leaves the points sorted neither forwards nor backwards.
    std::swap(points[0], points[2]);
    EXPECT_EQ(BilinearInterpolator::interpolate_with_extrapolation<double>(points, {0.25, 0.75},
                                                                           ExtrapolationPolicy::Reject),
              BilinearInterpolator::interpolate_with_extrapolation<double>(full_square, {0.25, 0.75},
                                                                           ExtrapolationPolicy::Reject));
}

TEST(GridInterpolation, TrilinearBlendsEachAxis) {
    std::vector<TrilinearPoint<double>> points;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) points.push_back({double(i), double(j), double(k), i + 2.0 * j + 4.0 * k});
    // The values are i + 2j + 4k, so each axis adds its own term: 0.5, then 2 times 0.25, then 4
    // times 0.75. A mix-up of two axes would change the sum.
    EXPECT_DOUBLE_EQ(*TrilinearInterpolator::interpolate_with_extrapolation<double>(points, {0.5, 0.25, 0.75},
                                                                                   ExtrapolationPolicy::Reject),
                     0.5 + 0.5 + 3.0);
    EXPECT_EQ(TrilinearInterpolator::interpolate_with_extrapolation<double>(points, {0.5, 0.25, 1.5},
                                                                            ExtrapolationPolicy::Reject),
              std::nullopt);
    // Only the third coordinate is outside. It is held at 1 and adds 4.0, while the other two
    // still interpolate.
    EXPECT_DOUBLE_EQ(*TrilinearInterpolator::interpolate_with_extrapolation<double>(points, {0.5, 0.25, 1.5},
                                                                                   ExtrapolationPolicy::Flat),
                     0.5 + 0.5 + 4.0);
}

TEST(GridInterpolation, DifferentiableBlendRecordsOneNodePerLerp) {
    start_recording_fwd();
    std::vector<BilinearPoint<Dual>> points;
    // The values are wrapped while recording is on, which gives each a tape node whose adjoint can
    // be read later.
    for (const auto& p : full_square) points.push_back({p.x, p.y, Dual(p.value)});
    std::vector<const TapeNode*> leaves;
    for (const auto& p : points) leaves.push_back(p.value.node());
    const std::size_t before = TapeHolder::with_tape([](Tape& t) { return t.len(); });
    const Dual r = *BilinearInterpolator::interpolate_with_extrapolation<Dual>(points, {0.25, 0.75},
                                                                               ExtrapolationPolicy::Reject);
    // Two blends along y and one along x make three nodes. The last has two children, the results
    // of the first two.
    EXPECT_EQ(TapeHolder::with_tape([](Tape& t) { return t.len(); }), before + 3);
    ASSERT_EQ(r.node()->arity, 2u);
    ASSERT_TRUE(r.backward_to_mark());
    // In the order of full_square, each weight is the x share times the y share. For (0, 1) that
    // is 0.75 times 0.75.
    const double weights[] = {0.75 * 0.25, 0.75 * 0.75, 0.25 * 0.25, 0.25 * 0.75};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(leaves[i]->adjoint.val.val, weights[i]) << "point " << i;
    // The tape outlives the test, so it is stopped and rewound, but only after the adjoints have
    // been read.
    stop_recording_fwd();
    rewind_to_init_fwd();
}

}  // namespace
}  // namespace ravelind
