/*
 * Runs bisection and the vector Newton solver on small objectives with known roots and compares
 * the solution, the iteration flag and the exact error. The solvers reach an objective through
 * call(), and Newton also through jacobian(), so the objects here wrap lambdas behind those names.
 * They keep counters or record points as they are called, which lets a test read the solver's path
 * after the solve. The Newton cases also pin its rules for trial points: unknowns stay positive,
 * and a residual that is not finite is never accepted.
 */
#include "math/bisection.hpp"
#include "math/vector_newton.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace ravelind {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Wraps a plain function as an objective that cannot fail and counts its evaluations.
struct Scalar1 {
    std::function<double(double)> f;
    int calls = 0;
    Result<double> call(double x) {
        ++calls;
        return f(x);
    }
};

TEST(Bisection, StopsAtTheFirstMidpointWithinTolerance) {
    // The ends give -2 and 2 and the first midpoint, 2, gives 0, so three evaluations finish the
    // search.
    Scalar1 objective{[](double v) { return v - 2; }};
    const auto r = Bisection{0, 4, 1e-9, 100}.solve(objective);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->solution, 2.0);
    EXPECT_FALSE(r->max_iter_reached);
    EXPECT_FALSE(r->jacobian);
    EXPECT_EQ(objective.calls, 3);
}

TEST(Bisection, ReturnsTheFinalMidpointWhenTheLimitEndsTheSearch) {
    Scalar1 square{[](double v) { return v * v - 2; }};
    // With no iterations allowed the midpoint of the starting bracket is still evaluated: 1 · 1 −
    // 2 = −1. Reaching the limit is a successful result with a flag, not an error.
    const auto none = Bisection{0, 2, 1e-9, 0}.solve(square);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->solution, 1.0);
    EXPECT_EQ(none->value, -1.0);
    EXPECT_TRUE(none->max_iter_reached);

    // Sixty halvings of a bracket of width 2 would leave 2^-59, far below the spacing of doubles
    // near 1.41, so only rounding limits the accuracy.
    const auto exact = Bisection{0, 2, 0.0, 60}.solve(square);
    ASSERT_TRUE(exact);
    EXPECT_TRUE(exact->max_iter_reached);
    EXPECT_NEAR(exact->solution, std::sqrt(2.0), 1e-15);
}

TEST(Bisection, SignRules) {
    struct Case {
        const char* name;
        std::function<double(double)> f;
        double lower;
        double upper;
        bool fails;
    };
    // In the first row f(0) = 0 and f(1) = 1 count as the same sign, so a root exactly at the
    // lower end is refused. The last row has 2 at lower and -2 at upper: the signs matter, not the
    // order of the ends.
    const Case cases[] = {
        {"zero at lower counts as positive", [](double v) { return v; }, 0.0, 1.0, true},
        {"no sign change", [](double v) { return v * v + 1; }, -1.0, 1.0, true},
        {"not a number at lower", [](double v) { return v < 0.5 ? nan : v - 1; }, 0.0, 2.0, false},
        {"unordered bracket", [](double v) { return v - 1; }, 3.0, -1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scalar1 objective{c.f};
        const auto r = Bisection{c.lower, c.upper, 1e-12, 100}.solve(objective);
        EXPECT_EQ(!r, c.fails);
        if (!r) {
            EXPECT_EQ(r.error().to_string(), "Solver error: Bisection requires a sign change over the bracket.");
        }
    }
}

TEST(Bisection, ObjectiveErrorsEndTheSolve) {
    struct Failing {
        Result<double> call(double) { return Unexpected(RVError::evaluation("no quote")); }
    } objective;
    // The objective's own error must come back unchanged, not reworded as a solver error.
    const Bisection bisection{0, 1, 1e-9, 10};
    EXPECT_EQ(bisection.solve(objective).error(), RVError::evaluation("no quote"));
}

struct System {
    std::function<std::vector<double>(std::span<const double>)> residuals;
    std::function<JacobianRows(std::span<const double>)> jacobian_rows;
    int jacobians = 0;
    Result<std::vector<double>> call(std::span<const double> x) { return residuals(x); }
    Result<JacobianRows> jacobian(std::span<const double> x) {
        ++jacobians;
        return jacobian_rows(x);
    }
};

// Builds residuals x − c with an identity Jacobian, so the root is c and a full Newton step
// reaches it from anywhere, up to rounding. Both lambdas hold copies, so the result does not
// depend on the argument's lifetime.
System shifted(std::vector<double> c) {
    return {[c](std::span<const double> x) {
                std::vector<double> r;
                for (std::size_t i = 0; i < x.size(); ++i) r.push_back(x[i] - c[i]);
                return r;
            },
            [n = c.size()](std::span<const double>) {
                JacobianRows j(n, std::vector<double>(n, 0.0));
                for (std::size_t i = 0; i < n; ++i) j[i][i] = 1.0;
                return j;
            }};
}

TEST(VectorNewton, ConvergedStartReturnsAtOnceWithItsJacobian) {
    System s = shifted({1.0, 2.0});
    const std::vector<double> start{1.0, 2.0};
    const auto r = VectorNewton{}.solve(s, start);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->solution, start);
    EXPECT_EQ(r->value, 0.0);
    EXPECT_EQ(s.jacobians, 1);
    EXPECT_EQ(*r->jacobian, (JacobianRows{{1, 0}, {0, 1}}));
}

TEST(VectorNewton, LinearSystemConvergesInOneFullStep) {
    System s = shifted({1.0, 2.0, 0.5});
    const std::vector<double> start{3.0, 3.0, 3.0};
    const auto r = VectorNewton{}.solve(s, start);
    ASSERT_TRUE(r);
    // Exact equality is fair because the arithmetic is exact in binary, for example 3 − (3 − 0.5)
    // = 0.5.
    EXPECT_EQ(r->solution, (std::vector<double>{1.0, 2.0, 0.5}));
    EXPECT_FALSE(r->max_iter_reached);
    EXPECT_EQ(s.jacobians, 2);  // one for the step, one stored at the converged point
}

TEST(VectorNewton, Failures) {
    auto residual = [](std::span<const double> x) { return std::vector<double>{x[0] + 1}; };
    auto unit = [](std::span<const double>) { return JacobianRows{{1.0}}; };
    struct Case {
        const char* name;
        System system;
        std::vector<double> start;
        const char* message;
    };
    // Two rows pair the 1 by 1 unit Jacobian with two unknowns; their messages show that the
    // residual's size and finiteness are tested before the linear system's shape. A start point of
    // NaN is caught through its residual, since NaN − 1 is NaN.
    const Case cases[] = {
        {"zero Jacobian", {[](auto x) { return std::vector<double>{x[0] - 1}; }, [](auto) { return JacobianRows{{0.0}}; }},
         {3.0}, "Singular Jacobian"},
        {"root below zero", {residual, unit}, {1.0}, "Vector Newton step failed to improve residual"},
        {"too many residuals", {[](auto) { return std::vector<double>{1, 2, 3}; }, unit}, {1.0, 1.0},
         "Vector solver requires residual size == variable size"},
        {"ragged Jacobian", {[](auto x) { return std::vector<double>{x[0] - 1, x[1] - 1}; },
                             [](auto) { return JacobianRows{{1.0, 0.0}, {1.0}}; }},
         {3.0, 3.0}, "Linear system dimensions are inconsistent"},
        {"start residual not a number", {[](auto) { return std::vector<double>{nan, 1.0}; }, unit}, {1.0, 1.0},
         "Vector Newton start point has a residual that is not finite"},
        {"start point not a number", shifted({1.0}), {nan}, "Vector Newton start point has a residual that is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const while a solve changes the counter, so each case runs on its own copy.
        System s = c.system;
        const auto r = VectorNewton{}.solve(s, c.start);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), RVError::solver(c.message));
    }
}

// Iterates creep towards the forbidden root from above until no halving helps.
TEST(VectorNewton, PositiveUnknownsCreepTowardsZero) {
    // Filled from the Jacobian callback, which runs at the start and at accepted points but not at
    // rejected trials.
    std::vector<double> accepted;
    System s{[&](std::span<const double> x) {
                 return std::vector<double>{x[0] + 1};
             },
             [&](std::span<const double> x) {
                 accepted.push_back(x[0]);
                 return JacobianRows{{1.0}};
             }};
    const std::vector<double> start{1.0};
    ASSERT_FALSE(VectorNewton{}.solve(s, start));
    ASSERT_EQ(accepted.size(), 9u);
    // From 1 the step is -2: the full and half steps land on -1 and 0, which are not positive, and
    // the quarter step gives 0.5. From 0.5 the step is -1.5, and again a quarter is the first to
    // fit, giving 0.125.
    EXPECT_EQ(accepted[1], 0.5);
    EXPECT_EQ(accepted[2], 0.125);
    EXPECT_LT(accepted[8], std::ldexp(1.0, -11));
}

// A trial point whose residual is not a number is rejected, not taken as an improvement.
TEST(VectorNewton, TrialWithResidualNotANumberIsRejected) {
    System s{[](std::span<const double> x) {
                 return std::vector<double>{x[0] < 1.5 ? nan : x[0] - 2.0};
             },
             [](std::span<const double>) { return JacobianRows{{1.0}}; }};
    const std::vector<double> start{4.0};
    // The full step lands on 2, the root; steps that would land below 1.5 must not be taken.
    const auto r = VectorNewton{}.solve(s, start);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->solution[0], 2.0);

    // From 4 the step is -2: the full and half steps land on 2 and 3, where the residual is NaN,
    // so the quarter step to 3.5 is taken. From there every shorter step towards 2 falls below
    // 3.5.
    System trap{[](std::span<const double> x) {
                    return std::vector<double>{x[0] < 3.5 ? nan : x[0] - 2.0};
                },
                [](std::span<const double>) { return JacobianRows{{1.0}}; }};
    // Accepts 3.5 (residual 1.5), then finds no admissible improvement.
    const auto stuck = VectorNewton{}.solve(trap, start);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error(), RVError::solver("Vector Newton step failed to improve residual"));
}

TEST(VectorNewton, NonlinearSystem) {
    System s{[](std::span<const double> x) {
                 return std::vector<double>{x[0] * x[0] - 4.0, x[0] * x[1] - 6.0};
             },
             [](std::span<const double> x) {
                 return JacobianRows{{2 * x[0], 0.0}, {x[1], x[0]}};
             }};
    // The residuals here are -3 and -5 and the Jacobian rows (2, 0) and (1, 1), so the first
    // Newton direction is (1.5, 3.5). The second unknown depends on the first, which a diagonal
    // Jacobian would not exercise.
    const std::vector<double> start{1.0, 1.0};
    const auto r = VectorNewton{}.solve(s, start);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->solution[0], 2.0, 1e-12);
    EXPECT_NEAR(r->solution[1], 3.0, 1e-12);
    EXPECT_LT(r->value, 1e-12);
}

}  // namespace
}  // namespace ravelind
