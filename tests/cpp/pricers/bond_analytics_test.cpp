/*
 * Checks the yield arithmetic for fixed-income flows against closed formulas written out in the
 * test itself. by_rule selects the expected discount factor and its slope for a compounding
 * convention, and the tests compare these, weighted by the flow amounts, with
 * yield_price_and_derivative, modified_duration and solve_yield. The flows are placed around one
 * compounding period, because that is where the two mixed conventions change rule. One test
 * compares results to the last bit, so the order of operations in the formulas matters.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pricers/fixedincome/bond_analytics.hpp"
#include "time/frequency.hpp"

namespace ravelind {
namespace {

// Under Thirty360 a whole number of months from the 15th is an exact multiple
// of 1/12 years, so a flow can sit exactly 1/f years away.
const Date settlement = Date::from_ymd(2025, 1, 15);
Date months_later(int months) { return settlement.advance(months, TimeUnit::Months).value(); }

struct Discounting {
    double factor;
    double derivative;
};

// The yield conventions written out: D(y) and dD/dy for one flow τ years away.
Discounting simple(double y, double tau) {
    // With D = 1/k and dk/dy = τ the slope is −τ/k²: for y = 0.04 and τ = 0.5, k is 1.02 and the
    // slope −0.5/1.0404. A bitwise test below uses both results, so an algebraically equal rewrite
    // could round differently and fail it.
    const double k = 1.0 + y * tau;
    return {1.0 / k, -tau / (k * k)};
}
Discounting compounded(double y, double tau, double f) {
    // The chain rule brings down −fτ and a factor 1/f, so f cancels: −τ stays in front and the
    // exponent drops by one.
    return {std::pow(1.0 + y / f, -f * tau), -tau * std::pow(1.0 + y / f, -f * tau - 1.0)};
}
Discounting continuous(double y, double tau) { return {std::exp(-y * tau), -tau * std::exp(-y * tau)}; }

Discounting by_rule(Compounding c, double y, double tau, double f) {
    switch (c) {
        case Compounding::Simple: return simple(y, tau);
        case Compounding::Compounded: return compounded(y, tau, f);
        case Compounding::Continuous: return continuous(y, tau);
        // At τ = 1/f both mixed rules keep the first convention in their name, through <= here and
        // > in the next case. With f = 2, a flow 0.5 years away still counts as short and one a
        // year away as long.
        case Compounding::SimpleThenCompounded: return tau <= 1.0 / f ? simple(y, tau) : compounded(y, tau, f);
        case Compounding::CompoundedThenSimple: return tau > 1.0 / f ? simple(y, tau) : compounded(y, tau, f);
    }
    // Reached just for a value outside the enumerators, and then both fields are zero.
    return {};
}

const Compounding rules[] = {Compounding::Simple, Compounding::Compounded, Compounding::Continuous,
                             Compounding::SimpleThenCompounded, Compounding::CompoundedThenSimple};
const Frequency frequencies[] = {Frequency::Annual, Frequency::Semiannual, Frequency::Quarterly};

// Flows half a period, one period and two periods away.
std::vector<int> months_around_one_period(Frequency frequency) {
    // Integer division: annual gives 6, 12 and 24 months, semiannual 3, 6 and 12. For quarterly 3
    // / 2 is 1, so the first flow is a third of a period away, still on the short side of the
    // switch.
    const int period = 12 / periods_per_year(frequency);
    return {period / 2, period, 2 * period};
}

TEST(YieldPrice, EachRuleBelowAtAndAboveOnePeriod) {
    const double y = 0.047;
    for (const Compounding c : rules)
        for (const Frequency frequency : frequencies)
            for (const int months : months_around_one_period(frequency)) {
                const RateDefinition definition{DayCounter::Thirty360, c, frequency};
                const double f = periods_per_year(frequency);
                const double tau = months / 12.0;
                const double amount = 37.5;
                const Discounting expected = by_rule(c, y, tau, f);
                const auto [price, derivative] =
                    yield_price_and_derivative({{months_later(months), amount}}, settlement, definition, y).value();
                SCOPED_TRACE(::testing::Message() << "compounding " << static_cast<int>(c) << ", f " << f << ", "
                                                << months << " months");
                EXPECT_NEAR(price, amount * expected.factor, 1e-13 * amount);
                EXPECT_NEAR(derivative, amount * expected.derivative, 1e-13 * amount);
            }
}

// At exactly 1/f years the simple and the compounded factor agree but for
// rounding, so only the last bits show which rule ran; the yield is one at
// which the two rules round apart for every f here.
TEST(YieldPrice, ExactlyOnePeriodAwayTheThenRulesPickTheirShortRule) {
    const double y = 0.042;
    const auto bits = [](Discounting d) {
        return std::pair{std::bit_cast<std::uint64_t>(d.factor), std::bit_cast<std::uint64_t>(d.derivative)};
    };
    for (const Frequency frequency : frequencies) {
        const double f = periods_per_year(frequency);
        const int months = 12 / periods_per_year(frequency);
        const double tau = months / 12.0;
        // Equality must be exact, since a τ one bit above 1/f would take the long branch. The
        // three values are 1, 0.5 and 0.25, which a double holds without rounding.
        ASSERT_EQ(tau, 1.0 / f);
        const Discounting short_simple = simple(y, tau);
        const Discounting short_compounded = compounded(y, tau, f);
        ASSERT_NE(bits(short_simple), bits(short_compounded)) << "the case cannot tell the rules apart";
        // A unit amount leaves the bits of the factor and the slope unscaled.
        const std::vector<ResolvedCashflow<double>> one{{months_later(months), 1.0}};
        const auto at = [&](Compounding c) {
            const auto [price, derivative] =
                yield_price_and_derivative(one, settlement, {DayCounter::Thirty360, c, frequency}, y).value();
            return bits({price, derivative});
        };
        SCOPED_TRACE(::testing::Message() << "f " << f);
        EXPECT_EQ(at(Compounding::SimpleThenCompounded), bits(short_simple));
        // The reference here is the engine's own Compounded result, so the library's power formula
        // need not round exactly as compounded() does.
        EXPECT_EQ(at(Compounding::CompoundedThenSimple), at(Compounding::Compounded));
        EXPECT_EQ(at(Compounding::Simple), bits(short_simple));
    }
}

TEST(YieldPrice, ModifiedDurationIsMinusTheSlopeOverThePrice) {
    const double y = 0.052;
    for (const Compounding c : rules)
        for (const Frequency frequency : frequencies) {
            const RateDefinition definition{DayCounter::Thirty360, c, frequency};
            const double f = periods_per_year(frequency);
            std::vector<ResolvedCashflow<double>> flows;
            double price = 0.0, slope = 0.0;
            const std::vector<int> months = months_around_one_period(frequency);
            for (std::size_t i = 0; i < months.size(); ++i) {
                // The last flow also repays the principal of 100, which gives the price a
                // bond-like weight at the far end.
                const double amount = i + 1 == months.size() ? 102.5 : 2.5;
                flows.push_back({months_later(months[i]), amount});
                const Discounting d = by_rule(c, y, months[i] / 12.0, f);
                price += amount * d.factor;
                slope += amount * d.derivative;
            }
            SCOPED_TRACE(::testing::Message() << "compounding " << static_cast<int>(c) << ", f " << f);
            EXPECT_NEAR(modified_duration(flows, settlement, definition, y).value(), -slope / price, 1e-13);
            // The yield that reproduces the price is the one it came from.
            EXPECT_NEAR(solve_yield(flows, settlement, definition, price).value(), y, 1e-10);
        }
}

}  // namespace
}  // namespace ravelind
