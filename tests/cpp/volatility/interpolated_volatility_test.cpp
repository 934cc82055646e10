/*
 * Checks volatility lookups on a surface (expiry and key) and on a cube (expiry, tenor and key)
 * against values worked out by nested linear interpolation. Two builders turn small node tables
 * into objects under a Flat or Reject policy and label the nodes from the finished map, so labels
 * and nodes share one order. The tape tests then check derivatives: nodes are placed on the tape,
 * a lookup is made, the backward pass runs, and the adjoints found by label must equal the
 * interpolation weights. Placing has to come before the lookup, since it gives the nodes new
 * leaves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "../support/tape_recording.hpp"
#include "volatility/interpolated_volatility_cube.hpp"
#include "volatility/interpolated_volatility_surface.hpp"

namespace ravelind {
namespace {

using Policy = ExtrapolationPolicy;

const Date today = Date::from_ymd(2025, 1, 2);
// Shows up as EQ:XYZ in the error texts expected below.
const MarketIndex xyz = MarketIndex::equity("XYZ");

// The result is unwrapped without a check, so callers must pass a valid period text.
Period p(std::string_view text) { return Period::from_str(text).value(); }

struct SurfaceNode {
    const char* expiry;
    // A strike, since the builder below passes SmileType::Strike.
    double key;
    double vol;
};

InterpolatedVolatilitySurface surface(const std::vector<SurfaceNode>& nodes, Policy policy) {
    InterpolatedVolatilitySurface::Nodes map;
    std::vector<std::string> labels;
    for (const auto& n : nodes) map.emplace(std::tuple{p(n.expiry), F64Key(n.key)}, Dual(n.vol));
    // Walks the map and not the input table, so the labels follow the map's order however the
    // table was written. A key of 0.0 prints as 0, which gives labels such as `2Y@0`.
    for (const auto& [coordinates, vol] : map)
        labels.push_back(fmt::format("{}@{}", std::get<0>(coordinates), std::get<1>(coordinates).value()));
    // The map is moved from here, so the labels must already have been built. The same list serves
    // as the instrument ids.
    return InterpolatedVolatilitySurface(std::move(map), today, xyz, VolatilityType::Black, SmileType::Strike, policy)
        .with_labels(labels)
        .with_calibration_instrument_ids(labels);
}

struct CubeNode {
    const char* expiry;
    const char* tenor;
    double key;
    double vol;
};

InterpolatedVolatilityCube cube(const std::vector<CubeNode>& nodes, Policy policy) {
    InterpolatedVolatilityCube::Nodes map;
    std::vector<std::string> labels;
    for (const auto& n : nodes) map.emplace(std::tuple{p(n.expiry), p(n.tenor), F64Key(n.key)}, Dual(n.vol));
    // Labels read expiry, tenor, key, for example `1Yx2Y@0`; the adjoint checks search for exactly
    // this text.
    for (const auto& [c, vol] : map)
        labels.push_back(fmt::format("{}x{}@{}", std::get<0>(c), std::get<1>(c), std::get<2>(c).value()));
    return InterpolatedVolatilityCube(std::move(map), today, MarketIndex::Kind::SOFR, VolatilityType::Normal,
                                      SmileType::Strike, policy)
        .with_labels(labels);
}

// w is the weight of b: lerp(0.20, 0.24, 0.25) is 0.21.
double lerp(double a, double b, double w) { return a + w * (b - a); }

// 1Y: keys 0.01, 0.03; 2Y: keys 0, 0.05 (the expiries have different strike sets).
const std::vector<SurfaceNode> two_expiries{
    {"1Y", 0.01, 0.20}, {"1Y", 0.03, 0.24}, {"2Y", 0.00, 0.25}, {"2Y", 0.05, 0.35}};

TEST(SurfaceLookup, BetweenNodesIsBilinearOverEachExpirysOwnStrikes) {
    const auto s = surface(two_expiries, Policy::Reject);
    struct Case {
        const char* expiry;
        double key;
        double expected;
    };
    const double x15 = 0.25;  // 15M between 1Y and 2Y
    // The key is interpolated first within each expiry, then the two results across expiry. For
    // 15M and 0.02, the 1Y slice gives 0.22, the 2Y slice gives 0.29 (0.02 is 0.4 of the way to
    // 0.05), and a quarter of the way between them is 0.2375.
    const Case cases[] = {
        {"15M", 0.02, lerp(lerp(0.20, 0.24, 0.5), lerp(0.25, 0.35, 0.4), x15)},
        {"18M", 0.015, lerp(lerp(0.20, 0.24, 0.25), lerp(0.25, 0.35, 0.3), 0.5)},
        // An expiry on a node uses that slice alone.
        {"12M", 0.025, lerp(0.20, 0.24, 0.75)},
        {"2Y", 0.01, lerp(0.25, 0.35, 0.2)},
        {"1Y", 0.03, 0.24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.expiry, c.key));
        const auto v = s.volatility_from_period(p(c.expiry), c.key);
        ASSERT_TRUE(v) << v.error().to_string();
        // The tolerance leaves room for rounding only, as the library may order its arithmetic
        // differently from lerp.
        EXPECT_NEAR(v->value(), c.expected, 1e-15);
    }
}

TEST(SurfaceLookup, FlatAndRejectAtEveryEdge) {
    struct Case {
        const char* what;
        const char* expiry;
        double key;
        double flat;  // Reject fails on every row
    };
    // In the row between expiries, 1Y clamps to 0.24 while 2Y still interpolates to 0.33, so 18M
    // gives 0.285. Clamping the key once for the whole surface would give a different number.
    const Case cases[] = {
        {"expiry below", "6M", 0.02, lerp(0.20, 0.24, 0.5)},
        {"expiry above", "3Y", 0.02, lerp(0.25, 0.35, 0.4)},
        {"key below the 1Y strikes", "1Y", 0.0, 0.20},
        {"key above the 1Y strikes", "1Y", 0.04, 0.24},
        // Inside 2Y's strikes but outside 1Y's: each slice clamps on its own.
        {"key inside one slice only", "18M", 0.04, lerp(0.24, lerp(0.25, 0.35, 0.8), 0.5)},
        {"corner below", "1M", -1.0, 0.20},
        {"corner above", "10Y", 1.0, 0.35},
    };
    const auto flat = surface(two_expiries, Policy::Flat);
    const auto reject = surface(two_expiries, Policy::Reject);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto v = flat.volatility_from_period(p(c.expiry), c.key);
        ASSERT_TRUE(v) << v.error().to_string();
        EXPECT_NEAR(v->value(), c.flat, 1e-15);
        const auto r = reject.volatility_from_period(p(c.expiry), c.key);
        ASSERT_FALSE(r);
        // The whole error is compared, kind and text. The message repeats the expiry and key as
        // asked, not the values they would be clamped to.
        EXPECT_EQ(r.error(), RVError::interpolation(fmt::format(
                                 "Could not bilinearly interpolate volatility for expiry {} and key {} on EQ:XYZ",
                                 c.expiry, fmt::format("{}", c.key))));
    }
}

TEST(SurfaceLookup, OneNodeAnswersEverywhereFlatAndOnlyThereUnderReject) {
    const auto flat = surface({{"1Y", 0.02, 0.3}}, Policy::Flat);
    const auto reject = surface({{"1Y", 0.02, 0.3}}, Policy::Reject);
    // 12M is there to show that expiries are matched by length in years and not by their text. The
    // other rows leave the node in expiry, in key, or in both.
    for (const auto& [expiry, key] : std::vector<std::pair<const char*, double>>{
             {"1Y", 0.02}, {"12M", 0.02}, {"6M", 0.02}, {"2Y", 0.02}, {"1Y", 0.0}, {"1Y", 0.05}, {"5Y", -3.0}}) {
        SCOPED_TRACE(fmt::format("{} {}", expiry, key));
        EXPECT_EQ(flat.volatility_from_period(p(expiry), key).value().value(), 0.3);
        // Exact comparison works because 12M and 1Y both come out as exactly 1.0.
        const bool on_node = period_years(p(expiry)) == 1.0 && key == 0.02;
        EXPECT_EQ(reject.volatility_from_period(p(expiry), key).has_value(), on_node);
    }
    // A non-finite query answers nothing under either policy.
    EXPECT_FALSE(flat.volatility_from_period(p("1Y"), std::nan("")));
}

TEST(SurfaceLookup, DatesCountWholeDaysOverThreeSixtyFive) {
    // The node expiries are month and year periods, at 0.5 and 1.0 years, while a date query is
    // measured in days. Both end up on the same axis of years.
    const auto flat = surface({{"6M", 0.0, 0.30}, {"1Y", 0.0, 0.20}}, Policy::Flat);
    const auto reject = surface({{"6M", 0.0, 0.30}, {"1Y", 0.0, 0.20}}, Policy::Reject);
    // 2025-10-01 is 272 days on: 272/365 years, not 9 months.
    const double x = 272.0 / 365.0;
    // The weight is (0.7452 - 0.5) / 0.5, about 0.490, which gives a volatility near 0.2510.
    EXPECT_NEAR(flat.volatility_from_date(Date::from_ymd(2025, 10, 1), 0.0)->value(), lerp(0.30, 0.20, (x - 0.5) / 0.5),
                1e-15);
    // Exact equality, because a date lookup must amount to the same thing as asking for the period
    // of that many days.
    EXPECT_EQ(flat.volatility_from_date(Date::from_ymd(2025, 10, 1), 0.0)->value(),
              flat.volatility_from_period(p("272D"), 0.0)->value());
    // Before the reference date the expiry is negative: Flat takes the shortest expiry.
    EXPECT_EQ(flat.volatility_from_date(Date::from_ymd(2024, 12, 1), 0.0)->value(), 0.30);
    // From 2024-12-01 to the reference date is 32 days, and the message shows the derived period
    // -32D instead of the date.
    EXPECT_EQ(reject.volatility_from_date(Date::from_ymd(2024, 12, 1), 0.0).error(),
              RVError::interpolation("Could not bilinearly interpolate volatility for expiry -32D and key 0 on EQ:XYZ"));
    // Day counts beyond 32 bits (no representable date reaches them).
    EXPECT_EQ(days_period(2147483647).value(), Period(2147483647, TimeUnit::Days));
    // Written as a subtraction because 2147483648 does not fit in an int, so negating that literal
    // would give a wider type.
    EXPECT_EQ(days_period(-2147483648LL).value(), Period(-2147483647 - 1, TimeUnit::Days));
    // One past either end of the 32-bit range is refused rather than wrapped to the opposite sign.
    EXPECT_EQ(days_period(2147483648LL).error(), RVError::invalid_value("Unable to transform days into i32."));
    EXPECT_EQ(days_period(-2147483649LL).error(), RVError::invalid_value("Unable to transform days into i32."));
}

// Days are divided by 365, weeks by 52 and months by 12. So 7D is about 0.01918 and 1W about
// 0.01923: a week is not treated as seven days, and the two must not be swapped in a node table.
TEST(PeriodYears, FixedRuleWithoutCalendar) {
    EXPECT_EQ(period_years(p("12M")), 1.0);
    EXPECT_EQ(period_years(p("1Y")), 1.0);
    EXPECT_EQ(period_years(p("7D")), 7.0 / 365.0);
    EXPECT_EQ(period_years(p("1W")), 1.0 / 52.0);
    EXPECT_NE(period_years(p("7D")), period_years(p("1W")));
    EXPECT_EQ(period_years(p("18M")), 1.5);
    EXPECT_EQ(period_years(p("-1M")), -1.0 / 12.0);
}

TEST(CubeLookup, TrilinearOverEachSlicesOwnTenorsAndKeys) {
    // 1Y has tenors 2Y and 10Y; 2Y has tenors 5Y and 10Y; keys differ too.
    const std::vector<CubeNode> nodes{
        {"1Y", "2Y", 0.00, 0.010}, {"1Y", "2Y", 0.02, 0.012}, {"1Y", "10Y", 0.01, 0.009},
        {"2Y", "5Y", 0.00, 0.011}, {"2Y", "5Y", 0.02, 0.013}, {"2Y", "10Y", 0.00, 0.008},
        {"2Y", "10Y", 0.04, 0.010}};
    const auto c = cube(nodes, Policy::Reject);
    // Expiry 18M (w 0.5), tenor 6Y, key 0.01.
    const double lower = lerp(lerp(0.010, 0.012, 0.5), 0.009, (6.0 - 2.0) / 8.0);
    // At 18M and 6Y the 1Y slice gives 0.010, halfway between 0.011 and 0.009. The 2Y slice gives
    // 0.0113, a fifth of the way from 0.012 to 0.0085. Halfway between the two is 0.01065. The 1Y
    // by 10Y smile has a single node at key 0.01, the same key the query uses.
    const double upper = lerp(lerp(0.011, 0.013, 0.5), lerp(0.008, 0.010, 0.25), (6.0 - 5.0) / 5.0);
    const auto v = c.volatility_from_period(p("18M"), p("6Y"), 0.01);
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_NEAR(v->value(), lerp(lower, upper, 0.5), 1e-15);
    // A node exactly, and 120M standing for 10Y.
    EXPECT_EQ(c.volatility_from_period(p("2Y"), p("120M"), 0.04)->value(), 0.010);
    // Tenor 3Y lies in 1Y's tenors but below 2Y's: Reject fails, Flat clamps in the 2Y slice.
    EXPECT_EQ(c.volatility_from_period(p("18M"), p("3Y"), 0.01).error(),
              RVError::interpolation(
                  "Could not trilinearly interpolate volatility for expiry 18M, maturity 3Y and key 0.01 on SOFR"));
    const auto flat = cube(nodes, Policy::Flat);
    const double lower3 = lerp(lerp(0.010, 0.012, 0.5), 0.009, 1.0 / 8.0);
    // The 1Y slice interpolates to 0.01075, an eighth of the way from 2Y to 10Y, while the 2Y
    // slice stays at its shortest tenor with 0.012. The result is 0.011375.
    EXPECT_NEAR(flat.volatility_from_period(p("18M"), p("3Y"), 0.01)->value(), lerp(lower3, lerp(0.011, 0.013, 0.5), 0.5), 1e-15);
    // A date before the reference date clamps to the 1Y expiry, and tenor 2Y with key 0 is then a
    // node.
    EXPECT_EQ(flat.volatility_from_date(Date::from_ymd(2024, 1, 1), p("2Y"), 0.0)->value(), 0.010);
    EXPECT_EQ(c.volatility_from_date(Date::from_ymd(2025, 1, 1), p("2Y"), 0.0).error(),
              RVError::interpolation(
                  "Could not trilinearly interpolate volatility for expiry -1D, maturity 2Y and key 0 on SOFR"));
}

// ---------------------------------------------------------------- the tape

using tape_testing::tape_len;
using Recording = tape_testing::RecordingTest;

// Finds a pillar by label, so the tests do not depend on pillar order. An unknown label is
// recorded as a failure and yields 0; the fatal ASSERT macros cannot be used in a function that
// returns a value.
double adjoint_of(const PillarList<Dual>& pillars, const std::string& label) {
    for (const auto& [l, number] : pillars)
        if (l == label) return tape_testing::plain_adjoint(number.get());
    ADD_FAILURE() << "no pillar " << label;
    return 0.0;
}

TEST_F(Recording, AnInteriorLookupSpreadsItsSensitivityByTheInterpolationWeights) {
    auto s = surface(two_expiries, Policy::Reject);
    // Done before the lookup so that the result is built on the same leaves whose adjoints are
    // read afterwards.
    s.put_pillars_on_tape();
    const Dual v = s.volatility_from_period(p("15M"), 0.02).value();
    ASSERT_TRUE(v.backward_to_mark());
    const auto pillars = s.pillars();
    // 15M is 1.25 years, a quarter of the way from 1Y to 2Y. The adjoints are 0.375 for each 1Y
    // node and 0.15 and 0.10 for the 2Y nodes; they add up to 1, as interpolation weights must.
    const double wx = 0.25;
    EXPECT_NEAR(adjoint_of(pillars, "1Y@0.01"), (1 - wx) * 0.5, 1e-15);
    EXPECT_NEAR(adjoint_of(pillars, "1Y@0.03"), (1 - wx) * 0.5, 1e-15);
    EXPECT_NEAR(adjoint_of(pillars, "2Y@0"), wx * 0.6, 1e-15);
    EXPECT_NEAR(adjoint_of(pillars, "2Y@0.05"), wx * 0.4, 1e-15);

    auto c = cube({{"1Y", "2Y", 0.0, 0.01}, {"1Y", "5Y", 0.0, 0.02}, {"2Y", "2Y", 0.0, 0.03}, {"2Y", "5Y", 0.0, 0.04}},
                  Policy::Flat);
    c.put_pillars_on_tape();
    const Dual w = c.volatility_from_period(p("21M"), p("3Y"), 0.0).value();
    ASSERT_TRUE(w.backward_to_mark());
    const auto cube_pillars = c.pillars();
    // 21M is 1.75 years, hence 0.75, and 3Y is a third of the way from 2Y to 5Y. The adjoints in
    // the order checked are 1/6, 1/12, 1/2 and 1/4, again adding up to 1.
    const double we = 0.75, wt = 1.0 / 3.0;
    EXPECT_NEAR(adjoint_of(cube_pillars, "1Yx2Y@0"), (1 - we) * (1 - wt), 1e-15);
    EXPECT_NEAR(adjoint_of(cube_pillars, "1Yx5Y@0"), (1 - we) * wt, 1e-15);
    EXPECT_NEAR(adjoint_of(cube_pillars, "2Yx2Y@0"), we * (1 - wt), 1e-15);
    EXPECT_NEAR(adjoint_of(cube_pillars, "2Yx5Y@0"), we * wt, 1e-15);
}

TEST_F(Recording, ANodeLookupIsTheNodeItself) {
    auto s = surface(two_expiries, Policy::Reject);
    s.put_pillars_on_tape();
    // Measured after the pillars are placed, because placing adds entries of its own.
    const std::size_t before = tape_len();
    const Dual v = s.volatility_from_period(p("2Y"), 0.05).value();
    EXPECT_EQ(tape_len(), before);
    // The result shares the stored node, so a hit on a node is not recorded as a multiplication by
    // a weight of one.
    EXPECT_EQ(v.node(), s.nodes().at({p("2Y"), F64Key(0.05)}).node());
    EXPECT_EQ(v.value(), 0.35);
}

TEST_F(Recording, PillarsGoOnTheTapeOnlyWhileItRecordsAndCopiesAreUnlinked) {
    auto s = surface(two_expiries, Policy::Flat);
    // Keeps the leaves that construction created while the tape was recording, to tell them apart
    // from those made by placing.
    std::vector<const TapeNode*> built;
    for (const auto& [c, v] : s.nodes()) {
        EXPECT_TRUE(v.has_node());
        built.push_back(v.node());
    }
    // Relinked: fresh leaves, one per node, values kept.
    const std::size_t before = tape_len();
    s.put_pillars_on_tape();
    EXPECT_EQ(tape_len(), before + 4);
    std::size_t i = 0;
    for (const auto& [c, v] : s.nodes()) {
        EXPECT_TRUE(v.has_node());
        // Pairing by position works because placing changes no keys, so both walks visit the nodes
        // in the same order.
        EXPECT_NE(v.node(), built[i++]);
    }
    EXPECT_EQ(s.volatility_from_period(p("1Y"), 0.03)->value(), 0.24);

    // The tape is still recording at this point, so the missing links come from cloning itself and
    // not from an idle tape.
    const auto copy = s.clone_surface().value();
    // A cast to a reference throws if the clone has another type, so no null check is needed.
    const auto& detached = dynamic_cast<const InterpolatedVolatilitySurface&>(*copy);
    for (const auto& [c, v] : detached.nodes()) EXPECT_FALSE(v.has_node());
    EXPECT_EQ(detached.calibration_instrument_ids(), s.calibration_instrument_ids());
    EXPECT_EQ(detached.pillar_labels(), s.pillar_labels());
    EXPECT_EQ(detached.volatility_from_period(p("15M"), 0.02)->value(), s.volatility_from_period(p("15M"), 0.02)->value());

    // Idle: built without links, and placing clears them.
    stop_recording_fwd();
    const auto idle = surface(two_expiries, Policy::Flat);
    for (const auto& [c, v] : idle.nodes()) EXPECT_FALSE(v.has_node());
    // s still carries the leaves placed while recording. Leaving them would tie its nodes to a
    // tape that is no longer being written.
    s.put_pillars_on_tape();
    for (const auto& [c, v] : s.nodes()) EXPECT_FALSE(v.has_node());
    auto cube_copy = cube({{"1Y", "2Y", 0.0, 0.01}}, Policy::Flat).clone_cube().value();
    // Pillars need a label as well as a node, so a size of 1 shows that the clone kept both.
    EXPECT_EQ(cube_copy->pillars().size(), 1u);
    EXPECT_FALSE(cube_copy->pillars()[0].second.get().has_node());
}

TEST(SurfacePillars, PairLabelsWithNodesUpToTheShorter) {
    // Passed by name to both surfaces below, not moved, because the second one needs the same
    // nodes.
    InterpolatedVolatilitySurface::Nodes nodes;
    nodes.emplace(std::tuple{p("1Y"), F64Key(0.0)}, Dual(0.1));
    nodes.emplace(std::tuple{p("2Y"), F64Key(0.0)}, Dual(0.2));
    const InterpolatedVolatilitySurface unlabelled(nodes, today, xyz, VolatilityType::Black, SmileType::Strike,
                                                   Policy::Flat);
    // Two nodes but no labels: the shorter list is empty, so there are no pillars, although
    // lookups do not need labels.
    EXPECT_TRUE(unlabelled.pillars().empty());
    EXPECT_TRUE(unlabelled.pillar_labels().empty());
    // Ids that were not supplied are reported as absent, which differs from an empty list.
    EXPECT_EQ(unlabelled.calibration_instrument_ids(), std::nullopt);
    const auto one_label = InterpolatedVolatilitySurface(nodes, today, xyz, VolatilityType::Black, SmileType::Strike,
                                                         Policy::Flat)
                               .with_labels({"a"});
    // One label for two nodes gives one pillar, paired with the first node in map order, the 1Y
    // one at 0.1. Fatal because the checks below index element 0.
    ASSERT_EQ(one_label.pillars().size(), 1u);
    EXPECT_EQ(one_label.pillars()[0].first, "a");
    EXPECT_EQ(one_label.pillars()[0].second.get().value(), 0.1);
}

}  // namespace
}  // namespace ravelind
