// Contingent claims against the simulated market: their requests, their
// values from one response, and the views of the exposure simulation.

#include "xva/claim_valuation.hpp"

#include <gtest/gtest.h>

#include "xva_support.hpp"

namespace ravelind {
namespace {

using namespace xva_testing;
using Kind = MarketIndex::Kind;

// The accrual period spans 90 days, so a coupon's Actual360 accrual is exactly 0.25 and an
// Actual365 one is 90/365. The payment date differs from both period ends, which makes a fallback
// to it visible in a request.
const Date start = d(2025, 4, 1);
const Date end = d(2025, 6, 30);  // 90 days
const Date pay = d(2025, 7, 2);

// Builds a USD claim on TermSOFR3m that fixes at the start of its accrual. The index and dates are
// set whatever the strategy, so a test that needs a claim without them resets them afterwards.
ContingentClaim coupon(ClaimEvaluationStrategy strategy, double notional = 1e6, Side side = Side::LongReceive) {
    MakeContingentClaim m;
    m.trade_id = "SWP";
    m.leg_id = 1;
    m.side = side;
    m.payment_date = pay;
    m.currency = Currency::USD;
    m.notional = notional;
    m.evaluation_strategy = std::move(strategy);
    m.market_index = MarketIndex(Kind::TermSOFR3m);
    m.fixing_date = start;
    m.accrual_start = start;
    m.accrual_end = end;
    return std::move(m).build().value();
}

// The parameters run discount factor, FX, forward, while the braces below fill the struct in its
// own order, with the forward before FX. All are optionals of one type, so a swapped pair would
// still compile.
SimulationResponse response(std::optional<double> df, std::optional<double> fx, std::optional<double> forward,
                            std::optional<double> spot = {}, std::optional<double> path = {}) {
    // An absent quantity stays nullopt instead of becoming a zero Dual, because evaluate treats
    // the two differently: no discount factor leaves the amount undiscounted, where a zero would
    // wipe it out.
    auto leaf = [](std::optional<double> x) { return x ? std::optional<Dual>(Dual(*x)) : std::nullopt; };
    return {leaf(df), leaf(forward), leaf(fx), leaf(spot), leaf(path), std::nullopt};
}

// Forwards quoted on the coupons' own Actual360, so the amounts are the plain
// formulas of the strategies.
double value(const ContingentClaim& claim, const SimulationResponse& r) {
    // The first value() unwraps the Result, the second reads the number out of the Dual. The day
    // counter passed here is the forward's basis, not the coupon's.
    return evaluate(claim, r, DayCounter::Actual360).value().value();
}

TEST(ClaimRequest, PartsByStrategy) {
    const PayoffOps cap = PayoffOps::min(PayoffOps::index(), PayoffOps::constant(0.04));
    ContingentClaim floating = coupon(FloatingCoupon{0.001, DayCounter::Actual360});
    SimulationRequest r = simulation_request(floating);
    EXPECT_EQ(r.fx, (FxRequest{std::nullopt, std::nullopt, Currency::USD}));
    // The fields are index, fixing date, accrual start and accrual end. The fixing date and the
    // accrual start coincide for this claim.
    EXPECT_EQ(r.forward, (ForwardRateRequest{Kind::TermSOFR3m, start, start, end}));
    // The discount and horizon parts stay empty at this stage; they appear in the requests laid
    // out by PreprocessorExecutor, where the netting set's policy picks the curve.
    EXPECT_FALSE(r.discount || r.horizon_date || r.spot || r.path_dependent);

    // Without dates the forward falls back on the payment date.
    ContingentClaim bare = floating;
    bare.fixing_date.reset();
    bare.accrual_start.reset();
    bare.accrual_end.reset();
    EXPECT_EQ(simulation_request(bare).forward, (ForwardRateRequest{Kind::TermSOFR3m, pay, pay, pay}));
    // A known fixing or no index: nothing to simulate but the FX.
    ContingentClaim fixed = floating;
    fixed.fixing = 0.03;
    EXPECT_FALSE(simulation_request(fixed).forward);
    ContingentClaim unindexed = floating;
    unindexed.market_index.reset();
    EXPECT_FALSE(simulation_request(unindexed).forward);

    // The payoff acts on the observed rate after simulation, so an option coupon asks for the same
    // forward as a plain floating one.
    EXPECT_EQ(simulation_request(coupon(OptionCoupon{cap, 0.0, DayCounter::Actual360})).forward, r.forward);
    // The observation date, 31 December, belongs to the strategy and matches none of the claim's
    // own dates, so the spot request can only have taken it from there.
    const ContingentClaim digital = coupon(OptionCashflow{cap, d(2025, 12, 31)});
    EXPECT_EQ(simulation_request(digital).spot, (SpotRequest{Kind::TermSOFR3m, d(2025, 12, 31)}));
    EXPECT_FALSE(simulation_request(digital).forward);
    const ContingentClaim asian = coupon(PathDependent{cap, {start, end}});
    EXPECT_EQ(simulation_request(asian).path_dependent, (PathDependentRequest{{start, end}, Kind::TermSOFR3m}));

    // Nested: the inner claim's observations, the outer claim's FX.
    ContingentClaim outer = coupon(Nested(floating));
    outer.currency = Currency::EUR;
    outer.other_currency = Currency::GBP;
    // With the outer index gone, the forward in the nested request can only come from the inner
    // claim.
    outer.market_index.reset();
    const SimulationRequest nested = simulation_request(outer);
    EXPECT_EQ(nested.forward, r.forward);
    EXPECT_EQ(nested.fx, (FxRequest{std::nullopt, Currency::GBP, Currency::EUR}));
    // One block means that the inner and outer claims are valued from the same response.
    EXPECT_EQ(request_block_size(outer), 1u);
}

TEST(ClaimValue, AmountTimesDiscountFxAndSignedNotional) {
    const double tau = 90.0 / 360.0;
    ContingentClaim fixed = coupon(FloatingCoupon{0.001, DayCounter::Actual360});
    // The rate is 0.03 + 0.001 = 0.031, so the value is 0.031 × 0.25 × 1e6 × 0.98 × 1.1 = 8354.5.
    // Using the 7% forward would give 0.071 instead.
    fixed.fixing = 0.03;
    // A known fixing pays whatever the forward.
    EXPECT_NEAR(value(fixed, response(0.98, 1.1, 0.07)), 0.031 * tau * 1e6 * 0.98 * 1.1, 1e-9);
    // No forward in the response: the spread alone.
    const ContingentClaim floating = coupon(FloatingCoupon{0.001, DayCounter::Actual360});
    EXPECT_NEAR(value(floating, response(0.98, 1.1, std::nullopt)), 0.001 * tau * 1e6 * 0.98 * 1.1, 1e-9);
    EXPECT_NEAR(value(floating, response(0.98, 1.1, 0.05)), 0.051 * tau * 1e6 * 0.98 * 1.1, 1e-9);
    // Neither discount factor nor FX rate: undiscounted, unconverted.
    EXPECT_NEAR(value(floating, response(std::nullopt, std::nullopt, 0.05)), 0.051 * tau * 1e6, 1e-9);
    const ContingentClaim paid = coupon(FloatingCoupon{0.001, DayCounter::Actual360}, 1e6, Side::PayShort);
    EXPECT_EQ(value(paid, response(0.98, 1.1, 0.05)), -value(floating, response(0.98, 1.1, 0.05)));
    // A fixed amount is multiplied by the notional without any accrual fraction, and the forward
    // in the response is ignored: 0.025 × 1e6 × 0.9 = 22500.
    EXPECT_DOUBLE_EQ(value(coupon(FixedAmount{0.025}), response(0.9, std::nullopt, 0.05)), 0.025 * 1e6 * 0.9);
}

TEST(ClaimValue, CompoundedPastFixingsJoinTheRemainingForward) {
    // Accrued A = 1.0004 from G to E, the forward F over [E, T].
    ContingentClaim running = coupon(FloatingCoupon{0.002, DayCounter::Actual360});
    // G lies 30 days before the accrual start, so G to T is 120 days and tau_gt is 1/3, while the
    // forward grows over the last 90 days only.
    const Date g = d(2025, 3, 2);
    running.compounding_start = g;
    running.compounded_factor = 1.0004;
    const double tau_et = 90.0 / 360.0, tau_gt = (end - g) / 360.0;
    // Growth is 1.0004 × 1.01 = 1.010404; less one and divided by 1/3 that is 0.031212, and the
    // spread makes it 0.033212. The rate is spread over the whole period from G, so it must be
    // paid on tau_gt, not tau_et.
    const double rate = (1.0004 * (1.0 + 0.04 * tau_et) - 1.0) / tau_gt + 0.002;
    EXPECT_NEAR(value(running, response(0.99, std::nullopt, 0.04)), rate * tau_gt * 1e6 * 0.99, 1e-9);
    // An option coupon applies its payoff to the rate plus the spread.
    const PayoffOps cap = PayoffOps::min(PayoffOps::index(), PayoffOps::constant(0.03));
    ContingentClaim capped = running;
    capped.evaluation_strategy = OptionCoupon{cap, 0.002, DayCounter::Actual360};
    // At a 4% forward the rate of 0.033212 exceeds the cap and 0.03 is paid. At 1% below it is
    // about 0.0107, so the cap has no effect.
    EXPECT_NEAR(value(capped, response(0.99, std::nullopt, 0.04)), std::min(rate, 0.03) * tau_gt * 1e6 * 0.99, 1e-9);
    EXPECT_NEAR(value(capped, response(0.99, std::nullopt, 0.01)),
                std::min((1.0004 * (1.0 + 0.01 * tau_et) - 1.0) / tau_gt + 0.002, 0.03) * tau_gt * 1e6 * 0.99, 1e-9);
}

TEST(ClaimValue, OptionsPayTheirPayoffOfTheObservation) {
    const PayoffOps call = PayoffOps::max(PayoffOps::minus(PayoffOps::index(), PayoffOps::constant(100.0)),
                                          PayoffOps::constant(0.0));
    const double tau = 90.0 / 360.0;
    // The forward plus spread is 0.011, under the floor of 0.02, so 0.02 × 0.25 × 1e6 = 5000 is
    // paid. The spread is not added again on top of the floor.
    EXPECT_NEAR(value(coupon(OptionCoupon{PayoffOps::max(PayoffOps::index(), PayoffOps::constant(0.02)), 0.001,
                                          DayCounter::Actual360}),
                      response(1.0, std::nullopt, 0.01)),
                0.02 * tau * 1e6, 1e-9);
    // The payoff takes the forward plus the spread: a spread of 20bp lifts a
    // 3.9% forward over a 4% cap.
    const ContingentClaim capped =
        coupon(OptionCoupon{PayoffOps::min(PayoffOps::index(), PayoffOps::constant(0.04)), 0.002,
                            DayCounter::Actual360});
    EXPECT_NEAR(value(capped, response(0.97, std::nullopt, 0.03)), (0.03 + 0.002) * tau * 1e6 * 0.97, 1e-9);
    EXPECT_NEAR(value(capped, response(0.97, std::nullopt, 0.039)), 0.04 * tau * 1e6 * 0.97, 1e-9);
    // A cashflow option has no accrual fraction: max(130 - 100, 0) = 30, times notional 10,
    // discount 0.5 and FX 2, gives 300.
    EXPECT_EQ(value(coupon(OptionCashflow{call, end}, 10.0), response(0.5, 2.0, std::nullopt, 130.0)),
              30.0 * 10.0 * 0.5 * 2.0);
    // Without a spot in the response the claim is worth zero; evaluation does not fail.
    EXPECT_EQ(value(coupon(OptionCashflow{call, end}, 10.0), response(0.5, 2.0, std::nullopt)), 0.0);
    EXPECT_EQ(value(coupon(PathDependent{call, {start, end}}, 10.0),
                    response(0.5, 2.0, std::nullopt, std::nullopt, 104.0)),
              4.0 * 10.0 * 0.5 * 2.0);
    // The inner claim's full value, scaled again by the outer factors.
    const ContingentClaim inner = coupon(FixedAmount{0.5}, 4.0);
    // The inner claim is worth 0.5 × 4 × 0.5 × 2 = 2. The outer one treats that as its amount and
    // applies its side, notional, discount and FX: -2 × 3 × 0.5 × 2 = -6.
    EXPECT_EQ(value(coupon(Nested(inner), 3.0, Side::PayShort), response(0.5, 2.0, std::nullopt)),
              -(0.5 * 4.0 * 0.5 * 2.0) * 3.0 * 0.5 * 2.0);
}

TEST(ClaimValue, ForwardsOfTheModelsTimeBasisAccrueTheSameGrowth) {
    // The model quotes F per Actual365 year: over 90 days the growth is
    // F 90/365 however the coupon counts its days; the spread accrues on the coupon's.
    const ContingentClaim floating = coupon(FloatingCoupon{0.001, DayCounter::Actual360});
    const SimulationResponse r = response(0.98, std::nullopt, 0.05);
    EXPECT_NEAR(evaluate(floating, r, DayCounter::Actual365).value().value(),
                (0.05 * 90.0 / 365.0 + 0.001 * 90.0 / 360.0) * 1e6 * 0.98, 1e-9);
    // An option coupon applies its payoff to the rate on its own day count.
    const PayoffOps floor = PayoffOps::max(PayoffOps::index(), PayoffOps::constant(0.05));
    const ContingentClaim floored = coupon(OptionCoupon{floor, 0.0, DayCounter::Actual360});
    // A 5% forward on Actual365 is 0.05 × 360/365, about 4.93%, on the coupon's Actual360. That is
    // below the floor, so the full 5% is paid on 90/360.
    EXPECT_NEAR(evaluate(floored, response(1.0, std::nullopt, 0.05), DayCounter::Actual365).value().value(),
                0.05 * 90.0 / 360.0 * 1e6, 1e-9);
    // A 6% forward converts to about 5.92%, above the floor, so the converted rate is paid and the
    // amount is again the model's growth, 0.06 × 90/365.
    EXPECT_NEAR(evaluate(floored, response(1.0, std::nullopt, 0.06), DayCounter::Actual365).value().value(),
                0.06 * 90.0 / 365.0 * 1e6, 1e-9);
}

TEST(ClaimValue, DerivativesToTheSimulatedQuantities) {
    // The recording is opened before the response's leaves are created, so that the backward pass
    // can reach them and leave an adjoint on each.
    Recording tape;
    const ContingentClaim floating = coupon(FloatingCoupon{0.001, DayCounter::Actual360});
    const SimulationResponse r = response(0.98, 1.1, 0.05);
    const Dual v = evaluate(floating, r, DayCounter::Actual360).value();
    ASSERT_TRUE(v.backward_to_mark());
    const double tau = 0.25;
    // Each adjoint is the product of the other factors. The spread is a constant added to the
    // forward, so it drops out here but stays in the 0.051 of the next two.
    EXPECT_NEAR(adjoint_of(*r.forward_rate), tau * 1e6 * 0.98 * 1.1, 1e-8);
    EXPECT_NEAR(adjoint_of(*r.discount_factor), 0.051 * tau * 1e6 * 1.1, 1e-8);
    EXPECT_NEAR(adjoint_of(*r.fx_rate), 0.051 * tau * 1e6 * 0.98, 1e-8);
}

TEST(ClaimValue, AtAnExposureDateFromTheClaimsResponse) {
    ContingentClaim claim = coupon(FixedAmount{1.0}, 5.0);
    const std::vector<SimulationResponse> responses{response(0.1, std::nullopt, std::nullopt),
                                                    response(0.2, std::nullopt, std::nullopt)};
    const auto unindexed = evaluate_dualfwd(claim, start, responses, DayCounter::Actual365);
    ASSERT_FALSE(unindexed);
    EXPECT_EQ(unindexed.error(), RVError::evaluation("contingent claim 'SWP' has not been indexed"));
    // Positions count from zero, so with two responses 2 is the first one out of range. It is
    // reported as an error naming the claim.
    claim.response_index = 2;
    const auto missing = evaluate_dualfwd(claim, start, responses, DayCounter::Actual365);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), RVError::evaluation("missing response 2 for contingent claim 'SWP'"));
    claim.response_index = 1;
    // The second response is used: 1.0 × 5 × 0.2 = 1, where the first would give 0.5.
    EXPECT_EQ(evaluate_dualfwd(claim, start, responses, DayCounter::Actual365).value().value(), 1.0);
}

TEST(ClaimDiscountable, AnInterestRateFlowInTheClaimsCurrency) {
    ContingentClaim claim = coupon(FixedAmount{1.0});
    claim.currency = Currency::EUR;
    const ClaimDiscountable view(claim);
    EXPECT_EQ(view.asset_class(), AssetClass::InterestRate);
    EXPECT_EQ(view.discount_index(), MarketIndex(Kind::TermSOFR3m));
    EXPECT_EQ(view.currency(), Currency::EUR);
    // The CSA policy collateralises the claim's currency in its own.
    const SingleCurveCSADiscountPolicy policy(Kind::SOFR, Currency::USD);
    // The claim's TermSOFR3m index plays no part in this choice; the EUR currency against the USD
    // collateral decides the curve.
    EXPECT_EQ(policy.accept(view).value(), MarketIndex::collateral(Currency::EUR, Currency::USD));
    const ContingentClaim unindexed = fixed_claim("X", pay, 1.0, 1.0);
    EXPECT_EQ(ClaimDiscountable(unindexed).discount_index(), std::nullopt);
}

TEST(ClaimViews, ClaimsStillToBePaidAtEachDateInNameOrder) {
    NettingSets sets;
    // The sets are inserted in reverse name order, so the order found below cannot come from
    // insertion.
    sets.emplace("B", NettingSet::with_csa_terms({fixed_claim("b1", d(2025, 6, 1), 1, 1)}, {}));
    sets.emplace("A", NettingSet::with_csa_terms(
                          {fixed_claim("a1", d(2025, 3, 1), 1, 1), fixed_claim("a2", d(2025, 9, 1), 1, 1)}, {}));
    const auto by_set = claims_by_netting_set(sets);
    ASSERT_EQ(by_set.size(), 2u);
    EXPECT_EQ(by_set.at("A").size(), 2u);
    const std::vector<std::string> names{"A", "B"};
    // The last three grid dates are the payment dates themselves, which tests the boundary where a
    // claim stops counting.
    const std::vector<Date> grid{d(2025, 1, 1), d(2025, 3, 1), d(2025, 6, 1), d(2025, 9, 1)};
    const auto alive = claims_alive_by_date(grid, names, by_set);
    auto ids = [](const std::vector<AliveClaim>& list) {
        std::vector<std::string> out;
        // The number is the netting set's position in names, not the claim's position in its set,
        // so both claims of A carry 0 and b1 carries 1.
        for (const auto& [c, claim] : list) out.push_back(std::to_string(c) + claim->trade_id);
        return out;
    };
    // A claim paid on a grid date no longer counts there.
    EXPECT_EQ(ids(alive[0]), (std::vector<std::string>{"0a1", "0a2", "1b1"}));
    // On 1 March a1 is paid and drops out, while a2 and b1 are still to come.
    EXPECT_EQ(ids(alive[1]), (std::vector<std::string>{"0a2", "1b1"}));
    EXPECT_EQ(ids(alive[2]), (std::vector<std::string>{"0a2"}));
    EXPECT_TRUE(alive[3].empty());
}

}  // namespace
}  // namespace ravelind
