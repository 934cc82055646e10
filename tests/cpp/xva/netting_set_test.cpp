// Netting sets, their latest payment and their collateral discount requests;
// exposure profiles of a value cube.

#include "xva/netting_set.hpp"

#include <gtest/gtest.h>

#include "xva/npv_cube.hpp"

namespace ravelind {
namespace {

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// Only the payment date matters to the tests here; the trade name and the unit notional are
// fillers.
ContingentClaim paid_on(Date date) {
    ContingentClaim claim;
    claim.trade_id = "T";
    claim.payment_date = date;
    claim.notional = 1.0;
    return claim;
}

// The same terms must reach two places: the stored CSA and the discount policy built from it.
TEST(NettingSet, WithCsaTermsDiscountsOnTheCollateralCurve) {
    const CsaTerms csa{.collateral_index = MarketIndex::Kind::ESTR, .collateral_currency = Currency::EUR};
    const NettingSet set = NettingSet::with_csa_terms({}, csa);
    EXPECT_TRUE(set.claims.empty());
    ASSERT_TRUE(set.csa);
    EXPECT_EQ(set.csa->collateral_index, MarketIndex(MarketIndex::Kind::ESTR));
    // The cast gives null both for a missing policy and for one of another type, so the assertion
    // below covers the two cases.
    const auto* policy = dynamic_cast<const SingleCurveCSADiscountPolicy*>(set.discount_policy.get());
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->collateral_index(), MarketIndex(MarketIndex::Kind::ESTR));
    EXPECT_EQ(policy->collateral_currency(), Currency::EUR);
}

TEST(NettingSet, LatestPaymentDateOverEverySet) {
    NettingSets sets;
    sets.emplace("A", NettingSet::with_csa_terms({}, {}));
    // A set without claims contributes no date, so the answer is empty rather than some default
    // date.
    EXPECT_EQ(latest_payment_date(sets), std::nullopt);
    // The latest date is the second claim of the middle set, so taking just the first claim or
    // just the last set would fail.
    sets.emplace("B", NettingSet::with_csa_terms({paid_on(d(2026, 1, 5)), paid_on(d(2030, 3, 1))}, {}));
    sets.emplace("C", NettingSet::with_csa_terms({paid_on(d(2028, 1, 5))}, {}));
    EXPECT_EQ(latest_payment_date(sets), d(2030, 3, 1));
}

TEST(NettingSet, OneCollateralDiscountRequestPerLaterGridDate) {
    const CsaTerms csa{.collateral_index = MarketIndex::Kind::SOFR};
    // Two requests are already present, so the returned positions must count from the start of the
    // shared list: 2 and 3, not 0 and 1.
    std::vector<SimulationRequest> requests(2);
    const std::vector<Date> one{d(2025, 1, 2)};
    // A grid of one date has no later date, so nothing is appended.
    EXPECT_TRUE(append_collateral_discount_requests(csa, one, requests).empty());
    EXPECT_EQ(requests.size(), 2u);
    const std::vector<Date> grid{d(2025, 1, 2), d(2025, 4, 2), d(2025, 7, 2)};
    EXPECT_EQ(append_collateral_discount_requests(csa, grid, requests), (std::vector<std::size_t>{2, 3}));
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t k = 0; k < 2; ++k) {
        const SimulationRequest& r = requests[2 + k];
        // Request k looks to grid date k + 1, the end of the period that starts at date k. The
        // first grid date gets no request of its own.
        EXPECT_EQ(r.discount, (DiscountRequest{MarketIndex::Kind::SOFR, grid[k + 1]}));
        EXPECT_EQ(r.horizon_date, grid[k + 1]);
        EXPECT_FALSE(r.fx || r.forward || r.spot || r.path_dependent);
    }
}

TEST(NpvCube, ProfilesAreMeansOfThePartsOfEachDate) {
    const std::vector<Date> dates{d(2025, 1, 2), d(2025, 4, 2)};
    // Without paths there is nothing to average, yet each profile still has one zero per date.
    NpvCube empty{"A", dates, {}};
    const auto zero = empty.exposure_profiles();
    EXPECT_EQ(zero.epe, (std::vector<double>{0, 0}));
    EXPECT_EQ(zero.ene, (std::vector<double>{0, 0}));
    EXPECT_EQ(zero.ee, (std::vector<double>{0, 0}));

    // Rows are paths and columns are dates. On the first date 10 and -4 give a mean of 3, a
    // positive part of (10 + 0) / 2 = 5 and a negative part of (0 - 4) / 2 = -2. Both parts divide
    // by all paths, so they add up to the mean.
    const NpvCube cube{"A", dates, {{10.0, 2.0}, {-4.0, 6.0}}};
    EXPECT_EQ(cube.ee(), (std::vector<double>{3.0, 4.0}));
    EXPECT_EQ(cube.epe(), (std::vector<double>{5.0, 4.0}));
    EXPECT_EQ(cube.ene(), (std::vector<double>{-2.0, 0.0}));
}

}  // namespace
}  // namespace ravelind
