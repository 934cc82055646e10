/*
 * Checks a curve that holds zero rates at pillar dates: how it is built, queried, stored as a
 * record and differentiated. A shared helper builds curves whose times are Actual365 year
 * fractions from 2025-01-01, so 1 January of 2026, 2027 and 2028 fall at exactly 1, 2 and 3 and
 * the expected numbers can be worked by hand. A lookup interpolates the rate at a time and then
 * turns it into a discount factor; forwards and nodes are checked against those factors. Failures
 * come back as values and are compared by message or as whole errors. The last test records on a
 * tape and compares its derivatives with finite differences.
 */
#include "curves/zero_rate_term_structure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "curve_support.hpp"
#include "rates/interest_rate.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

using namespace curve_test;

// Default definition of the helper below. Under it a rate r at time t discounts by exp(-r t), so
// expected values can be written straight from the standard library's exponential.
const RateDefinition continuous365{DayCounter::Actual365, Compounding::Continuous, Frequency::Annual};

// Builds a curve that the test expects to be valid. Arguments must satisfy the checks in make,
// because the result is unwrapped straight after a non-fatal expectation; tests of rejected input
// call make themselves.
ZeroRateTermStructure<double> zero_curve(std::vector<Date> dates, std::vector<double> rates,
                                         Interpolator interpolator = Interpolator::Linear, bool extrapolate = false,
                                         RateDefinition definition = continuous365, Date reference = d(2025, 1, 1)) {
    auto c = ZeroRateTermStructure<double>::make(reference, std::move(dates), std::move(rates), definition,
                                                 interpolator, extrapolate);
    // A fatal assertion needs a function returning void, hence the expectation here. The streamed
    // error text is evaluated only when the expectation fails, so a good result is not asked for
    // its error.
    EXPECT_TRUE(c) << c.error().to_string();
    return std::move(*c);
}

// Each row breaks at least one rule, and the message shows which check answers. The row named
// decreasing breaks two, falling dates and an infinite rate, and must report the dates, which
// fixes the date check ahead of the rate check.
TEST(ZeroCurveConstruction, FailuresInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<Date> dates;
        std::vector<double> rates;
        DayCounter day_counter;
        const char* message;
        // Rows that leave this out are measured from 2025-01-01. The last row overrides it,
        // because its clash of times depends on starting from a 30th.
        Date reference = d(2025, 1, 1);
    };
    const double inf = std::numeric_limits<double>::infinity();
    // In the last row 30/360 counts both 30 March and 31 March as 60 days from 30 January, or
    // 60/360 for each. The dates do increase, so the date check passes and the separate check on
    // times has to catch it.
    const Case cases[] = {
        {"empty", {}, {}, DayCounter::Actual365, "Zero curve needs matching non-empty dates and rates"},
        {"mismatch", {d(2026, 1, 1)}, {0.01, 0.02}, DayCounter::Actual365,
         "Zero curve needs matching non-empty dates and rates"},
        {"before reference", {d(2024, 12, 31), d(2026, 1, 1)}, {0.01, 0.02}, DayCounter::Actual365,
         "Zero curve dates must increase strictly from the reference date"},
        {"repeated date", {d(2026, 1, 1), d(2026, 1, 1)}, {0.01, 0.02}, DayCounter::Actual365,
         "Zero curve dates must increase strictly from the reference date"},
        {"decreasing", {d(2027, 1, 1), d(2026, 1, 1)}, {0.01, inf}, DayCounter::Actual365,
         "Zero curve dates must increase strictly from the reference date"},
        {"infinite rate", {d(2026, 1, 1), d(2027, 1, 1)}, {0.01, inf}, DayCounter::Actual365,
         "Zero curve rates must be finite"},
        {"not a number", {d(2026, 1, 1)}, {std::nan("")}, DayCounter::Actual365, "Zero curve rates must be finite"},
        // Under 30/360 from a 30th, the 30th and the 31st of a month share a time.
        {"equal times", {d(2025, 3, 30), d(2025, 3, 31)}, {0.01, 0.02}, DayCounter::Thirty360,
         "Zero curve pillar times must increase strictly", d(2025, 1, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = ZeroRateTermStructure<double>::make(c.reference, c.dates, c.rates,
                                                           {c.day_counter, Compounding::Continuous, Frequency::Annual},
                                                           Interpolator::Linear, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), std::string("Invalid value error: ") + c.message);
    }
    // A first pillar on the reference date has time 0.
    const auto on_reference = zero_curve({d(2025, 1, 1), d(2026, 1, 1)}, {0.01, 0.02});
    // The span from 2025-01-01 to 2026-01-01 is 365 days, and 365/365 is exactly 1.0, so the
    // vectors can be compared without a tolerance.
    EXPECT_EQ(on_reference.times(), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(on_reference.day_counter(), DayCounter::Actual365);
}

// The pillars lie at times 1 and 3, so the rate grows by 0.005 a year. That gives 0.02 + 0.005 =
// 0.025 at time 2, 0.02 - 0.0025 = 0.0175 at time 0.5 and 0.02 + 0.015 = 0.035 at time 4. The
// compounding changes the discount factor but not the interpolated rate.
TEST(ZeroCurve, DiscountsByTheInterpolatedRateInItsCompounding) {
    struct Case {
        Compounding compounding;
        Frequency frequency;
        double t;
        double rate;
    };
    // Rates 2% at one year and 3% at three years, linear in time; the first
    // segment extends below the first pillar.
    const Case cases[] = {
        {Compounding::Continuous, Frequency::Annual, 2.0, 0.025},
        {Compounding::Simple, Frequency::Annual, 2.0, 0.025},
        {Compounding::Compounded, Frequency::Semiannual, 2.0, 0.025},
        {Compounding::Continuous, Frequency::Annual, 0.5, 0.0175},
        {Compounding::Compounded, Frequency::Quarterly, 4.0, 0.035},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.compounding) << " at " << c.t);
        const RateDefinition definition{DayCounter::Actual365, c.compounding, c.frequency};
        // Extrapolation has to be on, because the rows at 0.5 and 4.0 lie outside the pillars.
        const auto curve = zero_curve({d(2026, 1, 1), d(2028, 1, 1)}, {0.02, 0.03}, Interpolator::Linear, true, definition);
        EXPECT_NEAR(*curve.zero_rate_from_time(c.t), c.rate, 1e-16);
        const InterestRate<double> zero{*curve.zero_rate_from_time(c.t), definition};
        // Exact equality holds because both sides take the reciprocal of the same compound factor.
        // For the Simple row that factor is 1 + 0.025 * 2 = 1.05.
        EXPECT_EQ(*curve.discount_factor_from_time(c.t), 1.0 / zero.compound_factor_from_yf(c.t));
    }
}

TEST(ZeroCurve, LookupFailures) {
    // Pillars at times 1 and 2 with extrapolation off, so times between 0 and 1 are refused
    // although they follow the reference date.
    const auto bounded = zero_curve({d(2026, 1, 1), d(2027, 1, 1)}, {0.02, 0.03});
    const RVError bad_time = RVError::invalid_value("Zero curve time must be finite and non-negative");
    const RVError disabled = RVError::interpolation("Zero curve extrapolation is disabled");
    EXPECT_EQ(bounded.zero_rate_from_time(-0.1).error(), bad_time);
    EXPECT_EQ(bounded.zero_rate_from_time(std::nan("")).error(), bad_time);
    EXPECT_EQ(bounded.zero_rate_from_time(std::numeric_limits<double>::infinity()).error(), bad_time);
    // The day before the reference date has a negative time, so the lookup by date ends in the
    // same error as the lookup by time.
    EXPECT_EQ(bounded.discount_factor(d(2024, 12, 31)).error(), bad_time);
    // The end, 0.5, is out of range too, but the negative start is what gets reported.
    EXPECT_EQ(bounded.forward_rate_from_time(-1.0, 0.5).error(), bad_time);
    // Below the first pillar and after the last, even though the first time is positive.
    EXPECT_EQ(bounded.discount_factor_from_time(0.5).error(), disabled);
    EXPECT_EQ(bounded.zero_rate_from_time(2.5).error(), disabled);
    // Time zero is answered with 1 even though it lies below the first pillar and extrapolation is
    // off. Negative zero counts as zero here, not as a negative time.
    EXPECT_EQ(*bounded.discount_factor_from_time(0.0), 1.0);
    EXPECT_EQ(*bounded.discount_factor_from_time(-0.0), 1.0);
    EXPECT_EQ(*bounded.discount_factor(d(2025, 1, 1)), 1.0);

    // Equal dates are an error in the lookup by date, whereas the lookup by time accepts equal
    // times and widens the gap, as the forward test below shows.
    EXPECT_EQ(bounded.forward_rate(d(2026, 1, 1), d(2026, 1, 1), Compounding::Simple, Frequency::Annual).error(),
              RVError::invalid_value("Forward end date must follow its start"));
    EXPECT_EQ(bounded.forward_rate(d(2026, 6, 1), d(2026, 1, 1), Compounding::Simple, Frequency::Annual).error(),
              RVError::invalid_value("Forward end date must follow its start"));
    // Both times lie within the pillars, so nothing but their order can cause the failure.
    EXPECT_EQ(bounded.forward_rate_from_time(1.5, 1.2).error(),
              RVError::invalid_value("Forward end time must not precede its start"));

    // A Simple rate of -0.6 over two years compounds to a negative factor.
    const auto negative = zero_curve({d(2027, 1, 1)}, {-0.6}, Interpolator::Linear, false,
                                     {DayCounter::Actual365, Compounding::Simple, Frequency::Annual});
    EXPECT_EQ(negative.discount_factor(d(2027, 1, 1)).error(),
              RVError::invalid_value("Zero curve discount factor must be finite and positive"));
    // One pillar without a valid factor makes the whole list fail instead of being left out.
    EXPECT_FALSE(negative.nodes());
}

TEST(ZeroCurve, ForwardsByDateAndTime) {
    const auto c = zero_curve({d(2026, 1, 1), d(2028, 1, 1)}, {0.02, 0.03}, Interpolator::Linear, true);
    const Date a = d(2026, 1, 1), b = d(2027, 1, 1);
    const double fa = *c.discount_factor(a), fb = *c.discount_factor(b);
    // The rates at times 1 and 2 are 0.02 and 0.025, so the logs of the factors are -0.02 and
    // -0.05 and the forward is 0.03. No division is needed, since the period is exactly one year.
    EXPECT_NEAR(*c.forward_rate(a, b, Compounding::Continuous, Frequency::Annual), std::log(fa / fb), 1e-15);
    // Equal times: the end moves to t1 + 1e-8 and the period is the floating-point difference.
    const double t1 = 1.3, t2 = t1 + 1e-8;
    const double f1 = *c.discount_factor_from_time(t1), f2 = *c.discount_factor_from_time(t2);
    // The period must be written as t2 - t1, not 1e-8: rounding near 1.3 makes the two differ
    // slightly, and the comparison is exact.
    EXPECT_EQ(*c.forward_rate_from_time(t1, t1), (f1 / f2 - 1.0) / (t2 - t1));
    // A gap of 1e-15 is large enough to give a different double from t1, yet it is widened to the
    // same end as equal times.
    EXPECT_EQ(*c.forward_rate_from_time(t1, t1 + 1e-15), (f1 / f2 - 1.0) / (t2 - t1));
}

// One pillar gives no segment to interpolate on. With extrapolation its rate holds at the tested
// times on both sides, even under the cubic spline rule; without it the curve answers at the
// pillar's own time and at time zero, and refuses 0.99.
TEST(ZeroCurve, OnePillarIsFlatOrOnlyAtItsTime) {
    const auto flat = zero_curve({d(2026, 1, 1)}, {0.03}, Interpolator::CubicSpline, true);
    for (double t : {0.2, 1.0, 7.0}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(*flat.zero_rate_from_time(t), 0.03);
        EXPECT_NEAR(*flat.discount_factor_from_time(t), std::exp(-0.03 * t), 1e-15);
    }
    const auto single = zero_curve({d(2026, 1, 1)}, {0.03}, Interpolator::Linear, false);
    EXPECT_EQ(*single.zero_rate_from_time(1.0), 0.03);
    EXPECT_EQ(single.zero_rate_from_time(0.99).error(), RVError::interpolation("Zero curve extrapolation is disabled"));
    EXPECT_EQ(*single.discount_factor_from_time(0.0), 1.0);
}

TEST(ZeroCurve, NodesAreTheFactorsAtThePillars) {
    const auto c = zero_curve({d(2025, 7, 1), d(2026, 1, 1)}, {0.02, 0.03});
    const auto nodes = c.nodes();
    ASSERT_TRUE(nodes);
    ASSERT_EQ(nodes->size(), 2u);
    EXPECT_EQ((*nodes)[0].first, d(2025, 7, 1));
    // From 1 January to 1 July 2025 is 181 days. The reciprocal form is deliberate, as exp of the
    // negated exponent may differ in the last bit and the comparison is exact.
    EXPECT_EQ((*nodes)[0].second, 1.0 / std::exp(0.02 * (181.0 / 365.0)));
    EXPECT_EQ((*nodes)[1].second, 1.0 / std::exp(0.03));
}

TEST(TenorBasedZeroCurve, PillarsAreTheReferenceDatePlusEachTenor) {
    // One month from 31 January has no 31st to land on, so the pillar falls back to 28 February;
    // one year on keeps the 31st.
    const auto c = TenorBasedZeroRateTermStructure::make(d(2025, 1, 31), {*Period::from_str("1M"), *Period::from_str("1Y")},
                                                         {0.02, 0.025}, continuous365, Interpolator::Linear, false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->curve().dates(), (std::vector<Date>{d(2025, 2, 28), d(2026, 1, 31)}));
    EXPECT_EQ(c->tenors().front(), *Period::from_str("1M"));
    // One tenor with no rates gets past the date arithmetic, and the error of the underlying curve
    // comes through unchanged.
    const auto failing = TenorBasedZeroRateTermStructure::make(d(2025, 1, 31), {*Period::from_str("1M")}, {},
                                                               continuous365, Interpolator::Linear, false);
    EXPECT_EQ(failing.error(), RVError::invalid_value("Zero curve needs matching non-empty dates and rates"));
}

// The tenor parses, and the failure arises when it is added to the reference date. It must come
// back as an error value, not as a wrapped date.
TEST(TenorBasedZeroCurve, ATenorBeyondTheDateRangeIsAnError) {
    const auto far = TenorBasedZeroRateTermStructure::make(d(2025, 1, 31), {*Period::from_str("2147483647Y")}, {0.02},
                                                           continuous365, Interpolator::Linear, false);
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error(), RVError::invalid_value("Date advancement is outside the supported date range"));
}

TEST(ZeroCurveRecord, RoundTripsAndChecksTheLabels) {
    // The text is compared character for character after a round trip, so its field order, spacing
    // and number format have to match what the writer produces. It has no pillar_labels field,
    // which also shows that a curve without labels writes none.
    const std::string text =
        R"({"reference_date":"2025-01-01","dates":["2025-07-01","2026-01-01"],"rates":[0.02,0.03],)"
        R"("rate_definition":{"day_counter":"Actual365","compounding":"Continuous","frequency":"Annual"},)"
        R"("interpolator":"LogLinear","enable_extrapolation":true})";
    const auto read = from_json_text<ZeroRateTermStructure<double>>(text);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->interpolator(), Interpolator::LogLinear);
    EXPECT_EQ(read->times()[0], 181.0 / 365.0);
    EXPECT_EQ(to_json_text(*read), text);

    // Dropping the last character removes the closing brace, so that another field can be appended
    // before closing the object again.
    const std::string labelled = text.substr(0, text.size() - 1) + R"(,"pillar_labels":["a","b"]})";
    const auto with_labels = from_json_text<ZeroRateTermStructure<double>>(labelled);
    ASSERT_TRUE(with_labels) << with_labels.error().to_string();
    EXPECT_EQ(with_labels->labels(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(to_json_text(*with_labels), labelled);
    // A null reads as no labels, so writing the curve back gives the text without the field.
    const std::string null_labels = text.substr(0, text.size() - 1) + R"(,"pillar_labels":null})";
    EXPECT_EQ(to_json_text(*from_json_text<ZeroRateTermStructure<double>>(null_labels)), text);

    const std::string one_label = text.substr(0, text.size() - 1) + R"(,"pillar_labels":["a"]})";
    const auto miscounted = from_json_text<ZeroRateTermStructure<double>>(one_label);
    ASSERT_FALSE(miscounted);
    // Reading runs the curve's own checks too, so their messages arrive as the detail of the
    // reading error, prefix included.
    EXPECT_EQ(miscounted.error().detail(), "Invalid value error: Zero curve needs one label per pillar");
    const std::string unsorted =
        R"({"reference_date":"2025-01-01","dates":["2026-01-01","2025-07-01"],"rates":[0.02,0.03],)"
        R"("rate_definition":{"day_counter":"Actual365","compounding":"Continuous","frequency":"Annual"},)"
        R"("interpolator":"Linear","enable_extrapolation":false})";
    EXPECT_EQ(from_json_text<ZeroRateTermStructure<double>>(unsorted).error().detail(),
              "Invalid value error: Zero curve dates must increase strictly from the reference date");
    const auto missing = from_json_text<ZeroRateTermStructure<double>>(R"({"reference_date":"2025-01-01"})");
    // Several fields are absent, and the error names dates.
    EXPECT_EQ(missing.error().detail(), "missing field `dates`");
}

// Adds nothing to its base; the separate class gives the tape tests a suite name of their own.
class ZeroCurveTape : public RecordingTest {};

// For three interpolation rules, the Dual twin must give the plain curve's discount factors, and
// its adjoints must match central differences from curves rebuilt with one rate moved at a time.
TEST_F(ZeroCurveTape, TwinRecordsPerQuotedRateAndAgreesWithThePlainCurve) {
    const std::vector<Date> dates{d(2025, 7, 1), d(2026, 1, 1), d(2027, 1, 1), d(2030, 1, 1)};
    const std::vector<double> rates{0.021, 0.024, 0.028, 0.031};
    for (Interpolator rule : {Interpolator::Linear, Interpolator::LogLinear, Interpolator::CubicSpline}) {
        SCOPED_TRACE(static_cast<int>(rule));
        auto plain = std::move(zero_curve(dates, rates, rule, true)).with_pillar_labels({"z1", "z2", "z3", "z4"});
        ASSERT_TRUE(plain);
        auto twin = plain->to_dual();
        // This has to come before the lookups: a discount factor is linked to the rates only if
        // they are already on the tape.
        twin.put_pillars_on_tape();
        const PillarList<Dual> pillars = twin.pillars();
        ASSERT_EQ(pillars.size(), 4u);
        EXPECT_EQ(pillars[3].first, "z4");
        // One date before the first pillar, one between the second and third and one after the
        // last, so both extrapolated ends are covered.
        for (const Date& q : {d(2025, 3, 1), d(2026, 4, 1), d(2031, 6, 1)}) {
            SCOPED_TRACE(q.to_string());
            const double p = *plain->discount_factor(q);
            const Dual x = *twin.discount_factor(q);
            EXPECT_NEAR(x.value(), p, 1e-14 * p);
            // The pass runs again for every date, and the comparisons below hold only if adjoints
            // from an earlier date do not add to the new ones.
            ASSERT_TRUE(x.backward_to_mark());
            for (std::size_t i = 0; i < rates.size(); ++i) {
                const double h = 1e-6;
                auto up = rates, down = rates;
                up[i] += h;
                down[i] -= h;
                const double fd = (*zero_curve(dates, up, rule, true).discount_factor(q) -
                                   *zero_curve(dates, down, rule, true).discount_factor(q)) /
                                  (2 * h);
                // The absolute part of the tolerance matters where a rate has no effect. With
                // linear interpolation, 2026-04-01 lies between the second and third pillars, so
                // the first and fourth rates have a difference of zero and the relative part
                // vanishes.
                EXPECT_NEAR(plain_adjoint(pillars[i].second.get()), fd, 1e-8 * std::abs(fd) + 1e-9) << "rate " << i;
            }
        }
        // The factor at the reference date is the constant 1 and depends on no rate, so it carries
        // no tape node.
        EXPECT_FALSE(twin.discount_factor(d(2025, 1, 1))->has_node());
        EXPECT_EQ(twin.ift_sensitivities(), nullptr);
        // A copy keeps the values, not the links.
        const auto copy = twin.clone_curve();
        ASSERT_TRUE(copy);
        for (const auto& [label, rate] : (*copy)->pillars()) EXPECT_FALSE(rate.get().has_node()) << label;
        EXPECT_EQ((*copy)->discount_factor(d(2026, 4, 1))->value(), twin.discount_factor(d(2026, 4, 1))->value());
    }
}

}  // namespace
}  // namespace ravelind
