/*
 * Checks the discount curve in its plain and differentiable forms: construction, lookups,
 * forwards, and the path from a value back to the quotes. The typed tests run the same checks for
 * double and Dual. The tape tests build a curve from constants, attach pillar values, labels and
 * perhaps a sensitivity matrix, put the pillars on the tape, look up factors and then sweep
 * backwards. That order matters, because putting the pillars on the tape replaces the links of the
 * factors, and lookups made before it would not lead to the pillars. Finite differences of the
 * plain form serve as the reference for the adjoints.
 */
#include "curves/discount_term_structure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "curve_support.hpp"

namespace ravelind {
namespace {

using namespace curve_test;

// Shared by the tests that look past the last pillar while extrapolation is off.
constexpr const char* outside = "Extrapolation is not enabled, and the provided value is outside the range.";

// Converts to either number type without recording, so the same input list serves both forms of
// the curve.
template <class T>
std::vector<T> numbers(const std::vector<double>& xs) {
    std::vector<T> out;
    for (double x : xs) out.push_back(detail::unlinked<T>(x));
    return out;
}

template <class T>
DiscountTermStructure<T> curve(std::vector<Date> dates, const std::vector<double>& factors,
                               Interpolator interpolator = Interpolator::LogLinear, bool extrapolate = false,
                               DayCounter dc = DayCounter::Actual365) {
    // The caller's dates need not be sorted, but both lists must have the same length. The error
    // text is read just when the check fails, as a successful result holds no error.
    auto c = DiscountTermStructure<T>::make(std::move(dates), numbers<T>(factors), dc, interpolator, extrapolate);
    EXPECT_TRUE(c) << c.error().to_string();
    return std::move(*c);
}

// The one-year curve of the examples: 1 at 2025-01-01, 0.95 a year later.
template <class T>
DiscountTermStructure<T> year_curve(bool extrapolate = false) {
    return curve<T>({d(2025, 1, 1), d(2026, 1, 1)}, {1.0, 0.95}, Interpolator::LogLinear, extrapolate);
}

// Values then labels, as bootstrapping attaches them.
Result<DiscountTermStructure<Dual>> with_quotes(DiscountTermStructure<Dual> c, const std::vector<double>& values,
                                                std::vector<std::string> labels) {
    // The order matters: without values, labels are counted against all factors. For three factors
    // with two quotes, setting two labels first would fail. A failure while attaching the values
    // is returned at once and the labels are not tried.
    auto valued = RV_TRY(std::move(c).with_pillar_values(numbers<Dual>(values)));
    return std::move(valued).with_pillar_labels(std::move(labels));
}

// Holds no state; it exists so that each typed test below runs once for double and once for Dual.
template <class T>
class DiscountCurveBothForms : public ::testing::Test {};
using NumberTypes = ::testing::Types<double, Dual>;
TYPED_TEST_SUITE(DiscountCurveBothForms, NumberTypes);

TYPED_TEST(DiscountCurveBothForms, LooksUpLogLinearFactorsAndForwards) {
    using T = TypeParam;
    const auto c = year_curve<T>();
    EXPECT_EQ(c.reference_date(), d(2025, 1, 1));
    // From 1 January to 2 July is 182 days, so the factor is 0.95 to the power 182/365, about
    // 0.97475.
    EXPECT_NEAR(value(*c.discount_factor(d(2025, 7, 2))), 0.9747479225297109, 1e-16);
    EXPECT_EQ(value(*c.discount_factor(d(2025, 1, 1))), 1.0);
    EXPECT_EQ(value(*c.discount_factor(d(2026, 1, 1))), 0.95);
    EXPECT_EQ(c.discount_factor(d(2024, 12, 31)).error(),
              RVError::invalid_value("Date needs to be greater than reference date"));
    // One day past the last pillar is already outside the range, while the pillar date itself is
    // still answered.
    EXPECT_EQ(c.discount_factor(d(2026, 1, 2)).error(), RVError::interpolation(outside));

    // A simple rate over exactly one year: 1 / 0.95 - 1, about 0.0526.
    const auto year = c.forward_rate(d(2025, 1, 1), d(2026, 1, 1), Compounding::Simple, Frequency::Annual);
    EXPECT_NEAR(value(*year), 0.0526315789473684, 1e-16);
    // Equal dates give a rate of zero without an error. The forward by time treats equal times
    // differently, moving the end on by a small step.
    const auto equal = c.forward_rate(d(2025, 7, 2), d(2025, 7, 2), Compounding::Simple, Frequency::Annual);
    EXPECT_EQ(value(*equal), 0.0);
    // An end before the start meets the implied-rate rules.
    EXPECT_EQ(c.forward_rate(d(2025, 7, 2), d(2025, 3, 1), Compounding::Simple, Frequency::Annual).error(),
              RVError::invalid_value("Positive time required"));
}

TYPED_TEST(DiscountCurveBothForms, ConstructionSortsAndChecksTheReferenceFactor) {
    using T = TypeParam;
    // The dates are out of order on purpose. Each factor has to move with its date, so 0.99 must
    // end up at 2025-07-01 and 1.0 must become the reference factor.
    const auto c = curve<T>({d(2025, 7, 1), d(2025, 1, 1), d(2026, 1, 1)}, {0.99, 1.0, 0.97});
    EXPECT_EQ(c.reference_date(), d(2025, 1, 1));
    EXPECT_EQ(c.dates(), (std::vector<Date>{d(2025, 1, 1), d(2025, 7, 1), d(2026, 1, 1)}));
    // Times are measured from the earliest date after sorting: 181 days give 181/365, and 365 days
    // give exactly 1.
    EXPECT_EQ(c.times(), (std::vector<double>{0.0, 181.0 / 365.0, 1.0}));
    EXPECT_EQ(value(*c.discount_factor(d(2025, 7, 1))), 0.99);
    const auto nodes = c.nodes();
    ASSERT_TRUE(nodes);
    ASSERT_EQ(nodes->size(), 3u);
    EXPECT_EQ((*nodes)[1].first, d(2025, 7, 1));
    EXPECT_EQ(value((*nodes)[1].second), 0.99);

    struct Case {
        std::vector<Date> dates;
        std::vector<double> factors;
        const char* message;
    };
    const Case failures[] = {
        {{d(2025, 1, 1), d(2026, 1, 1)}, {0.999, 0.95}, "First discount factor needs to be 1.0"},
        // The earliest date decides, not whichever carries 1.
        {{d(2025, 6, 1), d(2025, 1, 1)}, {1.0, 0.999}, "First discount factor needs to be 1.0"},
        {{d(2025, 1, 1), d(2026, 1, 1)}, {1.0}, "Dates and discount_factors need to have the same size"},
        {{}, {}, "Dates and discount_factors must not be empty"},
    };
    for (const Case& f : failures) {
        SCOPED_TRACE(f.message);
        // Calls make directly, because the curve helper reports a failed construction as a test
        // failure.
        const auto r = DiscountTermStructure<T>::make(f.dates, numbers<T>(f.factors), DayCounter::Actual365,
                                                      Interpolator::Linear, false);
        ASSERT_FALSE(r);
        // The expected texts leave out the prefix that to_string puts in front of an invalid value
        // error.
        EXPECT_EQ(r.error().to_string(), std::string("Invalid value error: ") + f.message);
    }
    // Within 1e-12 of 1 is 1; repeated dates are kept.
    EXPECT_TRUE(DiscountTermStructure<T>::make({d(2025, 1, 1), d(2026, 1, 1)}, numbers<T>({1.0 + 5e-13, 0.9}),
                                               DayCounter::Actual365, Interpolator::Linear, false));
    // Both entries for 2025-06-01 stay, in the order they were given, so 0.98 comes before 0.97
    // after sorting.
    const auto repeated = curve<T>({d(2025, 1, 1), d(2025, 6, 1), d(2025, 6, 1), d(2026, 1, 1)}, {1, 0.98, 0.97, 0.95});
    EXPECT_EQ(repeated.dates().size(), 4u);
    EXPECT_EQ(value(repeated.discount_factors()[1]), 0.98);
}

TYPED_TEST(DiscountCurveBothForms, ExtrapolatesTheEndSegmentWhenEnabled) {
    using T = TypeParam;
    const auto c = year_curve<T>(true);
    // Two years at the last segment's constant rate of decay.
    EXPECT_NEAR(value(*c.discount_factor(d(2027, 1, 1))), 0.95 * 0.95, 1e-15);
    // Three years at the same decay give 0.95 cubed, about 0.8574. The single segment from 0 to 1
    // sets the rate for all later times.
    EXPECT_NEAR(value(*c.discount_factor_from_time(3.0)), std::pow(0.95, 3.0), 1e-15);
}

TYPED_TEST(DiscountCurveBothForms, ForwardsByTime) {
    using T = TypeParam;
    // Extrapolation has to be on for this test, because 1.0 + 1e-6 is already past the last pillar
    // at 1.0.
    const auto c = year_curve<T>(true);
    // Equal times: the end moves to t1 + 1e-6 and the period is exactly 1e-6.
    const double f1 = value(*c.discount_factor_from_time(1.0));
    const double f2 = value(*c.discount_factor_from_time(1.0 + 1e-6));
    EXPECT_EQ(value(*c.forward_rate_from_time(1.0, 1.0)), (f1 / f2 - 1.0) / 1e-6);
    // A gap of 5e-11 counts as equal times. The result matches the 1e-6 step exactly, so the tiny
    // gap itself is not used as the divisor.
    EXPECT_EQ(value(*c.forward_rate_from_time(1.0, 1.0 + 5e-11)), (f1 / f2 - 1.0) / 1e-6);
    // From 0 the first factor is 1.
    EXPECT_NEAR(value(*c.forward_rate_from_time(0.0, 1.0)), 1.0 / 0.95 - 1.0, 1e-15);
    // An end before the start is applied with the negative period.
    EXPECT_NEAR(value(*c.forward_rate_from_time(1.0, 0.5)),
                (0.95 / value(*c.discount_factor_from_time(0.5)) - 1.0) / -0.5, 1e-15);
    // A negative time is refused even though extrapolation is on, and a forward checks both its
    // start and its end.
    const RVError negative = RVError::invalid_value("Time must be non-negative");
    EXPECT_EQ(c.discount_factor_from_time(-0.1).error(), negative);
    EXPECT_EQ(c.forward_rate_from_time(-0.1, 1.0).error(), negative);
    EXPECT_EQ(c.forward_rate_from_time(0.5, -0.1).error(), negative);
    // Exactly 1 at time zero, with no rounding from the interpolation.
    EXPECT_EQ(value(*c.discount_factor_from_time(0.0)), 1.0);
}

// A curve with only its reference pillar hands later times to one-point
// interpolation: the single factor where the rule extrapolates, its failure otherwise.
TYPED_TEST(DiscountCurveBothForms, OnePillarCurveFollowsItsInterpolator) {
    using T = TypeParam;
    // With one pillar there is no segment to continue, so the linear rule holds the factor at 1
    // for later dates.
    const auto flat = curve<T>({d(2025, 1, 1)}, {1.0}, Interpolator::Linear, true);
    EXPECT_EQ(value(*flat.discount_factor(d(2030, 1, 1))), 1.0);
    const auto bounded = curve<T>({d(2025, 1, 1)}, {1.0}, Interpolator::LogLinear, false);
    EXPECT_EQ(bounded.discount_factor(d(2025, 1, 2)).error(), RVError::interpolation(outside));
    // Enabling extrapolation does not help the spline: with fewer than two points it fails before
    // it can answer any later date.
    const auto spline = curve<T>({d(2025, 1, 1)}, {1.0}, Interpolator::CubicSpline, true);
    EXPECT_EQ(spline.discount_factor(d(2025, 1, 2)).error(),
              RVError::interpolation("Cubic spline requires at least 2 data points."));
}

// ---------------------------------------------------------------- differentiable form

class DiscountCurveTape : public RecordingTest {};

// Exactly 365 days apart, so under Actual365 the pillar times are 0, 1 and 2 and the expected
// weights stay simple.
const std::vector<Date> three_dates{d(2025, 1, 1), d(2026, 1, 1), d(2027, 1, 1)};

TEST_F(DiscountCurveTape, LookupsRecordOneNodeAndAgreeWithThePlainForm) {
    const std::vector<double> factors{1.0, 0.97, 0.93, 0.9, 0.84};
    const std::vector<Date> dates{d(2025, 1, 1), d(2025, 7, 1), d(2026, 6, 15), d(2027, 1, 1), d(2029, 3, 1)};
    // The dates cover the first segment, a pillar itself, the middle, the last segment, and a
    // point beyond the last pillar.
    const Date queries[] = {d(2025, 2, 1), d(2025, 7, 1), d(2026, 1, 1), d(2028, 5, 5), d(2031, 1, 1)};
    for (Interpolator rule : {Interpolator::Linear, Interpolator::LogLinear, Interpolator::CubicSpline}) {
        SCOPED_TRACE(static_cast<int>(rule));
        const auto plain = curve<double>(dates, factors, rule, true);
        auto differentiable = curve<Dual>(dates, factors, rule, true);
        // Done once for each rule, before the lookups, so that all queries share the same factor
        // nodes.
        differentiable.put_pillars_on_tape();
        for (const Date& q : queries) {
            SCOPED_TRACE(q.to_string());
            const std::size_t before = tape_len();
            const double p = *plain.discount_factor(q);
            // The plain lookup must leave the tape as it was, even while recording is active.
            EXPECT_EQ(tape_len(), before);
            const Dual x = *differentiable.discount_factor(q);
            // Linear and log-linear lookups are recorded as one operation over the factors. The
            // spline's value and partials are checked as well, but its number of nodes is not.
            if (rule != Interpolator::CubicSpline) {
                EXPECT_EQ(tape_len(), before + 1);
            }
            EXPECT_NEAR(x.value(), p, 1e-14 * std::abs(p));

            // Partials by each factor against central differences of the plain form.
            ASSERT_TRUE(x.backward_to_mark());
            // Starts at 1 because the reference factor has to stay within 1e-12 of 1. Moving it by
            // 1e-6 would make the construction fail.
            for (std::size_t i = 1; i < factors.size(); ++i) {
                auto up = factors, down = factors;
                const double h = 1e-6;
                up[i] += h;
                down[i] -= h;
                const double fd = (*curve<double>(dates, up, rule, true).discount_factor(q) -
                                   *curve<double>(dates, down, rule, true).discount_factor(q)) /
                                  (2 * h);
                // The adjoints are compared with this query alone, so a sweep must not add to what
                // an earlier query left on the same factors.
                EXPECT_NEAR(plain_adjoint(differentiable.discount_factors()[i]), fd, 1e-8) << "factor " << i;
            }
        }
        const std::size_t before = tape_len();
        // The factor on the reference date is a constant 1. It records nothing, so no sensitivity
        // can flow back to the first pillar from here.
        const Dual one = *differentiable.discount_factor(d(2025, 1, 1));
        EXPECT_EQ(tape_len(), before);
        EXPECT_FALSE(one.has_node());
        EXPECT_EQ(one.value(), 1.0);
    }
}

TEST_F(DiscountCurveTape, WithoutPillarValuesTheFactorsAreThePillars) {
    // No pillar values are attached, so three labels are needed for three factors, the reference
    // one included.
    auto c = std::move(curve<Dual>(three_dates, {1.0, 0.98, 0.95}))
                 .with_pillar_labels({"ref", "1y", "2y"});
    ASSERT_TRUE(c);
    c->put_pillars_on_tape();
    const PillarList<Dual> pillars = c->pillars();
    ASSERT_EQ(pillars.size(), 3u);
    EXPECT_EQ(pillars[1].first, "1y");
    // A pillar refers to the factor stored in the curve and is not a copy. The list is therefore
    // valid just as long as the curve keeps that storage.
    EXPECT_EQ(&pillars[1].second.get(), &c->discount_factors()[1]);
    const Dual v = *c->discount_factor(d(2026, 7, 2));
    ASSERT_TRUE(v.backward_to_mark());
    // From 2026-01-01 to 2026-07-02 is 182 of 365 days. The log-linear value is 0.98^(1-w) *
    // 0.95^w, so its derivative by each factor is that factor's weight times the value divided by
    // the factor.
    const double w = 182.0 / 365.0;
    EXPECT_NEAR(plain_adjoint(pillars[1].second.get()), (1 - w) * v.value() / 0.98, 1e-14);
    EXPECT_NEAR(plain_adjoint(pillars[2].second.get()), w * v.value() / 0.95, 1e-14);
    EXPECT_EQ(c->pillar_labels(), (std::vector<std::string>{"ref", "1y", "2y"}));
    // No labels: no pillars.
    const auto unlabelled = curve<Dual>(three_dates, {1.0, 0.98, 0.95});
    EXPECT_TRUE(unlabelled.pillars().empty());
    EXPECT_TRUE(unlabelled.pillar_labels().empty());
}

// Two quotes for three factors: the matrix needs a row for each of the two later factors and a
// column for each quote. Its shape is not checked until the pillars go on the tape, which lets
// tests pass in a wrong one.
DiscountTermStructure<Dual> quoted_curve(const SensitivityMatrix& matrix) {
    auto c = with_quotes(curve<Dual>(three_dates, {1.0, 0.98, 0.95}), {0.02, 0.025}, {"q0", "q1"});
    EXPECT_TRUE(c);
    return std::move(*c).with_ift_sensitivities(matrix);
}

// V = DF(d1) + 2·DF(d2) credits quote i with the sum over r of S[r][i] times
// the adjoint of factor r + 1; an entry of 1e-17 counts as no dependence.
TEST_F(DiscountCurveTape, MatrixCarriesFactorSensitivitiesToTheQuotes) {
    auto c = quoted_curve({{-0.97, 1e-17}, {-0.1, -1.8}});
    c.put_pillars_on_tape();
    ASSERT_EQ(c.discount_factors().size(), 3u);
    // Rebuilding the factors on the tape must change their links and leave their values exactly as
    // they were.
    EXPECT_EQ(c.discount_factors()[0].value(), 1.0);
    EXPECT_EQ(c.discount_factors()[1].value(), 0.98);
    EXPECT_EQ(c.discount_factors()[2].value(), 0.95);
    // Factor 1: its fresh input and quote 0; factor 2: its input and both quotes.
    EXPECT_EQ(c.discount_factors()[1].node()->arity, 2u);
    EXPECT_EQ(c.discount_factors()[2].node()->arity, 3u);

    // The weights make the adjoints easy to follow: 1 for the factor at 2026 and 2 for the factor
    // at 2027, as both dates are pillars and each lookup returns its own factor.
    const Dual v = *c.discount_factor(d(2026, 1, 1)) + 2.0 * *c.discount_factor(d(2027, 1, 1));
    ASSERT_TRUE(v.backward_to_mark());
    const PillarList<Dual> pillars = c.pillars();
    ASSERT_EQ(pillars.size(), 2u);
    EXPECT_EQ(pillars[0].first, "q0");
    // Quote 0 collects -0.97 * 1 from the first row and -0.1 * 2 from the second, giving -1.17.
    // Quote 1 gets -1.8 * 2 = -3.6, with nothing from the entry that counts as zero.
    EXPECT_NEAR(plain_adjoint(pillars[0].second.get()), -1.17, 1e-15);
    EXPECT_NEAR(plain_adjoint(pillars[1].second.get()), -3.6, 1e-15);

    // A copy keeps the values and the shared matrix, not the links.
    const auto copy = c.clone_curve();
    ASSERT_TRUE(copy);
    // Compares pointers, so the copy must refer to the very same matrix object and not to an equal
    // one.
    EXPECT_EQ((*copy)->ift_sensitivities(), c.ift_sensitivities());
    const auto nodes = (*copy)->nodes();
    ASSERT_TRUE(nodes);
    for (const auto& [date, factor] : *nodes) EXPECT_FALSE(factor.has_node()) << date.to_string();
    EXPECT_EQ((*nodes)[2].second.value(), 0.95);
    for (const auto& [label, number] : (*copy)->pillars()) EXPECT_FALSE(number.get().has_node()) << label;
    EXPECT_EQ((*copy)->pillar_labels(), (std::vector<std::string>{"q0", "q1"}));
}

// Pillar values without a matrix: the factors depend on no quote, and keep no
// link from an earlier recording.
TEST_F(DiscountCurveTape, PillarValuesWithoutAMatrixLeaveTheFactorsConstant) {
    // Factors recorded while the curve was built, as during construction on demand.
    std::vector<Dual> recorded{Dual(1.0), Dual(0.98), Dual(0.95)};
    // The factors keep the nodes they were recorded with, which gives the later steps real links
    // to remove.
    auto built = DiscountTermStructure<Dual>::make(three_dates, recorded, DayCounter::Actual365,
                                                   Interpolator::LogLinear, false);
    ASSERT_TRUE(built);
    auto c = with_quotes(std::move(*built), {0.02, 0.025}, {"q0", "q1"});
    ASSERT_TRUE(c);
    // Without this check the test would prove nothing, because factors that had no node to begin
    // with would also pass below.
    for (const Dual& f : c->discount_factors()) ASSERT_TRUE(f.has_node());
    c->put_pillars_on_tape();
    for (const Dual& f : c->discount_factors()) EXPECT_FALSE(f.has_node());
    EXPECT_EQ(c->discount_factors()[2].value(), 0.95);
    for (const Dual& v : *c->pillar_values()) EXPECT_TRUE(v.has_node());
    const Dual v = *c->discount_factor(d(2026, 7, 1));
    // The lookup still puts a node on the tape, but one with no inputs. A backward sweep from it
    // therefore reaches neither the factors nor the quotes.
    EXPECT_EQ(v.node()->arity, 0u);
}

TEST_F(DiscountCurveTape, MisshapenMatrixStops) {
    // One row for two later factors. The row count is compared without the reference factor, hence
    // 2 and not 3 in the message.
    auto rows = quoted_curve({{-0.97, 0.0}});
    expect_stop([&] { rows.put_pillars_on_tape(); },
                "sensitivity matrix has 1 rows for 2 discount factors after the reference one");
    // The first row is well formed and the second is short, so the fault is found after one row
    // has already passed.
    auto columns = quoted_curve({{-0.97, 0.0}, {-0.1}});
    expect_stop([&] { columns.put_pillars_on_tape(); }, "sensitivity matrix row 1 has 1 entries for 2 pillar values");
    // Nothing was changed.
    EXPECT_FALSE(columns.pillar_values()->front().has_node());
}

TEST_F(DiscountCurveTape, IdleTapeRebuildsTheFactorsWithoutLinks) {
    // Recording is stopped before the curve is built, so neither construction nor the call that
    // puts the pillars on the tape can add a node.
    stop_recording_fwd();
    auto c = quoted_curve({{-0.97, 0.0}, {-0.1, -1.8}});
    c.put_pillars_on_tape();
    for (const Dual& f : c.discount_factors()) EXPECT_FALSE(f.has_node());
    // The values have to survive the rebuild even though there is no tape to link them to.
    EXPECT_EQ(c.discount_factors()[1].value(), 0.98);
    EXPECT_EQ(tape_len(), 0u);
}

TEST(DiscountCurveBuilder, LabelsAndValuesMustMatchInCount) {
    const std::vector<Date> four{d(2025, 1, 1), d(2026, 1, 1), d(2027, 1, 1), d(2028, 1, 1)};
    const std::vector<double> factors{1.0, 0.98, 0.95, 0.92};
    // Three labels would suit three quotes, but no values are attached yet, so they are counted
    // against the four factors and refused.
    auto labels_first = std::move(curve<Dual>(four, factors)).with_pillar_labels({"a", "b", "c"});
    ASSERT_FALSE(labels_first);
    EXPECT_EQ(labels_first.error(),
              RVError::invalid_value("Pillar labels need to have the same size as the exposed pillar values"));
    auto values_first = with_quotes(curve<Dual>(four, factors), {0.01, 0.02, 0.03}, {"a", "b", "c"});
    ASSERT_TRUE(values_first);
    EXPECT_EQ(values_first->pillars().size(), 3u);

    // This uses up the curve in values_first, so its pillars are read before this line. Three
    // labels are already set, so two new values do not fit.
    auto mismatch = std::move(*values_first).with_pillar_values(numbers<Dual>({0.01, 0.02}));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), RVError::invalid_value("Pillar values need to have the same size as pillar labels"));
    // Without labels there is no count to compare with, so the empty list gets its own error.
    auto empty = std::move(curve<Dual>(four, factors)).with_pillar_values({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), RVError::invalid_value("Pillar values cannot be empty"));
    // With labels set, the size test comes first.
    auto labelled = std::move(curve<Dual>(four, factors)).with_pillar_labels({"a", "b", "c", "d"});
    ASSERT_TRUE(labelled);
    // An empty list breaks both rules here. Four labels against no values is reported as a size
    // mismatch and not as an empty list.
    EXPECT_EQ(std::move(*labelled).with_pillar_values({}).error(),
              RVError::invalid_value("Pillar values need to have the same size as pillar labels"));
}

// ---------------------------------------------------------------- chain to quotes

// Annual par quotes q_k over pillars k = 1..3 years: DF_k = (1 - q_k·A_k)/(1 + q_k)
// with A_k the sum of the earlier factors; S is its exact derivative.
struct ParCurve {
    std::vector<double> factors;  // with the reference factor 1
    // Row r belongs to factor r + 1 and column m to quote m, the layout the curve expects. The
    // reference factor is constant and has no row.
    SensitivityMatrix sensitivities;
};

ParCurve solve_par(const std::vector<double>& q) {
    ParCurve out{{1.0}, {}};
    std::vector<std::vector<double>> dfactor;  // dDF_j/dq_m for j >= 1
    double annuity = 0.0;
    // Holds the derivative of the running sum by each quote, and so has to be kept in step with
    // annuity.
    std::vector<double> dannuity(q.size(), 0.0);
    for (std::size_t k = 0; k < q.size(); ++k) {
        const double df = (1.0 - q[k] * annuity) / (1.0 + q[k]);
        std::vector<double> row(q.size(), 0.0);
        // An earlier quote acts on this factor just through the sum of the earlier factors. Later
        // quotes have no effect, so their entries stay zero and the matrix is lower triangular.
        for (std::size_t m = 0; m < k; ++m) row[m] = -q[k] * dannuity[m] / (1.0 + q[k]);
        // The quotient rule for the factor's own quote, with the terms in q[k] * annuity
        // cancelling. For the first year at 0.03 it gives -1 / 1.03^2, about -0.9426.
        row[k] = -(annuity + 1.0) / ((1.0 + q[k]) * (1.0 + q[k]));
        out.factors.push_back(df);
        // Added after the factor and its row are finished, since both need the sum without the
        // current year.
        annuity += df;
        for (std::size_t m = 0; m < q.size(); ++m) dannuity[m] += row[m];
        out.sensitivities.push_back(row);
    }
    return out;
}

TEST_F(DiscountCurveTape, SensitivitiesReachTheQuotesThroughTheChainRule) {
    const std::vector<double> quotes{0.03, 0.035, 0.04};
    const std::vector<Date> dates{d(2025, 1, 1), d(2026, 1, 1), d(2027, 1, 1), d(2028, 1, 1)};
    // The last cash flow comes after the final pillar in 2028, so the curves here need
    // extrapolation. One of the others falls on a pillar and the rest lie between pillars.
    const Date cashflows[] = {d(2025, 5, 1), d(2026, 1, 1), d(2026, 9, 30), d(2027, 6, 1), d(2029, 4, 1)};
    // Written for either number type, so the differentiable value and the finite differences come
    // from the same formula. The amounts grow from 1.0 to 3.0 in steps of 0.5, which gives each
    // date its own weight.
    auto value_of = [&](const auto& c) {
        using T = std::decay_t<decltype(*c.discount_factor(cashflows[0]))>;
        // Starts from a constant, so the sum's links come from the discount factors alone.
        T v = detail::unlinked<T>(0.0);
        double amount = 1.0;
        for (const Date& date : cashflows) {
            v = T(v + *c.discount_factor(date) * amount);
            amount += 0.5;
        }
        return v;
    };
    for (Interpolator rule : {Interpolator::Linear, Interpolator::LogLinear, Interpolator::CubicSpline}) {
        SCOPED_TRACE(static_cast<int>(rule));
        // Clears the nodes left by the previous rule, so each rule starts from the same tape
        // state.
        rewind_to_init_fwd();
        const ParCurve par = solve_par(quotes);
        auto c = with_quotes(curve<Dual>(dates, par.factors, rule, true), quotes, {"s1", "s2", "s3"});
        ASSERT_TRUE(c);
        auto quoted = std::move(*c).with_ift_sensitivities(par.sensitivities);
        // The mark is set before the pillars are recorded. The backward sweep runs to the mark, so
        // quotes recorded ahead of it would lie outside the part that is swept.
        set_mark_fwd();
        quoted.put_pillars_on_tape();
        const Dual v = value_of(quoted);
        ASSERT_TRUE(v.backward_to_mark());
        const PillarList<Dual> pillars = quoted.pillars();
        ASSERT_EQ(pillars.size(), 3u);
        for (std::size_t m = 0; m < quotes.size(); ++m) {
            const double h = 1e-6;
            auto up = quotes, down = quotes;
            up[m] += h;
            down[m] -= h;
            // The whole curve is solved again for each moved quote, so the difference includes the
            // effect on every later factor. The matrix has to carry the same chain from the
            // factors to the quotes.
            const double fd = (value_of(curve<double>(dates, solve_par(up).factors, rule, true)) -
                               value_of(curve<double>(dates, solve_par(down).factors, rule, true))) /
                              (2 * h);
            const double ad = plain_adjoint(pillars[m].second.get());
            // The tolerance is relative to the size of the sensitivity, as the three quotes have
            // effects of different sizes.
            EXPECT_NEAR(ad, fd, 1e-8 * std::abs(fd)) << pillars[m].first;
        }
    }
}

}  // namespace
}  // namespace ravelind
