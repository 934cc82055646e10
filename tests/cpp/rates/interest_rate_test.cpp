/*
 * Checks how a rate turns a year fraction into a compound factor, how a factor turns back into a
 * rate, and how rates look as JSON. Expected factors are written out as formulas, while the round
 * trips feed one function's result to its inverse. Tests on plain doubles come first; the last two
 * use Dual numbers, which record on a tape that outlives a single statement. In those tests the
 * start, stop and rewind calls belong together, so that a later test does not begin with recording
 * still on.
 */
#include "rates/interest_rate.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

using C = Compounding;
using F = Frequency;

Date d(std::int32_t y, std::uint32_t m, std::uint32_t day) { return Date::from_ymd(y, m, day); }

// The day counter has a default because tests that hand a year fraction straight to
// compound_factor_from_yf have no dates to count.
InterestRate<double> rate(double r, C c, F f, DayCounter dc = DayCounter::Actual365) { return {r, {dc, c, f}}; }

// Letter case is the one freedom allowed: hyphens, a trailing space and the empty text are
// refused, and the error repeats the input exactly as given.
TEST(Compounding, NamesIgnoreCaseOnly) {
    const std::pair<std::string_view, Compounding> accepted[] = {
        {"simple", C::Simple},
        {"SIMPLE", C::Simple},
        {"Compounded", C::Compounded},
        {"continuous", C::Continuous},
        {"SimpleThenCompounded", C::SimpleThenCompounded},
        {"compoundedthensimple", C::CompoundedThenSimple},
    };
    for (const auto& [text, expected] : accepted) {
        SCOPED_TRACE(text);
        EXPECT_EQ(compounding_from_str(text), expected);
    }
    for (std::string_view text : {"Simple-Then-Compounded", "simple ", "", "Annual"}) {
        SCOPED_TRACE(text);
        const auto r = compounding_from_str(text);
        // A wrongly accepted text must end the test here, because error() below needs a failed
        // result.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), fmt::format("Invalid value error: Invalid compounding: {}", text));
    }
}

// At 5% semiannual over two years the factor is 1.025 to the power 4, about 1.1038; quarterly over
// 0.75 years it is three periods of 1.0125.
TEST(InterestRate, CompoundFactorByRule) {
    struct Case {
        Compounding compounding;
        Frequency frequency;
        double t;
        double expected;
    };
    const double r = 0.05;
    // At t = 0.5 both mixed rules give 1.025, because one full period compounds to the same factor
    // as simple interest. Just past it the two formulas differ by about 6e-11, far more than the
    // comparison tolerates, so those rows show which formula has taken over. In the last row r /
    // 0.0 is infinite and pow(infinity, 0) is 1, so the expected factor is 1 even after 30 years.
    const Case cases[] = {
        {C::Simple, F::Annual, 2.0, 1.0 + r * 2.0},
        {C::Compounded, F::Semiannual, 2.0, std::pow(1.0 + r / 2.0, 4.0)},
        {C::Compounded, F::Quarterly, 0.75, std::pow(1.0 + r / 4.0, 3.0)},
        {C::Continuous, F::Annual, 2.0, std::exp(r * 2.0)},
        // The boundary t = 1/f is simple for SimpleThenCompounded ...
        {C::SimpleThenCompounded, F::Semiannual, 0.5, 1.0 + r * 0.5},
        {C::SimpleThenCompounded, F::Semiannual, 0.5000001, std::pow(1.0 + r / 2.0, 0.5000001 * 2.0)},
        {C::SimpleThenCompounded, F::Semiannual, 3.0, std::pow(1.0 + r / 2.0, 6.0)},
        // ... and compounded for CompoundedThenSimple.
        {C::CompoundedThenSimple, F::Semiannual, 0.5, std::pow(1.0 + r / 2.0, 1.0)},
        {C::CompoundedThenSimple, F::Semiannual, 0.5000001, 1.0 + r * 0.5000001},
        // With Once the period is infinite.
        {C::SimpleThenCompounded, F::Once, 30.0, 1.0 + r * 30.0},
        {C::CompoundedThenSimple, F::Once, 30.0, std::pow(1.0 + r / 0.0, 0.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} t={}", debug_name(c.compounding), debug_name(c.frequency), c.t));
        EXPECT_DOUBLE_EQ(rate(r, c.compounding, c.frequency).compound_factor_from_yf(c.t), c.expected);
    }
    // The two mixed rules differ just above one period.
    EXPECT_NE(rate(r, C::SimpleThenCompounded, F::Semiannual).compound_factor_from_yf(0.75),
              rate(r, C::CompoundedThenSimple, F::Semiannual).compound_factor_from_yf(0.75));
}

TEST(InterestRate, FactorsBetweenDatesUseTheRatesDayCounter) {
    const auto simple = rate(0.05, C::Simple, F::Annual, DayCounter::Actual360);
    // 2024 is a leap year, so these dates lie 182 days apart, and Actual360 divides that by 360
    // rather than by the year's length.
    EXPECT_DOUBLE_EQ(simple.compound_factor(d(2024, 1, 1), d(2024, 7, 1)), 1.0 + 0.05 * 182.0 / 360.0);
    EXPECT_DOUBLE_EQ(simple.discount_factor(d(2024, 1, 1), d(2024, 7, 1)), 1.0 / (1.0 + 0.05 * 182.0 / 360.0));
    const auto continuous = rate(0.03, C::Continuous, F::Annual, DayCounter::Thirty360);
    // Thirty360 counts this span as exactly one year although 366 days pass, so the exponent is
    // the bare rate.
    EXPECT_DOUBLE_EQ(continuous.discount_factor(d(2024, 1, 31), d(2025, 1, 31)), std::exp(-0.03));
    // Equal dates give a year fraction of zero and thus a factor of 1, not an error.
    EXPECT_DOUBLE_EQ(simple.compound_factor(d(2024, 7, 1), d(2024, 7, 1)), 1.0);
}

// Each rate is compounded to a factor and then recovered from it with the same definition and
// time, so the mixed rules must choose the same branch in both directions.
TEST(InterestRate, ImpliedRateInvertsEveryRule) {
    const Compounding rules[] = {C::Simple, C::Compounded, C::Continuous, C::SimpleThenCompounded,
                                 C::CompoundedThenSimple};
    for (const auto c : rules) {
        // A quarter is the period here: 0.25 sits on the switching point of the mixed rules, and
        // the other times lie beyond it.
        for (const double t : {0.25, 0.5, 1.0, 7.5}) {
            // The negative rate yields factors below 1 that are still positive, such as 0.925 for
            // simple interest over 7.5 years, and these must be invertible too.
            for (const double r : {0.05, -0.01}) {
                SCOPED_TRACE(fmt::format("{} t={} r={}", debug_name(c), t, r));
                const auto original = rate(r, c, F::Quarterly, DayCounter::Actual360);
                const double factor = original.compound_factor_from_yf(t);
                const auto implied =
                    InterestRate<double>::implied_rate(factor, DayCounter::Actual360, c, F::Quarterly, t);
                ASSERT_TRUE(implied);
                EXPECT_NEAR(implied->rate, r, 1e-14);
                // The day counter plays no part in the arithmetic, since t is given, but it must
                // be carried into the result.
                EXPECT_EQ(implied->rate_definition, original.rate_definition);
            }
        }
    }
}

// The order of the checks decides which message wins. A factor of -1 with time -1 breaks two rules
// and reports the factor; 1.05 with time 0 gets as far as the time check. A unit factor needs no
// positive time, yet a negative one is still refused.
TEST(InterestRate, ImpliedRateChecksInOrder) {
    struct Case {
        double factor;
        double t;
        // An empty rate marks a row that must fail with the message beside it.
        std::optional<double> rate;
        std::string_view message;
    };
    const Case cases[] = {
        {1.0, 2.0, 0.0, ""},
        {1.0 + 5e-13, 2.0, 0.0, ""},
        {1.0, 0.0, 0.0, ""},
        {1.0, -1.0, std::nullopt, "Non-negative time required"},
        {1.05, 0.0, std::nullopt, "Positive time required"},
        {1.05, -1.0, std::nullopt, "Positive time required"},
        {0.0, 1.0, std::nullopt, "Positive compound factor required"},
        {-1.0, -1.0, std::nullopt, "Positive compound factor required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("factor={} t={}", c.factor, c.t));
        const auto r = InterestRate<double>::implied_rate(c.factor, DayCounter::Actual365, C::Compounded, F::Annual, c.t);
        if (c.rate) {
            ASSERT_TRUE(r) << r.error().to_string();
            // The comparison is exact on purpose. A factor of 1 + 5e-13 over two years would solve
            // to about 2.5e-13, so getting 0 shows that factors this close to 1 are treated as
            // unit factors.
            EXPECT_EQ(r->rate, *c.rate);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), fmt::format("Invalid value error: {}", c.message));
        }
    }
}

TEST(InterestRate, RecordForms) {
    const auto original = rate(0.0425, C::SimpleThenCompounded, F::Semiannual, DayCounter::ActualActual);
    // The text is compared in full, so the key order and the nesting of the definition are part of
    // the format; reordering fields would fail here.
    const std::string text = to_json_text(original);
    EXPECT_EQ(text,
              "{\"rate\":0.0425,\"rate_definition\":{\"day_counter\":\"ActualActual\","
              "\"compounding\":\"SimpleThenCompounded\",\"frequency\":\"Semiannual\"}}");
    EXPECT_EQ(from_json_text<InterestRate<double>>(text), original);
    // Walking the variants table covers a newly listed rule without a change to this test.
    for (const auto& v : record::EnumTraits<Compounding>::variants) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(from_json<Compounding>(to_json(v.value)), v.value);
    }
    EXPECT_EQ(from_json_text<std::optional<Compounding>>("null"), std::nullopt);
    EXPECT_EQ(to_json_text(std::optional<Compounding>{}), "null");
    EXPECT_EQ(original.rate_definition.debug(),
              "RateDefinition { day_counter: ActualActual, compounding: SimpleThenCompounded, frequency: Semiannual }");

    // Record names are stricter than compounding_from_str: lower-case `simple` parses there but is
    // an unknown variant here. When two fields are absent, as in the second row, the message
    // expected is the one for day_counter.
    const std::pair<std::string_view, std::string_view> failures[] = {
        {R"({"day_counter":"Actual360","compounding":"simple","frequency":"Annual"})",
         "compounding: unknown variant `simple`, expected one of `Simple`, `Compounded`, `Continuous`, "
         "`SimpleThenCompounded`, `CompoundedThenSimple`"},
        {R"({"frequency":"Annual"})", "missing field `day_counter`"},
        {R"({"day_counter":"Actual360","frequency":"Annual"})", "missing field `compounding`"},
        {R"({"day_counter":"Actual360","compounding":"Simple"})", "missing field `frequency`"},
        {R"({"rate_definition":{"day_counter":"Actual360","compounding":"Simple","frequency":"Annual"}})",
         "missing field `rate`"},
    };
    for (const auto& [json, message] : failures) {
        SCOPED_TRACE(json);
        // The key rate_definition occurs just in the last row, so its presence tells which type to
        // read the text as.
        const bool is_rate = json.find("rate_definition") != std::string_view::npos;
        const auto error = is_rate ? from_json_text<InterestRate<double>>(json).error()
                                   : from_json_text<RateDefinition>(json).error();
        // A substring search leaves room for other text around the message.
        EXPECT_NE(error.to_string().find(message), std::string::npos) << error.to_string();
    }
    // Other keys are ignored.
    EXPECT_EQ(from_json_text<RateDefinition>(
                  R"({"day_counter":"Actual360","compounding":"Simple","frequency":"Annual","note":1})"),
              (RateDefinition{DayCounter::Actual360, C::Simple, F::Annual}));
}

// The differentiable form gives the plain form's values to the bit and the
// sensitivity to the rate of every rule.
TEST(InterestRate, DifferentiableFormMatchesThePlainForm) {
    const std::pair<Compounding, Frequency> rules[] = {
        {C::Simple, F::Annual},
        {C::Compounded, F::Semiannual},
        {C::Continuous, F::Annual},
        {C::SimpleThenCompounded, F::Quarterly},
        {C::CompoundedThenSimple, F::Quarterly},
    };
    const double r = 0.0437;
    for (const auto& [compounding, frequency] : rules)
        for (double t : {0.1, 0.25, 1.0, 7.3}) {
            SCOPED_TRACE(fmt::format("{} {} t={}", debug_name(compounding), debug_name(frequency), t));
            // Recording starts before the input is created, so that the input gets a tape entry
            // whose adjoint can be read after the backward pass.
            start_recording_fwd();
            const Dual rate_input(r);
            const InterestRate<Dual> dual_rate{rate_input, {DayCounter::Actual365, compounding, frequency}};
            const Dual factor = dual_rate.compound_factor_from_yf(t);
            ASSERT_TRUE(factor.backward_to_mark());
            // The adjoint is copied out as a plain double before the tape is rewound.
            const double sensitivity = rate_input.adjoint().value().val.val;
            stop_recording_fwd();
            rewind_to_init_fwd();

            const auto plain = [&](double x) { return rate(x, compounding, frequency).compound_factor_from_yf(t); };
            // Exact equality, not closeness: both forms must perform the same floating-point
            // operations in the same order.
            EXPECT_EQ(factor.value(), plain(r));
            const double h = 1e-6;
            // The central difference is itself inexact, and a factor's curvature in the rate grows
            // with the square of time, so the tolerance does too: about 5.3e-5 at t = 7.3.
            EXPECT_NEAR(sensitivity, (plain(r + h) - plain(r - h)) / (2 * h), 1e-6 * std::max(1.0, t * t));

            // And back: the implied rate of the factor is the rate again.
            const auto implied = InterestRate<Dual>::implied_rate(Dual(plain(r)), DayCounter::Actual365,
                                                                  compounding, frequency, t);
            ASSERT_TRUE(implied.has_value());
            EXPECT_NEAR(implied->rate.value(), r, 1e-12);
        }
}

TEST(InterestRate, DifferentiableImpliedRateChecksInItsOwnOrder) {
    // With time, the formula applies even to a unit factor; without, a unit factor gives zero.
    const auto unit_with_time =
        InterestRate<Dual>::implied_rate(Dual(1.0), DayCounter::Actual365, C::Continuous, F::Annual, 2.0);
    // The formula gives ln(1) / 2, which is exactly 0.
    ASSERT_TRUE(unit_with_time.has_value());
    EXPECT_EQ(unit_with_time->rate.value(), 0.0);
    // The plain form refuses this same pair, a unit factor with time -1, with "Non-negative time
    // required"; here it succeeds.
    const auto unit_without_time =
        InterestRate<Dual>::implied_rate(Dual(1.0), DayCounter::Actual365, C::Continuous, F::Annual, -1.0);
    ASSERT_TRUE(unit_without_time.has_value());
    EXPECT_EQ(unit_without_time->rate.value(), 0.0);
    // The zero rate of a unit factor is a constant: no new tape entry while recording.
    start_recording_fwd();
    // The unit factor is made while recording, so its own entry is already in the count taken
    // next, and any growth after that comes from implied_rate.
    const Dual unit(1.0);
    const std::size_t before = TapeHolder::with_tape([](Tape& t) { return t.len(); });
    const auto recorded = InterestRate<Dual>::implied_rate(unit, DayCounter::Actual365, C::Continuous, F::Annual, 0.0);
    EXPECT_EQ(TapeHolder::with_tape([](Tape& t) { return t.len(); }), before);
    ASSERT_TRUE(recorded.has_value());
    // A null node means the result is not tied to the tape, so no sensitivity flows back to the
    // factor.
    EXPECT_EQ(recorded->rate.node(), nullptr);
    stop_recording_fwd();
    rewind_to_init_fwd();
    // With no time and a factor other than 1 there is no rate to solve for, so the time check
    // fails.
    EXPECT_EQ(InterestRate<Dual>::implied_rate(Dual(1.1), DayCounter::Actual365, C::Continuous, F::Annual, 0.0)
                  .error()
                  .to_string(),
              "Invalid value error: Positive time required");
    EXPECT_EQ(InterestRate<Dual>::implied_rate(Dual(-1.0), DayCounter::Actual365, C::Continuous, F::Annual, 1.0)
                  .error()
                  .to_string(),
              "Invalid value error: Positive compound factor required");
}

}  // namespace
}  // namespace ravelind
