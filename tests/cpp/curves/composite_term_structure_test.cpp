/*
 * Checks that joining a spread curve and a base curve gives the product of their discount factors,
 * and that a plain view of a differentiable curve repeats the numbers and errors of its double
 * twin. The composite tests build two small discount curves, box them and hand them over with the
 * spread first and the base second. Lookups then multiply one factor from each component, while
 * the day counter comes from the base. Pillars have to be on the tape before a lookup if adjoints
 * are to reach them.
 */
#include "curves/composite_term_structure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "curve_support.hpp"
#include "curves/discount_term_structure.hpp"
#include "curves/primal_curve.hpp"
#include "curves/zero_rate_term_structure.hpp"

namespace ravelind {
namespace {

using namespace curve_test;

using Box = std::unique_ptr<ADCurveElement>;
using Composite = CompositeTermStructure<Dual, Box>;

// Makes constants without tape nodes, so a curve built from them has no links until
// put_pillars_on_tape runs.
std::vector<Dual> unlinked(const std::vector<double>& xs) {
    std::vector<Dual> out;
    for (double x : xs) out.push_back(detail::unlinked<Dual>(x));
    return out;
}

// The date list is cut to the number of factors, so two factors give pillars at 2025 and 2026.
// Three factors are the limit, as a longer list would pad the dates instead of cutting them.
// Extrapolation is on because some tests ask for times past the last pillar.
DiscountTermStructure<Dual> discount_curve(const std::vector<double>& factors, DayCounter dc = DayCounter::Actual365) {
    std::vector<Date> dates{d(2025, 1, 1), d(2026, 1, 1), d(2027, 1, 1)};
    dates.resize(factors.size());
    return *DiscountTermStructure<Dual>::make(dates, unlinked(factors), dc, Interpolator::LogLinear, true);
}

Box boxed(DiscountTermStructure<Dual> c) { return std::make_unique<DiscountTermStructure<Dual>>(std::move(c)); }

class CompositeCurve : public RecordingTest {};

TEST_F(CompositeCurve, MultipliesTheComponentsAsOneOperation) {
    auto spread = boxed(discount_curve({1.0, 0.98}));
    // With Actual360 this curve's second pillar sits at time 365/360, while the spread's sits at
    // 1.0. Time 1.0 is therefore 360/365 of the way along the base's segment, which gives 0.99 to
    // that power.
    auto base = boxed(discount_curve({1.0, 0.99}, DayCounter::Actual360));
    spread->put_pillars_on_tape();
    base->put_pillars_on_tape();
    const Dual spread_factor = spread->nodes()->at(1).second;
    const Dual base_factor = base->nodes()->at(1).second;
    // The indices are taken before the curves are moved into the composite, since the two boxes
    // are empty afterwards.
    const std::size_t spread_node = spread_factor.node()->index, base_node = base_factor.node()->index;
    const Composite c = Composite::from_curves(std::move(spread), std::move(base));
    EXPECT_EQ(c.reference_date(), d(2025, 1, 1));
    EXPECT_EQ(c.day_counter(), DayCounter::Actual360);
    EXPECT_FALSE(c.nodes());
    EXPECT_EQ(c.ift_sensitivities(), nullptr);

    const Dual f = *c.discount_factor(d(2026, 1, 1));
    EXPECT_NEAR(f.value(), 0.9702, 1e-16);
    ASSERT_TRUE(f.backward_to_mark());
    // Reads an adjoint straight from the tape by node index. For a product the adjoint of one
    // factor is the other factor, so the spread's node gets 0.99 and the base's node gets 0.98.
    auto adjoint_at = [](std::size_t i) {
        return TapeHolder::with_tape([&](Tape& t) { return t.node_at(i).adjoint.val.val; });
    };
    // Through each component's one lookup node.
    EXPECT_NEAR(adjoint_at(spread_node), 0.99, 1e-15);
    EXPECT_NEAR(adjoint_at(base_node), 0.98, 1e-15);

    // The base's time basis is Actual360: each component measures its own time.
    EXPECT_NEAR(c.discount_factor_from_time(1.0)->value(),
                std::pow(0.98, 1.0) * std::pow(0.99, 1.0 / (365.0 / 360.0)), 1e-15);
    EXPECT_EQ(c.discount_factor(d(2024, 12, 1)).error(),
              RVError::invalid_value("Date needs to be greater than reference date"));
}

TEST_F(CompositeCurve, ForwardsOverTheProduct) {
    const Composite c = Composite::from_curves(boxed(discount_curve({1.0, 0.98})), boxed(discount_curve({1.0, 0.99})));
    const double f1 = c.discount_factor_from_time(1.0)->value();
    const double f2 = c.discount_factor_from_time(1.0 + 1e-6)->value();
    // Equal times would divide by zero, so the end is moved on by 1e-6 and the period is that same
    // 1e-6. The comparison is exact, so the order of operations matters here.
    EXPECT_EQ(c.forward_rate_from_time(1.0, 1.0)->value(), (f1 / f2 - 1.0) / 1e-6);
    const double f3 = c.discount_factor_from_time(2.0)->value();
    EXPECT_NEAR(c.forward_rate_from_time(1.0, 2.0)->value(), f1 / f3 - 1.0, 1e-15);
    // One year under Actual365 is a period of exactly 1, so the continuous rate is just minus the
    // log of the product 0.9702.
    const Dual year = *c.forward_rate(d(2025, 1, 1), d(2026, 1, 1), Compounding::Continuous, Frequency::Annual);
    EXPECT_NEAR(year.value(), -std::log(0.98 * 0.99), 1e-15);
    EXPECT_EQ(c.forward_rate_from_time(-1.0, 1.0).error(), RVError::invalid_value("Time must be non-negative"));
}

TEST_F(CompositeCurve, PillarsAreTheBaseThenTheSpread) {
    auto labelled_base = *std::move(discount_curve({1.0, 0.99})).with_pillar_labels({"b1", "b2"});
    // One pillar value is exposed for two factors, so the single label s1 fits. The base exposes
    // no values, so its labels have to cover both factors, the reference one included.
    auto valued_spread = *std::move(discount_curve({1.0, 0.98})).with_pillar_values(unlinked({0.01}));
    auto labelled_spread = *std::move(valued_spread).with_pillar_labels({"s1"});
    Composite c = Composite::from_curves(boxed(labelled_spread), boxed(labelled_base));
    EXPECT_EQ(c.pillar_labels(), (std::vector<std::string>{"b1", "b2", "s1"}));
    c.put_pillars_on_tape();
    const PillarList<Dual> pillars = c.pillars();
    ASSERT_EQ(pillars.size(), 3u);
    EXPECT_EQ(pillars[2].first, "s1");
    // The exposed number is the attached value 0.01, not the discount factor 0.98.
    EXPECT_EQ(pillars[2].second.get().value(), 0.01);
    for (const auto& [label, number] : pillars) EXPECT_TRUE(number.get().has_node()) << label;

    // A component without labels adds no pillars, so the list holds the base's two and nothing for
    // the spread.
    const Composite unlabelled_spread = Composite::from_curves(boxed(discount_curve({1.0, 0.98})), boxed(labelled_base));
    EXPECT_EQ(unlabelled_spread.pillar_labels(), (std::vector<std::string>{"b1", "b2"}));
    EXPECT_EQ(unlabelled_spread.pillars().size(), 2u);

    // A copy clones both components, without links.
    const auto copy = c.clone_curve();
    ASSERT_TRUE(copy);
    EXPECT_EQ((*copy)->pillar_labels(), (std::vector<std::string>{"b1", "b2", "s1"}));
    for (const auto& [label, number] : (*copy)->pillars()) EXPECT_FALSE(number.get().has_node()) << label;
    EXPECT_EQ((*copy)->discount_factor(d(2026, 1, 1))->value(), c.discount_factor(d(2026, 1, 1))->value());
    EXPECT_FALSE((*copy)->nodes());
}

// The plain view answers in the value parts, errors unchanged.
TEST(PrimalCurveView, GivesThePlainNumbersAndErrorsOfTheCurve) {
    const RateDefinition definition{DayCounter::Actual365, Compounding::Compounded, Frequency::Semiannual};
    const auto plain = *ZeroRateTermStructure<double>::make(d(2025, 1, 1), {d(2026, 1, 1), d(2028, 1, 1)},
                                                            {0.02, 0.03}, definition, Interpolator::Linear, false);
    // Holds the same pillars and rates as the plain curve, so the view over it can be compared
    // exactly with the plain results.
    const ZeroRateTermStructure<Dual> twin = plain.to_dual();
    const PrimalCurve view(twin);
    EXPECT_EQ(view.reference_date(), d(2025, 1, 1));
    EXPECT_EQ(view.day_counter(), DayCounter::Actual365);
    EXPECT_EQ(*view.discount_factor(d(2027, 3, 1)), *plain.discount_factor(d(2027, 3, 1)));
    EXPECT_EQ(*view.discount_factor_from_time(2.5), *plain.discount_factor_from_time(2.5));
    EXPECT_EQ(*view.forward_rate(d(2026, 1, 1), d(2027, 1, 1), Compounding::Simple, Frequency::Annual),
              *plain.forward_rate(d(2026, 1, 1), d(2027, 1, 1), Compounding::Simple, Frequency::Annual));
    EXPECT_EQ(*view.forward_rate_from_time(1.5, 2.0), *plain.forward_rate_from_time(1.5, 2.0));
    const auto nodes = view.nodes();
    ASSERT_TRUE(nodes);
    EXPECT_EQ(*nodes, *plain.nodes());

    // Time 0.5 lies before the first pillar at one year and extrapolation is off, so both forms
    // must fail with the same error.
    EXPECT_EQ(view.discount_factor_from_time(0.5).error(), plain.discount_factor_from_time(0.5).error());
    EXPECT_EQ(view.discount_factor(d(2024, 1, 1)).error(),
              RVError::invalid_value("Zero curve time must be finite and non-negative"));
    // A zero curve refuses a forward that ends before it starts, by date here and by time below.
    EXPECT_EQ(view.forward_rate(d(2027, 1, 1), d(2026, 1, 1), Compounding::Simple, Frequency::Annual).error(),
              RVError::invalid_value("Forward end date must follow its start"));
    EXPECT_EQ(view.forward_rate_from_time(2.0, 1.0).error(),
              RVError::invalid_value("Forward end time must not precede its start"));
    // Calls through the plain interface must reach the same answers as calls on the view itself.
    const InterestRatesTermStructure<double>& as_interface = view;
    EXPECT_EQ(*as_interface.discount_factor_from_time(1.0), *plain.discount_factor_from_time(1.0));
}

}  // namespace
}  // namespace ravelind
