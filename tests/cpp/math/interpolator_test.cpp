/*
 * Checks linear, log-linear and cubic spline interpolation on plain and differentiable numbers. A
 * small dispatcher sends one table of cases through the three rules, so values, error texts and
 * range checks are compared on equal terms. Sensitivities are tested against central differences,
 * and nodes are counted to keep recordings small. Recording tests follow one order: start, create
 * inputs, evaluate, go backward, read adjoints, stop and rewind. The last tests cover which knots
 * a value reads and how the enums are written as JSON.
 */
#include "math/interpolation/interpolator.hpp"
#include "utils/json_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ravelind {
namespace {

// A local choice of rule for the tables. The library's own Interpolator enum appears only where
// knots_read and the JSON functions need it.
enum class Rule { Linear, LogLinear, Spline };
const char* name_of(Rule r) { return r == Rule::Linear ? "linear" : r == Rule::LogLinear ? "log-linear" : "spline"; }

// Query, knots and values share one number type here, so with Dual the result can be
// differentiated in all three. The variant with plain knots has its own dispatcher further down.
template <class T>
Result<T> run(Rule rule, const T& x, const std::vector<T>& xs, const std::vector<T>& ys, bool extrapolate) {
    switch (rule) {
        case Rule::Linear: return LinearInterpolator::interpolate<T>(x, xs, ys, extrapolate);
        case Rule::LogLinear: return LogLinearInterpolator::interpolate<T>(x, xs, ys, extrapolate);
        case Rule::Spline: return CubicSplineInterpolator::interpolate<T>(x, xs, ys, extrapolate);
    }
    // Reached only for a value outside the enumerators, since each case above returns.
    return Unexpected(RVError::unexpected("rule"));
}

// Tests that read adjoints must call this after recording has started, so that the numbers are on
// the tape.
std::vector<Dual> duals(const std::vector<double>& v) {
    std::vector<Dual> out;
    for (double x : v) out.emplace_back(x);
    return out;
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr const char* outside = "Extrapolation is not enabled, and the provided value is outside the range.";

// Values on plain and differentiable numbers are the same, with extrapolation on and off.
TEST(Interpolation, ValuesOnBothNumberTypes) {
    struct Case {
        Rule rule;
        std::vector<double> xs;
        std::vector<double> ys;
        double x;
        bool extrapolate;
        double expected;
    };
    // Beyond the ends the end segment is continued: linear at 3 adds its last slope of 20 to 30,
    // and log-linear at 2 halves once more to 0.25. Two spline knots give a straight line. For the
    // spline through 0, 1, 0 the end curvatures are zero and the middle one is -3, which lifts the
    // chord value 0.5 by 3/16 to 11/16.
    const Case cases[] = {
        {Rule::Linear, {0, 1, 2}, {0, 10, 30}, 0.5, false, 5.0},
        {Rule::Linear, {0, 1, 2}, {0, 10, 30}, 1.0, false, 10.0},
        {Rule::Linear, {0, 1, 2}, {0, 10, 30}, 3.0, true, 50.0},
        {Rule::Linear, {0, 1, 2}, {0, 10, 30}, -1.0, true, -10.0},
        {Rule::Linear, {0, 1, 2}, {0, 10, 30}, 2.0, false, 30.0},
        {Rule::Linear, {0, 1, 2}, {0, 10, 30}, 0.0, false, 0.0},
        {Rule::LogLinear, {0, 1}, {1, 0.5}, 0.5, false, std::sqrt(0.5)},
        {Rule::LogLinear, {0, 1}, {1, 0.5}, 2.0, true, 0.25},
        {Rule::LogLinear, {0, 1, 2}, {1, 0.5, 0.2}, 2.0, false, 0.2},
        {Rule::Spline, {0, 2}, {1, 5}, 0.5, false, 2.0},
        {Rule::Spline, {0, 2}, {1, 5}, 3.0, true, 7.0},
        {Rule::Spline, {0, 2}, {1, 5}, -1.0, true, -1.0},
        {Rule::Spline, {0, 1, 3, 4}, {1, 3, 7, 9}, 2.5, false, 6.0},
        {Rule::Spline, {0, 1, 2}, {0, 1, 0}, 0.5, false, 11.0 / 16.0},
        {Rule::Spline, {0, 1, 2}, {0, 1, 0}, 1.0, false, 1.0},
        {Rule::Spline, {0, 1, 2}, {0, 1, 0}, 2.0, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << name_of(c.rule) << " at " << c.x << " extrapolate " << c.extrapolate);
        const Result<double> plain = run<double>(c.rule, c.x, c.xs, c.ys, c.extrapolate);
        ASSERT_TRUE(plain) << plain.error().to_string();
        EXPECT_NEAR(*plain, c.expected, 1e-14);
        // The same case is repeated with recording on, because the differentiable path must give
        // the same value. The rewind leaves an empty start for the next case.
        start_recording_fwd();
        const Result<Dual> dual = run<Dual>(c.rule, Dual(c.x), duals(c.xs), duals(c.ys), c.extrapolate);
        stop_recording_fwd();
        rewind_to_init_fwd();
        ASSERT_TRUE(dual);
        EXPECT_NEAR(dual->value(), c.expected, 1e-14);
    }
}

TEST(Interpolation, ErrorTexts) {
    struct Case {
        Rule rule;
        std::vector<double> xs;
        std::vector<double> ys;
        double x;
        const char* message;
    };
    // Some rows fix the order of the checks. The spline with three knots, two values and a query
    // at 9 breaks two rules, and the length error must win over the range error. A single knot is
    // enough for the linear rules but not for the spline.
    const Case cases[] = {
        {Rule::Linear, {}, {}, 0.0, "Interpolation data must contain at least one x value."},
        {Rule::LogLinear, {}, {}, 0.0, "Interpolation data must contain at least one x value."},
        {Rule::Spline, {}, {}, 0.0, "Cubic spline requires at least 2 data points."},
        {Rule::Spline, {1}, {1}, 1.0, "Cubic spline requires at least 2 data points."},
        {Rule::Spline, {0, 1, 2}, {0, 1}, 9.0, "x and y arrays must have the same length."},
        {Rule::Linear, {0, 1, 2}, {0, 10, 30}, 3.0, outside},
        {Rule::Linear, {0, 1, 2}, {0, 10, 30}, -0.1, outside},
        {Rule::LogLinear, {0, 1}, {1, 0.5}, 1.5, outside},
        {Rule::Spline, {0, 1, 2}, {0, 1, 0}, 2.5, outside},
        {Rule::LogLinear, {0, 1}, {1, 0.5}, nan, outside},
        {Rule::Linear, {5}, {2}, 6.0, outside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << name_of(c.rule) << " with " << c.xs.size() << " knots at " << c.x);
        const Result<double> plain = run<double>(c.rule, c.x, c.xs, c.ys, false);
        ASSERT_FALSE(plain);
        EXPECT_EQ(plain.error(), RVError::interpolation(c.message));
        // The text is compared as well as the error value, since it carries a prefix that the
        // message alone does not show.
        EXPECT_EQ(plain.error().to_string(), std::string("Interpolation error: ") + c.message);
        const Result<Dual> dual = run<Dual>(c.rule, Dual(c.x), duals(c.xs), duals(c.ys), false);
        ASSERT_FALSE(dual);
        EXPECT_EQ(dual.error(), RVError::interpolation(c.message));
    }
}

// A NaN is neither below nor above a knot in a comparison. These two rules let it through and
// return NaN even with extrapolation off, whereas log-linear reports it as outside the range, as
// the error table shows.
TEST(Interpolation, QueryThatIsNotANumberPassesLinearAndSpline) {
    const std::vector<double> xs{0, 1, 2}, ys{1, 2, 3};
    for (Rule rule : {Rule::Linear, Rule::Spline}) {
        SCOPED_TRACE(name_of(rule));
        const Result<double> r = run<double>(rule, nan, xs, ys, false);
        ASSERT_TRUE(r);
        EXPECT_TRUE(std::isnan(*r));
    }
}

TEST(Interpolation, SplineThroughALineHasNoCurvature) {
    // The points lie on 1 + 2x with uneven spacing, so an error in handling segment widths would
    // bend the curve. The query at 8 is past the last knot and checks that the continuation stays
    // straight.
    const std::vector<double> xs{0, 0.5, 2, 3, 7}, ys{1, 2, 5, 7, 15};
    for (double x : {0.2, 1.0, 2.5, 6.0, 8.0}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(*CubicSplineInterpolator::interpolate<double>(x, xs, ys, true), 1 + 2 * x, 1e-13);
    }
}

// Sensitivities of every rule to its knots, values and query against central differences.
TEST(Interpolation, DerivativesMatchFiniteDifferences) {
    const std::vector<double> xs{0.0, 0.7, 1.5, 2.6, 4.0}, ys{1.0, 0.9, 0.75, 0.66, 0.5};
    // For a central difference, this step keeps both the truncation error and the rounding error
    // far below the 1e-7 tolerance used here.
    const double h = 1e-6;
    for (Rule rule : {Rule::Linear, Rule::LogLinear, Rule::Spline}) {
        // One query lies inside a segment, between 0.7 and 1.5, and the other beyond the last knot
        // at 4.0, where the end segment is extended.
        for (double x : {1.1, 4.6}) {
            SCOPED_TRACE(testing::Message() << name_of(rule) << " at " << x);
            start_recording_fwd();
            // Knots, values and query are separate inputs on the tape, so one backward pass gives
            // their sensitivities together.
            std::vector<Dual> dx = duals(xs), dy = duals(ys);
            Dual q(x);
            const Dual r = *run<Dual>(rule, q, dx, dy, true);
            ASSERT_TRUE(r.backward_to_mark());
            for (std::size_t i = 0; i < ys.size(); ++i) {
                auto up = ys, down = ys;
                up[i] += h;
                down[i] -= h;
                const double fd = (*run<double>(rule, x, xs, up, true) - *run<double>(rule, x, xs, down, true)) / (2 * h);
                EXPECT_NEAR(dy[i].adjoint()->val.val, fd, 1e-7) << "value " << i;
                // The knot itself is moved while its value stays, which tests the derivative in x.
                // The shift is far smaller than the gaps, so the knots stay in order.
                auto left = xs, right = xs;
                left[i] -= h;
                right[i] += h;
                const double fdx = (*run<double>(rule, x, right, ys, true) - *run<double>(rule, x, left, ys, true)) / (2 * h);
                EXPECT_NEAR(dx[i].adjoint()->val.val, fdx, 1e-7) << "knot " << i;
            }
            const double fdq = (*run<double>(rule, x + h, xs, ys, true) - *run<double>(rule, x - h, xs, ys, true)) / (2 * h);
            EXPECT_NEAR(q.adjoint()->val.val, fdq, 1e-7);
            // This has to come after the last adjoint is read, and inside the loop so that the
            // next case starts with a clean tape.
            stop_recording_fwd();
            rewind_to_init_fwd();
        }
    }
}

TEST(Interpolation, DifferentiableLinearRecordsOneNodePerCall) {
    // Reads the current tape length, so a test can count what a single call adds.
    auto len = [] { return TapeHolder::with_tape([](Tape& t) { return t.len(); }); };
    start_recording_fwd();
    const std::vector<Dual> xs = duals({0, 1, 2}), ys = duals({1, 0.8, 0.5});
    const Dual x(1.5);
    const std::size_t before = len();
    const Dual linear = *LinearInterpolator::interpolate<Dual>(x, xs, ys, false);
    // The whole interpolation is recorded as one node instead of one for each arithmetic step. The
    // log-linear call below also adds exactly one, which makes two in total.
    EXPECT_EQ(len(), before + 1);
    EXPECT_EQ(linear.node()->arity, 7u);
    const Dual log_linear = *LogLinearInterpolator::interpolate<Dual>(x, xs, ys, false);
    EXPECT_EQ(len(), before + 2);
    EXPECT_EQ(log_linear.node()->overflow.size(), 3u);
    stop_recording_fwd();
    // With recording stopped the same inputs still interpolate, but the tape must not grow.
    ASSERT_TRUE(LinearInterpolator::interpolate<Dual>(x, xs, ys, false));
    EXPECT_EQ(len(), before + 2);
    rewind_to_init_fwd();
}

// Query and knots are plain numbers and only the values are differentiable. The number types are
// left to be deduced from the arguments, unlike in run, where one type is named for everything.
Result<Dual> run_over_plain_knots(Rule rule, double x, const std::vector<double>& xs, const std::vector<Dual>& ys,
                                  bool extrapolate) {
    switch (rule) {
        case Rule::Linear: return LinearInterpolator::interpolate(x, xs, ys, extrapolate);
        case Rule::LogLinear: return LogLinearInterpolator::interpolate(x, xs, ys, extrapolate);
        case Rule::Spline: return CubicSplineInterpolator::interpolate(x, xs, ys, extrapolate);
    }
    return Unexpected(RVError::unexpected("rule"));
}

// Plain knots give the values and value sensitivities of differentiable knots;
// the two-point rules record one node whose children are values only.
TEST(Interpolation, PlainKnotsGiveTheSameNumbersWithValuesAsTheOnlyChildren) {
    auto len = [] { return TapeHolder::with_tape([](Tape& t) { return t.len(); }); };
    const std::vector<double> xs{0.0, 0.7, 1.5, 2.6, 4.0}, ys{1.0, 0.9, 0.75, 0.66, 0.5};
    for (Rule rule : {Rule::Linear, Rule::LogLinear, Rule::Spline}) {
        // The queries cover the first knot, the inside of a segment, an inner knot and a point
        // beyond the end, since the choice of segment differs between them.
        for (double x : {0.0, 1.1, 2.6, 4.6}) {
            SCOPED_TRACE(testing::Message() << name_of(rule) << " at " << x);
            start_recording_fwd();
            // The values are wrapped twice so that the two results depend on different inputs.
            // Sharing one set would mix the adjoints of the two backward passes.
            std::vector<Dual> dx = duals(xs), dy = duals(ys), py = duals(ys);
            const Dual q(x);
            const Dual reference = *run<Dual>(rule, q, dx, dy, true);
            ASSERT_TRUE(reference.backward_to_mark());
            std::vector<double> expected;
            for (const Dual& y : dy) expected.push_back(y.adjoint()->val.val);
            // Measured after the reference run, so the difference counts only the nodes of the
            // call with plain knots.
            const std::size_t before = len();
            const Dual r = *run_over_plain_knots(rule, x, xs, py, true);
            // The spline is left out of the node check and is compared only in its value and
            // sensitivities.
            if (rule != Rule::Spline) {
                EXPECT_EQ(len(), before + 1);
                // Children are compared by node address: each must be one of the wrapped values,
                // so neither a knot nor an intermediate result can be among them.
                for (std::size_t k = 0; k < r.node()->arity; ++k)
                    EXPECT_NE(std::find_if(py.begin(), py.end(), [&](const Dual& y) { return y.node() == r.node()->child(k); }),
                              py.end());
            }
            // The values must agree exactly; leaving the knots off the tape may not change the
            // arithmetic.
            EXPECT_EQ(r.value(), reference.value());
            ASSERT_TRUE(r.backward_to_mark());
            for (std::size_t i = 0; i < ys.size(); ++i)
                EXPECT_NEAR(py[i].adjoint()->val.val, expected[i], 1e-15) << "value " << i;
            stop_recording_fwd();
            rewind_to_init_fwd();
        }
    }
    // With one knot, the linear rule returns its value at the knot itself, and log-linear refuses
    // a query elsewhere when extrapolation is off. The spline needs two points even with
    // extrapolation on.
    const std::vector<double> one_knot{1.0};
    const std::vector<Dual> one_value{Dual(0.9)};
    EXPECT_EQ(LinearInterpolator::interpolate(1.0, one_knot, one_value, false)->value(), 0.9);
    EXPECT_EQ(LogLinearInterpolator::interpolate(2.0, one_knot, one_value, false).error(),
              RVError::interpolation(outside));
    EXPECT_EQ(CubicSplineInterpolator::interpolate(1.0, one_knot, one_value, true).error(),
              RVError::interpolation("Cubic spline requires at least 2 data points."));
}

// The knots a value reads: both knots of its segment (a value on the right
// knot still passes through the left one), only the first knot at it, the end
// segments beyond the ends. Moving any other knot leaves the value unchanged
// to the last bit; the spline reads every knot.
TEST(Interpolation, KnotsReadByAValue) {
    const std::vector<double> xs{0.0, 0.5, 1.0, 2.5, 4.0}, ys{1.0, 0.981, 0.962, 0.903, 0.851};
    struct Case {
        double x;
        // A half-open range of knot indices: begin is read, end is not.
        std::size_t begin, end;
    };
    // A query on an inner or last knot takes the segment to its left, so 0.5 reads knots 0 and 1
    // and 4.0 reads knots 3 and 4. The first knot has no segment to its left and reads only
    // itself.
    const Case cases[] = {{-0.3, 0, 2}, {0.0, 0, 1}, {0.2, 0, 2}, {0.5, 0, 2}, {0.7, 1, 3},
                          {2.5, 2, 4},  {3.1, 3, 5}, {4.0, 3, 5}, {6.0, 3, 5}};
    for (Rule rule : {Rule::Linear, Rule::LogLinear}) {
        const Interpolator interpolator = rule == Rule::Linear ? Interpolator::Linear : Interpolator::LogLinear;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << name_of(rule) << " at " << c.x);
            const auto range = knots_read(interpolator, c.x, xs);
            ASSERT_TRUE(range);
            EXPECT_EQ(range->begin, c.begin);
            EXPECT_EQ(range->end, c.end);
            // Extrapolation is on, so the queries at -0.3 and 6.0 give values too and can be
            // tested in the same loop.
            const double value = *run<double>(rule, c.x, xs, ys, true);
            for (std::size_t i = 0; i < xs.size(); ++i) {
                if (i >= c.begin && i < c.end) continue;
                // The large factors would expose a plain dependence on the knot, and the one near
                // 1 a change in the last digits.
                for (double factor : {0.7, 1.0 + 1e-9, 1.3}) {
                    std::vector<double> moved = ys;
                    moved[i] *= factor;
                    EXPECT_EQ(*run<double>(rule, c.x, xs, moved, true), value) << "knot " << i;
                }
            }
        }
    }
    // On the last knot, the value passes through the one before in its last bit.
    std::vector<double> moved = ys;
    // Knot 3 is the left end of the last segment. The changed result shows why knots_read must
    // report it even for a query exactly on knot 4.
    moved[3] *= 0.7;
    EXPECT_NE(*run<double>(Rule::LogLinear, 4.0, xs, moved, true), ys[4]);
    // No range is returned for the spline, so a caller must take it as reading the whole set of
    // knots.
    EXPECT_FALSE(knots_read(Interpolator::CubicSpline, 0.7, xs));
    const std::vector<double> one{1.0};
    // With a single knot the range ends at 1 although the query is elsewhere, and with no knots it
    // is empty. Neither may point past the data.
    EXPECT_EQ(knots_read(Interpolator::Linear, 3.0, one)->end, 1u);
    EXPECT_EQ(knots_read(Interpolator::LogLinear, 3.0, std::vector<double>{})->end, 0u);
}

TEST(InterpolationRecords, WrittenAsTheVariantNameAndReadExactly) {
    EXPECT_EQ(to_json(Interpolator::LogLinear), Json("LogLinear"));
    EXPECT_EQ(to_json_text(ExtrapolationPolicy::Flat), "\"Flat\"");
    EXPECT_EQ(from_json<Interpolator>(Json("CubicSpline")).value(), Interpolator::CubicSpline);
    // A variant can also be written as an object with the name as its only key and null as the
    // value; both forms must be read.
    EXPECT_EQ(from_json<Interpolator>(Json::parse(R"({"Linear": null})")).value(), Interpolator::Linear);
    EXPECT_EQ(from_json<ExtrapolationPolicy>(Json("Reject")).value(), ExtrapolationPolicy::Reject);
    // Names are matched with their case, and the error lists the accepted ones. The wording
    // differs with their number: three are introduced by "one of", two are joined by "or".
    EXPECT_EQ(from_json<Interpolator>(Json("linear")).error().to_string(),
              "Deserialization error: unknown variant `linear`, expected one of `Linear`, `LogLinear`, `CubicSpline`");
    EXPECT_EQ(from_json<ExtrapolationPolicy>(Json("flat")).error().to_string(),
              "Deserialization error: unknown variant `flat`, expected `Reject` or `Flat`");
    // The object form must hold exactly one key, and its value must be null because these variants
    // carry no data.
    EXPECT_FALSE(from_json<Interpolator>(Json::parse(R"({"Linear": null, "LogLinear": null})")));
    EXPECT_FALSE(from_json<Interpolator>(Json::parse(R"({"Linear": 1})")));
}

}  // namespace
}  // namespace ravelind
