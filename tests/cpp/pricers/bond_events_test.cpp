// The callable bond's event grid and the Hull-White lattice's transitions,
// on hand-made flows and variances.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "pricers/fixedincome/bond_events.hpp"
#include "pricers/fixedincome/tree_based_bond_pricer.hpp"

namespace ravelind {
namespace {

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }
// The valuation date is a 15th, so month offsets under Thirty360 stay whole twelfths of a year.
const Date V = d(2025, 1, 15);

// Under Thirty360 from V, a date k months on the 15th is k/12 years away.
Date months(int k) { return V.advance(k, TimeUnit::Months).value(); }

// Builds the leg from which the grid learns how much principal is still to be redeemed. The
// amounts paid on the grid come separately, from the resolved flows, so a test can make the two
// disagree. The disbursement a year before V is a past flow that must not count as a redemption.
Leg<Dual> leg_redeeming(const std::vector<std::pair<Date, double>>& redemptions) {
    Leg<Dual> leg(AssetClass::FixedIncome, std::nullopt, Currency::USD);
    leg.cashflows.emplace_back(Disbursement{100.0, d(2024, 1, 15)});
    for (const auto& [date, amount] : redemptions) leg.cashflows.emplace_back(Redemption{amount, date});
    return leg;
}

std::vector<ResolvedCashflow<double>> flows(const std::vector<std::pair<Date, double>>& given) {
    std::vector<ResolvedCashflow<double>> out;
    for (const auto& [date, amount] : given) out.push_back({date, amount});
    return out;
}

// At 12 steps a year, and with a horizon of a whole number of months, grid index k is exactly k
// months after V. The expected indices below rely on this.
TimeGridConfiguration grid_of(std::uint64_t steps_per_year, std::uint64_t max_steps = 2048) {
    return {steps_per_year, max_steps, DayCounter::Thirty360};
}

Result<BondEventGrid<double>> grid(const Leg<Dual>& leg, const std::vector<CallScheduleEntry>& calls,
                                   const std::vector<ResolvedCashflow<double>>& cashflows,
                                   const TimeGridConfiguration& time_grid, double base = 100.0) {
    return bond_event_grid(leg, calls, cashflows, V, time_grid, base, "too many steps");
}

// One entry for each grid index from 0 to n, both ends included, hence n + 1.
std::vector<std::optional<double>> no_calls(std::size_t n) { return std::vector<std::optional<double>>(n + 1); }

TEST(BondEventGrid, StepCountRoundsUpTheHorizonWithinTheLimits) {
    // 828 days of Thirty360: 2.3 years.
    const Date end = d(2027, 5, 3);
    const auto leg = leg_redeeming({{end, 100.0}});
    const auto cashflows = flows({{end, 100.0}});
    struct Case {
        std::uint64_t per_year, max_steps, steps;
    };
    // The 2.3 years give 27.6 steps at 12 a year, rounded up to 28. A limit of 20 caps that count
    // instead of raising an error, and one step a year gives 3.
    for (const Case c : {Case{12, 2048, 28}, Case{12, 20, 20}, Case{1, 2048, 3}}) {
        SCOPED_TRACE(c.steps);
        const auto g = grid(leg, {}, cashflows, grid_of(c.per_year, c.max_steps)).value();
        EXPECT_EQ(g.steps, c.steps);
        EXPECT_NEAR(g.horizon, 2.3, 1e-15);
        EXPECT_EQ(g.amounts.size(), c.steps + 1);
        EXPECT_EQ(g.amounts.back(), 100.0);
    }
    // An exact product is not rounded up.
    const auto two_years = grid(leg_redeeming({{months(24), 100.0}}), {}, flows({{months(24), 100.0}}), grid_of(12));
    EXPECT_EQ(two_years->steps, 24u);
    // A horizon below one step still has one.
    EXPECT_EQ(grid(leg, {}, flows({{months(1), 1.0}}), grid_of(1))->steps, 1u);
}

TEST(BondEventGrid, PaymentsGoToTheirNearestIndexNeverZero) {
    const auto leg = leg_redeeming({{months(12), 100.0}});
    // A payment on the valuation date counts at index 1; two within half a
    // step share one; the final coupon and redemption meet at N.
    const auto g = grid(leg, {}, flows({{V, 1.0}, {d(2025, 3, 14), 2.0}, {d(2025, 3, 16), 3.0}, {months(12), 4.0},
                                        {months(12), 100.0}}),
                        grid_of(12))
                       .value();
    std::vector<double> expected(13, 0.0);
    expected[1] = 1.0;
    expected[2] = 5.0;
    expected[12] = 104.0;
    EXPECT_EQ(g.amounts, expected);
    EXPECT_EQ(g.call_prices, no_calls(12));
}

// A call price quoted per 100 is scaled by the principal left after the call's index. At month 7
// the remaining 80 called at 102 costs 102 × 80 / 100 = 81.6. The cases also pin down how windows
// are cut at the valuation date and how overlapping entries combine.
TEST(BondEventGrid, CallsPriceThePrincipalStillToBeRedeemed) {
    // 20 of 100 redeemed after 6 months, 80 at maturity.
    const auto leg = leg_redeeming({{months(6), 20.0}, {months(12), 80.0}});
    const auto cashflows = flows({{months(6), 22.0}, {months(12), 82.0}});
    struct Case {
        const char* name;
        // An entry holds a start date, an optional end date and a price; without an end it covers
        // a single date.
        std::vector<CallScheduleEntry> calls;
        std::vector<std::pair<std::size_t, double>> prices;
    };
    const Case cases[] = {
        {"on the valuation date", {{V, std::nullopt, 99.0}}, {{0, 99.0}}},
        {"a single date", {{months(3), std::nullopt, 100.0}}, {{3, 100.0}}},
        {"after the first redemption, at 102", {{months(7), std::nullopt, 102.0}}, {{7, 81.6}}},
        // Redeemed at index 6 itself: a call there prices what remains after it.
        {"on the redemption date", {{months(6), std::nullopt, 100.0}}, {{6, 80.0}}},
        {"a window", {{months(5), months(7), 100.0}}, {{5, 100.0}, {6, 80.0}, {7, 80.0}}},
        {"ended before the valuation date", {{d(2024, 6, 1), d(2024, 12, 1), 100.0}}, {}},
        {"started before the valuation date", {{d(2024, 6, 1), months(1), 101.0}}, {{0, 101.0}, {1, 101.0}}},
        {"two entries on one index keep the lower price",
         {{months(2), months(4), 101.0}, {months(4), std::nullopt, 100.5}},
         {{2, 101.0}, {3, 101.0}, {4, 100.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = grid(leg, c.calls, cashflows, grid_of(12));
        ASSERT_TRUE(g.has_value()) << g.error().to_string();
        auto expected = no_calls(12);
        for (const auto& [k, price] : c.prices) expected[k] = price;
        ASSERT_EQ(g->call_prices.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            SCOPED_TRACE(k);
            // Presence is compared before the value, so a price at an index the case does not list
            // fails as well as a missing one.
            EXPECT_EQ(g->call_prices[k].has_value(), expected[k].has_value());
            if (expected[k] && g->call_prices[k]) {
                EXPECT_NEAR(*g->call_prices[k], *expected[k], 1e-13);
            }
        }
    }
    // The window covering the whole life prices every index but N.
    const auto whole = grid(leg, {{V, months(12), 100.0}}, cashflows, grid_of(12)).value();
    for (std::size_t k = 0; k < 12; ++k) EXPECT_TRUE(whole.call_prices[k]) << k;
    // Index N is left out because nothing is redeemed after it: the window's end is drawn back to
    // N − 1, here 11.
    EXPECT_FALSE(whole.call_prices[12]);
}

// With N = 1 the last index open to calls is 0, the valuation date itself. A call three months
// ahead must not be pulled back there, as that would make it exercisable at once, so it is
// dropped. A window already open at V does price index 0.
TEST(BondEventGrid, OneStepCarriesOnlyACallAtTheValuationDate) {
    const auto leg = leg_redeeming({{months(6), 100.0}});
    const auto cashflows = flows({{months(6), 102.0}});
    EXPECT_EQ(grid(leg, {{months(3), std::nullopt, 100.0}}, cashflows, grid_of(1))->call_prices, no_calls(1));
    const auto window = grid(leg, {{d(2024, 12, 1), months(3), 100.0}}, cashflows, grid_of(1)).value();
    EXPECT_EQ(window.call_prices, (std::vector<std::optional<double>>{100.0, std::nullopt}));
}

TEST(BondEventGrid, Errors) {
    const auto leg = leg_redeeming({{months(6), 100.0}});
    EXPECT_EQ(grid(leg, {}, {}, grid_of(12)).error(), RVError::invalid_value("Bond has no remaining cashflows"));
    // A last flow on V itself leaves a horizon of zero, which cannot be divided into steps.
    EXPECT_EQ(grid(leg, {}, flows({{V, 1.0}}), grid_of(12)).error(),
              RVError::invalid_value("Callable bond maturity must follow settlement"));
    // A call after the last redemption, and a window index past every redemption.
    const auto cashflows = flows({{months(6), 101.0}, {months(9), 1.0}});
    EXPECT_EQ(grid(leg, {{months(7), std::nullopt, 100.0}}, cashflows, grid_of(12)).error(),
              RVError::invalid_value("No principal remains at bond exercise step 7"));
    // Index 5 still has 100 to redeem; the error names the first index of the window that has
    // none.
    EXPECT_EQ(grid(leg, {{months(5), months(8), 100.0}}, cashflows, grid_of(12)).error(),
              RVError::invalid_value("No principal remains at bond exercise step 6"));
    // A call on the last payment date lands on N − 1, never on N, where
    // nothing is redeemed later.
    EXPECT_EQ(grid(leg, {{months(9), std::nullopt, 100.0}}, cashflows, grid_of(12)).error(),
              RVError::invalid_value("No principal remains at bond exercise step 8"));
    // The engine's refusal of a step count beyond u32 comes before anything is allocated.
    const std::uint64_t huge = std::uint64_t{1} << 40;
    EXPECT_EQ(grid(leg, {}, cashflows, grid_of(huge, huge)).error(), RVError::invalid_value("too many steps"));
    EXPECT_EQ(grid(leg, {}, cashflows, grid_of(std::numeric_limits<std::uint64_t>::max(),
                                                std::numeric_limits<std::uint64_t>::max()))
                  .error(),
              RVError::invalid_value("too many steps"));
}

// The nodes of step i with their transitions, in increasing node order.
std::vector<std::pair<std::int32_t, Transition>> nodes_of(const HullWhiteLattice& lattice, std::size_t i) {
    std::vector<std::pair<std::int32_t, Transition>> out;
    for (std::size_t p = lattice.begin[i]; p < lattice.begin[i + 1]; ++p)
        out.emplace_back(lattice.lowest[i] + static_cast<std::int32_t>(p - lattice.begin[i]), lattice.transitions[p]);
    return out;
}

// The three target nodes in branch order: down, middle, up.
std::array<std::int32_t, 3> targets(const HullWhiteLattice& lattice, const Transition& t) {
    return {lattice.target(t, 0), lattice.target(t, 1), lattice.target(t, 2)};
}

// The spacing is √(3v) for a step variance v. Without mean reversion a node's mean is the node
// itself, so the outer probability p must satisfy 2p · 3v = v, which gives 1/6 on each side and
// leaves 2/3 in the middle. The tree grows by one node a side per step.
TEST(HullWhiteLatticeTransitions, ConstantSigmaWithoutMeanReversionBranchesOneSixthTwoThirds) {
    const std::vector<double> variances(4, 1e-4);
    const auto lattice = lattice_transitions(variances, 0.0, 0.25).value();
    ASSERT_EQ(lattice.steps(), 4u);
    ASSERT_EQ(lattice.spacings.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lattice.width(i), 2 * i + 1);
        EXPECT_EQ(lattice.lowest[i], -static_cast<std::int32_t>(i));
        EXPECT_NEAR(lattice.spacings[i], std::sqrt(3e-4), 1e-18);
        for (const auto& [k, t] : nodes_of(lattice, i)) {
            EXPECT_TRUE(t.reachable);
            EXPECT_EQ(targets(lattice, t), (std::array<std::int32_t, 3>{k - 1, k, k + 1}));
            EXPECT_NEAR(t.probabilities[0], 1.0 / 6.0, 1e-15);
            EXPECT_NEAR(t.probabilities[1], 2.0 / 3.0, 1e-15);
            EXPECT_NEAR(t.probabilities[2], 1.0 / 6.0, 1e-15);
        }
    }
    EXPECT_EQ(lattice.width(4), 9u) << "the last step holds the targets of step 3";
}

TEST(HullWhiteLatticeTransitions, BranchesMatchTheConditionalMeanAndVariance) {
    // The variances both rise and fall, so the spacing changes from step to step and target
    // numbers no longer follow from k alone.
    const std::vector<double> variances{4e-4, 1e-4, 9e-4, 2.5e-5};
    const double alpha = 0.8, dt = 0.5;
    const auto lattice = lattice_transitions(variances, alpha, dt).value();
    const double decay = std::exp(-alpha * dt);
    for (std::size_t i = 0; i < variances.size(); ++i)
        for (const auto& [k, t] : nodes_of(lattice, i)) {
            SCOPED_TRACE(testing::Message() << i << " " << k);
            ASSERT_TRUE(t.reachable);
            double mean = 0.0, second = 0.0, total = 0.0;
            for (std::size_t b = 0; b < 3; ++b) {
                // A target's position uses the spacing of the next step, while the mean m below
                // starts from the spacing of the current one. Swapping the two would go unnoticed
                // under constant variances.
                const double x = lattice.target(t, b) * lattice.spacings[i + 1];
                mean += t.probabilities[b] * x;
                second += t.probabilities[b] * x * x;
                total += t.probabilities[b];
                EXPECT_GE(t.probabilities[b], 0.0);
            }
            const double m = decay * k * lattice.spacings[i];
            EXPECT_NEAR(total, 1.0, 1e-15);
            EXPECT_NEAR(mean, m, 1e-15);
            // The three probabilities are fixed by three conditions: they sum to one, and they
            // match the mean and this variance.
            EXPECT_NEAR(second - mean * mean, variances[i], 1e-15);
        }
    // The sharp fall of the last variance widens that step by more than one node a side.
    const auto last = nodes_of(lattice, 3).back();
    EXPECT_GT(lattice.target(last.second, 2), last.first + 1);
}

// A sigma falling tenfold makes the spacing after step 2 ten times smaller:
// the nodes of step 2 move to nodes ten apart, and those between are reached by none.
TEST(HullWhiteLatticeTransitions, ASharpFallLeavesNodesThatNothingReaches) {
    const auto lattice = lattice_transitions(std::vector<double>{1e-4, 1e-4, 1e-6, 1e-6}, 0.0, 1.0).value();
    ASSERT_EQ(lattice.width(2), 5u);
    const auto step = nodes_of(lattice, 3);
    // The top node 2 of step 2 maps to node 20, and its up branch to 21.
    ASSERT_EQ(step.size(), 43u) << "from node -21 to node 21";
    EXPECT_EQ(step.front().first, -21);
    std::size_t reached_count = 0;
    for (const auto& [k, t] : step) {
        SCOPED_TRACE(k);
        // Nodes -2 … 2 of step 2 move to the neighbours of -20, -10, 0, 10 and 20.
        const bool reached = std::abs(k) % 10 <= 1 || std::abs(k) % 10 == 9;
        EXPECT_EQ(t.reachable, reached);
        if (!reached) {
            // An unreached node still occupies its slot, with zero probabilities, so that node
            // numbers keep matching array offsets.
            EXPECT_EQ(t.probabilities, (std::array<double, 3>{}));
        }
        reached_count += reached ? 1 : 0;
    }
    EXPECT_EQ(reached_count, 15u);
}

TEST(HullWhiteLatticeTransitions, OneStepAndTheDeterministicLattice) {
    const auto one = lattice_transitions(std::vector<double>{1e-4}, 0.05, 1.0).value();
    ASSERT_EQ(one.width(0), 1u);
    EXPECT_EQ(targets(one, one.transitions[0]), (std::array<std::int32_t, 3>{-1, 0, 1}));
    EXPECT_EQ(one.width(1), 3u);

    // A variance of 1e-17 counts as zero here, so the lattice collapses to a single node per step.
    // The middle branch then carries probability one, and no spacing of zero is ever divided by.
    const auto none = lattice_transitions(std::vector<double>{0.0, 1e-17, 0.0}, 0.05, 1.0).value();
    EXPECT_EQ(none.spacings, std::vector<double>(4, 0.0));
    for (std::size_t i = 0; i < 3; ++i) {
        const auto step = nodes_of(none, i);
        ASSERT_EQ(step.size(), 1u);
        EXPECT_EQ(step[0].first, 0);
        EXPECT_EQ(targets(none, step[0].second), (std::array<std::int32_t, 3>{0, 0, 0}));
        EXPECT_EQ(step[0].second.probabilities, (std::array<double, 3>{0.0, 1.0, 0.0}));
    }
}

TEST(HullWhiteLatticeTransitions, Errors) {
    // A lattice is either deterministic throughout or stochastic throughout; a zero variance
    // between positive ones is refused.
    EXPECT_EQ(lattice_transitions(std::vector<double>{1e-4, 0.0, 1e-4}, 0.05, 1.0).error(),
              RVError::invalid_value("Hull-White tree requires positive variance on each stochastic interval"));
    // A fall of the variance by 10^20 puts the conditional mean of node 1
    // beyond every 32-bit node index.
    EXPECT_EQ(lattice_transitions(std::vector<double>{1e4, 3e-16}, 0.05, 1.0).error(),
              RVError::invalid_value("Hull-White lattice node index exceeds i32"));
}

}  // namespace
}  // namespace ravelind
