// CVA and FVA of one path from collateralised values, with the
// sensitivities of the measures' own inputs.

#include "xva/xva_aggregators.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "xva_support.hpp"

namespace ravelind {
namespace {

using namespace xva_testing;

// Computes the CVA and FVA of single paths on short date grids and compares values and input
// sensitivities with formulas written out by hand. The measure helper does the work for the value
// tests: a factory makes the aggregator with its labelled inputs, the path goes in, and a
// two-stage backward sweep collects the adjoints. The first tests fill the factories directly; the
// last two go through build_fva_factory and build_cva_factory, to check which factory the CSA
// terms lead to and what is reported when a curve is absent or overflows.
const Date v = d(2025, 1, 2);

// The adjoints are keyed by input label, such as CVA.recovery. The map stays empty when the
// measure depends on no recorded input, and at() then throws.
struct PathMeasure {
    double value;
    std::map<std::string, double> adjoints;
};

// One path's measure from plain values, and the adjoints of its inputs.
PathMeasure measure(const XvaAggregatorFactory& factory, const std::vector<Date>& grid,
                    const std::vector<double>& values, const std::vector<double>& chunk_dfs = {}) {
    // Opened first, so the discount factors and the factory's inputs are recorded as well as the
    // path.
    Recording tape;
    std::vector<Dual> dfs;
    for (double x : chunk_dfs) dfs.emplace_back(x);
    AggregatorBundle bundle = factory.create_aggregator(grid.front(), grid, dfs);
    // The mark separates the inputs made so far from the path values recorded next. The sweep
    // below therefore has two stages: from the measure back to the mark, then from the mark to the
    // start, where the labelled inputs lie.
    set_mark_fwd();
    std::vector<Dual> path;
    for (double x : values) path.emplace_back(x);
    const Dual m = bundle.aggregator->aggregate_path(path, grid);
    PathMeasure out{m.value(), {}};
    if (m.has_node() && m.backward_to_mark()) {
        propagate_mark_to_start_fwd();
        for (const auto& [label, leaf] : bundle.inputs) out.adjoints[label] = adjoint_of(leaf);
    }
    // Also needed when the sweep was skipped, so that no mark outlives this call.
    reset_mark_fwd();
    return out;
}

TEST(CvaAggregator, FlatSpreadGivesHazardSpreadOverLossGivenDefault) {
    CvaFactory factory;
    factory.credit_spread = 0.012;
    factory.recovery = 0.4;
    factory.n_paths = 4;
    factory.discount_factors = std::vector<double>{1.0, 0.97};
    const std::vector<Date> grid{v, v + 365};
    // λ = 0.012 / 0.6 = 0.02; one year of Actual365 survives with exp(-0.02).
    const double s1 = std::exp(-0.02);
    // 0.6 x 100 x 0.97 x 0.0198 / 4 is about 0.288. Dividing by n_paths makes this one path's
    // share, so that a sum over paths is the mean.
    const auto m = measure(factory, grid, {5.0, 100.0});
    EXPECT_NEAR(m.value, 0.6 * 100.0 * 0.97 * (1.0 - s1) / 4.0, 1e-15);
    // d/ds = L w V D λ' e^{-λ}, λ' = 1 / L; d/dR = -w V D (1 - S) + L w V D e^{-λ} s / L².
    EXPECT_NEAR(m.adjoints.at("CVA.credit_spread"), 100.0 * 0.97 * s1 / 4.0, 1e-12);
    // Recovery acts through the loss and through the hazard rate, in opposite directions: -1.9207
    // and +1.9016 before the division by 4, which leaves about -0.0048.
    EXPECT_NEAR(m.adjoints.at("CVA.recovery"),
                (-100.0 * 0.97 * (1.0 - s1) + 0.6 * 100.0 * 0.97 * s1 * 0.012 / 0.36) / 4.0, 1e-12);
    // Negative values count as nothing; the first date never counts.
    EXPECT_EQ(measure(factory, grid, {1e6, -100.0}).value, 0.0);
    // A single date spans no interval in which a default could fall.
    EXPECT_EQ(measure(factory, {v}, {100.0}).value, 0.0);
    factory.credit_spread = 0.0;
    EXPECT_EQ(measure(factory, grid, {0.0, 100.0}).value, 0.0);
}

TEST(CvaAggregator, ChunkDiscountFactorsReplaceThePlainOnes) {
    CvaFactory factory;
    factory.credit_spread = 0.012;
    factory.recovery = 0.4;
    factory.n_paths = 1;
    factory.discount_factors = std::vector<double>{1.0, 0.5};
    const std::vector<Date> grid{v, v + 365};
    const double plain = measure(factory, grid, {0.0, 100.0}).value;
    // The chunk's 0.25 takes the place of 0.5. Applied on top of it, the result would be a quarter
    // of plain instead of half.
    EXPECT_NEAR(measure(factory, grid, {0.0, 100.0}, {1.0, 0.25}).value, plain / 2.0, 1e-15);
    // With neither source of factors the exposure is not discounted, which is twice the result at
    // 0.5.
    factory.discount_factors.reset();
    EXPECT_NEAR(measure(factory, grid, {0.0, 100.0}).value, plain * 2.0, 1e-15);
}

TEST(CvaAggregator, CreditCurveSurvivalIsLogLinearInTime) {
    CreditCurveCvaFactory factory;
    factory.dates = {v + 365, v + 730};
    factory.values = {0.98, 0.95};
    factory.labels = {"CDS_ACME_1Y", "CDS_ACME_2Y"};
    factory.recovery = 0.4;
    factory.n_paths = 1;
    // Half way to the first pillar, between the pillars, and beyond the last.
    const std::vector<Date> grid{v, v + 182, v + 547, v + 1095};
    const double t1 = 182.0 / 365.0, t2 = 547.0 / 365.0, t3 = 1095.0 / 365.0;
    const double s1 = std::exp(std::log(0.98) * t1);
    const double s2 = std::exp(std::log(0.98) + (std::log(0.95) - std::log(0.98)) * (t2 - 1.0));
    // Beyond the last pillar the slope of the last segment goes on: at three years S = 0.95 x 0.95
    // / 0.98, about 0.921.
    const double s3 = std::exp(std::log(0.98) + (std::log(0.95) - std::log(0.98)) * (t3 - 1.0));
    // One non-zero value per path isolates one interval's default probability.
    EXPECT_NEAR(measure(factory, grid, {0, 1, 0, 0}).value, 0.6 * (1.0 - s1), 1e-15);
    EXPECT_NEAR(measure(factory, grid, {0, 0, 1, 0}).value, 0.6 * (s1 - s2), 1e-15);
    EXPECT_NEAR(measure(factory, grid, {0, 0, 0, 1}).value, 0.6 * (s2 - s3), 1e-15);
    const auto m = measure(factory, grid, {0, 1, 0, 0});
    // dS1/dP0 = t1 S1 / P0 through ln P0.
    EXPECT_NEAR(m.adjoints.at("CVA.CDS_ACME_1Y"), -0.6 * t1 * s1 / 0.98, 1e-12);
    EXPECT_EQ(m.adjoints.at("CVA.CDS_ACME_2Y"), 0.0);
    // The curve gives survival directly, so recovery moves only the loss factor here, unlike with
    // a flat spread.
    EXPECT_NEAR(m.adjoints.at("CVA.recovery"), -(1.0 - s1), 1e-12);

    // One pillar: the segment starts at time 0 with ln P = 0.
    factory.dates = {v + 365};
    factory.values = {0.98};
    factory.labels = {};
    // Three times the one-year slope, so survival is 0.98 cubed, about 0.941.
    const double beyond = std::exp(std::log(0.98) * t3);
    EXPECT_NEAR(measure(factory, {v, v + 1095}, {0, 1}).value, 0.6 * (1.0 - beyond), 1e-15);
    // No pillar: survival 1.
    factory.dates.clear();
    factory.values.clear();
    EXPECT_EQ(measure(factory, {v, v + 1095}, {0, 1}).value, 0.0);
}

TEST(FvaAggregator, SignedValuesTimesSpreadAccrualAndDiscount) {
    FvaFactory factory;
    factory.funding_spread = 0.01;
    factory.n_paths = 2;
    factory.discount_factors = std::vector<double>{1.0, 0.99, 0.98};
    const std::vector<Date> grid{v, v + 90, v + 181};
    const double tau0 = 90.0 / 365.0, tau1 = 91.0 / 365.0;
    // Each interval is weighted by the value at its end date, so the 7.0 on the first date drops
    // out. The rest is 0.2441 - 0.1222, halved to about 0.061.
    const auto m = measure(factory, grid, {7.0, 100.0, -50.0});
    const double expected = (100.0 * 0.01 * tau0 * 0.99 - 50.0 * 0.01 * tau1 * 0.98) / 2.0;
    EXPECT_NEAR(m.value, expected, 1e-15);
    EXPECT_NEAR(m.adjoints.at("FVA.funding_spread"), expected / 0.01, 1e-12);
    EXPECT_EQ(measure(factory, {v}, {100.0}).value, 0.0);
}

// Times count from the first date, so its factor is exactly 1. Labels are passed on as given,
// which lets a test supply fewer labels than dates.
CurveSnapshot flat_curve(const std::vector<Date>& dates, double rate, std::vector<std::string> labels = {}) {
    CurveSnapshot snapshot;
    snapshot.dates = dates;
    for (const Date& date : dates) snapshot.discount_factors.push_back(std::exp(-rate * ((date - dates[0]) / 365.0)));
    snapshot.pillar_labels = std::move(labels);
    return snapshot;
}

TEST(FvaFactoryChoice, FundingCurveSpreadsOverTheBaseCurve) {
    const std::vector<Date> nodes{v, v + 365, v + 730};
    IndexMap<CurveSnapshot> curves;
    curves.emplace(MarketIndex::Kind::SOFR, flat_curve(nodes, 0.03));
    curves.emplace(MarketIndex::Kind::ESTR, flat_curve(nodes, 0.045, {"only-one"}));
    const auto base = curves.at(MarketIndex::Kind::SOFR).build_plain_curve().value();
    const std::vector<Date> grid{v, v + 365, v + 730};
    const std::vector<double> base_dfs = grid_discount_factors(base, grid).value();
    CsaTerms csa{.recovery = 0.4, .funding_index = MarketIndex::Kind::ESTR};
    auto built = build_fva_factory("A", csa, base, base_dfs, grid, curves, v, 1);
    ASSERT_TRUE(built) << built.error().to_string();
    const auto* factory = dynamic_cast<const FundingCurveFvaFactory*>(built->get());
    ASSERT_NE(factory, nullptr);
    // The node on the evaluation date adds no spread; each interval's is 1.5%.
    EXPECT_EQ(factory->dates, (std::vector<Date>{v + 365, v + 730}));
    ASSERT_EQ(factory->spreads.size(), 2u);
    EXPECT_NEAR(factory->spreads[0], 0.015, 1e-14);
    EXPECT_NEAR(factory->spreads[1], 0.015, 1e-14);
    // One label for two spreads: labels made of the index and the dates.
    EXPECT_EQ(factory->labels, (std::vector<std::string>{"ESTR.2026-01-02", "ESTR.2027-01-02"}));

    // A spread curve adds its zero rate at each grid date.
    const auto spread_curve = ZeroRateTermStructure<double>::make(
        v, {v + 365, v + 730}, {0.002, 0.004}, {DayCounter::Actual365, Compounding::Continuous, Frequency::Annual},
        Interpolator::Linear, true);
    ASSERT_TRUE(spread_curve);
    csa.funding_spread_curve = *spread_curve;
    auto both = build_fva_factory("A", csa, base, base_dfs, grid, curves, v, 1).value();
    const auto m = measure(*both, grid, {0.0, 100.0, 0.0}, base_dfs);
    EXPECT_NEAR(m.value, 100.0 * (0.015 + 0.002) * 1.0 * base_dfs[1], 1e-13);
    // The two spreads are added on the same date, so each has the same sensitivity, but under a
    // label of its own.
    EXPECT_NEAR(m.adjoints.at("FVA.ESTR.2026-01-02"), 100.0 * base_dfs[1], 1e-12);
    EXPECT_NEAR(m.adjoints.at("FVA.funding_spread.2026-01-02"), 100.0 * base_dfs[1], 1e-12);

    // The spread curve alone.
    csa.funding_index.reset();
    // Uses 0.004, the zero rate at the grid date, and not the forward rate of 0.006 between the
    // two pillars.
    auto alone = build_fva_factory("A", csa, base, base_dfs, grid, curves, v, 1).value();
    EXPECT_NEAR(measure(*alone, grid, {0.0, 0.0, 100.0}, base_dfs).value, 100.0 * 0.004 * 1.0 * base_dfs[2], 1e-13);
}

TEST(FactoryChoice, ErrorsNameTheNettingSetAndTheCurve) {
    const std::vector<Date> grid{v, v + 365};
    IndexMap<CurveSnapshot> curves;
    curves.emplace(MarketIndex::Kind::SOFR, flat_curve(grid, 0.03));
    const auto base = curves.at(MarketIndex::Kind::SOFR).build_plain_curve().value();
    const CsaTerms credit{.recovery = 0.4, .credit_index = MarketIndex::credit("ACME")};
    EXPECT_EQ(build_cva_factory("client", credit, {1, 1}, {}, 1).error(),
              RVError::not_found("Netting set 'client' references credit curve CREDIT:ACME, but it was not "
                                 "bootstrapped in the pricing context"));
    const CsaTerms funding{.recovery = 0.4, .funding_index = MarketIndex::Kind::ESTR};
    EXPECT_EQ(build_fva_factory("client", funding, base, {1, 1}, grid, curves, v, 1).error(),
              RVError::not_found("Netting set 'client' references funding curve ESTR, but it was not bootstrapped "
                                 "in the pricing context"));
    // Finite on its pillars; extrapolated two years on, the rate overflows.
    CsaTerms spread{.recovery = 0.4};
    spread.funding_spread_curve = ZeroRateTermStructure<double>::make(
                                      v, {v + 365, v + 730}, {0.01, 1e308},
                                      {DayCounter::Actual365, Compounding::Continuous, Frequency::Annual},
                                      Interpolator::Linear, true)
                                      .value();
    // The line through the pillars reaches 2e308 at three years, above the largest double of about
    // 1.8e308, so the second grid date is the one named.
    const std::vector<Date> long_grid{v + 365, v + 1095};
    const auto overflow = build_fva_factory("client", spread, base, {1, 1}, long_grid, curves, v, 1);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().to_string(), "Invalid value error: Non-finite funding spread at 2028-01-02");
}

}  // namespace
}  // namespace ravelind
