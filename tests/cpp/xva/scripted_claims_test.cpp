// Payments of scripted products as contingent claims: their request blocks,
// their values from the block after their own response, and their exposures
// against the plain claims they script.

#include <gtest/gtest.h>

#include "../market/context_support.hpp"
#include "scripting/script_engine.hpp"
#include "xva/claim_preprocessing.hpp"
#include "xva/claim_valuation.hpp"
#include "xva/xva_engine.hpp"
#include "xva_support.hpp"

namespace ravelind {
namespace {

using namespace xva_testing;
using testing::today;
using Kind = MarketIndex::Kind;

// Wraps small payment scripts in contingent claims and checks the requests such a claim adds to a
// run, the value it reads from hand-made responses, and its exposures beside an equivalent plain
// claim. The claim's response_index ties the parts together: the response there belongs to the
// payment itself, and those of the script follow it in the order of the engine's requests. Some
// tests set that index by hand, one lets PreprocessorExecutor assign it, and the last two leave
// everything to a full XvaEngine run.
std::shared_ptr<const ScriptEngine> script(const std::vector<CodedEvent>& events) {
    return compile_script(events, today);
}

ContingentClaim scripted(std::shared_ptr<const ScriptEngine> engine, Date pay, double notional = 1.0,
                         Side side = Side::LongReceive) {
    return scripted_claim(std::move(engine), pay, notional, side);
}

// Only the discount factor and, if given, the FX rate are filled in. A claim valued on a response
// without an FX rate uses a factor of 1, as the third case of the valuation test shows.
SimulationResponse discounted(double df, std::optional<double> fx = std::nullopt) {
    SimulationResponse r;
    r.discount_factor = Dual(df);
    if (fx) r.fx_rate = Dual(*fx);
    return r;
}

// Equals the 2027-06-15 written inside several of the scripts, so the two have to change together.
const Date pay = d(2027, 6, 15);

TEST(ScriptedClaim, AsksNothingOfItsOwnAndNeedsItsBlock) {
    const ContingentClaim claim = scripted(script({{"v = 0; v pays 100;", today}}), pay);
    const SimulationRequest request = simulation_request(claim);
    EXPECT_EQ(request.fx, (FxRequest{std::nullopt, std::nullopt, Currency::USD}));
    EXPECT_FALSE(request.discount || request.forward || request.spot || request.path_dependent);
    // A single response cannot carry the block of responses the script reads, so this route ends
    // in an error.
    const auto single = evaluate(claim, discounted(0.9), DayCounter::Actual365);
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error(), RVError::not_implemented("scripted claims require scenario-row DualFwd evaluation"));
}

TEST(ScriptedClaim, PaysItsScriptedAmountTimesItsOwnDiscountFxAndSignedNotional) {
    // In scope before the responses are made, because their Duals are the leaves whose adjoints
    // are read at the end of the test.
    Recording recording;
    // Requests: the Df of the amount, then the payment's own discount factor.
    const auto engine = script({{"v = 0; v pays 100 * Df(\"2031-01-01\") on \"2027-06-15\";", today}});
    ASSERT_EQ(engine->requests.size(), 2u);
    // The four values differ so that a read from a wrong position changes the result. From index 1
    // the claim takes 0.9 and 1.1 for itself, 0.8 for the script's Df and 0.7 for the script's
    // payment discount.
    const std::vector<SimulationResponse> responses{discounted(0.5), discounted(0.9, 1.1), discounted(0.8),
                                                    discounted(0.7)};
    struct Case {
        const char* name;
        Side side;
        std::size_t index;
        Date exposure;
        double value;
    };
    // With index 0 the whole block starts one place earlier: response 1 now supplies the amount,
    // 100 x 0.9 = 90, and response 0 discounts it by 0.5 without FX, so notional 2 gives 90.
    const Case cases[] = {
        // 100 x Df = 80 paid, undiscounted by the script, then 0.9 x 1.1 x 2.
        {"receive", Side::LongReceive, 1, today, 80.0 * 0.9 * 1.1 * 2.0},
        {"pay", Side::PayShort, 1, today, -80.0 * 0.9 * 1.1 * 2.0},
        // Read at its own position: the block is whatever follows it.
        {"another block", Side::LongReceive, 0, today, 90.0 * 0.5 * 2.0},
        // The payment falls on the exposure date: nothing is left to pay.
        {"paid", Side::LongReceive, 1, pay, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContingentClaim claim = scripted(engine, pay, 2.0, c.side);
        claim.response_index = c.index;
        const auto value = evaluate_dualfwd(claim, c.exposure, responses, DayCounter::Actual365);
        ASSERT_TRUE(value) << value.error().to_string();
        EXPECT_DOUBLE_EQ(value->value(), c.value);
    }
    ContingentClaim claim = scripted(engine, pay, 2.0);
    claim.response_index = 1;
    const Dual value = evaluate_dualfwd(claim, today, responses, DayCounter::Actual365).value();
    ASSERT_TRUE(value.backward_to_mark());
    // d/dDf of the amount: 100 x 0.9 x 1.1 x 2; the payment's own Df is not read.
    EXPECT_NEAR(adjoint_of(*responses[2].discount_factor), 100.0 * 0.9 * 1.1 * 2.0, 1e-9);
    EXPECT_EQ(adjoint_of(*responses[3].discount_factor), 0.0);

    // Two responses after the claim's own are needed.
    claim.response_index = 2;
    // Behind index 2 only response 3 is left, one short of the engine's two requests.
    const auto cut = evaluate_dualfwd(claim, today, responses, DayCounter::Actual365);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), RVError::evaluation("incomplete scripted response block for contingent claim 'SCR'"));
    // One past the end of the row, so even the claim's own response is absent and the error names
    // that position.
    claim.response_index = 4;
    EXPECT_EQ(evaluate_dualfwd(claim, today, responses, DayCounter::Actual365).error(),
              RVError::evaluation("missing response 4 for contingent claim 'SCR'"));
}

TEST(ScriptedClaim, ItsBlockHoldsItsScriptsRequestsAfterItsOwn) {
    // Five requests: two Df, the payment's own discount, a forward and its discount.
    const auto engine = script({{"v = 0; v pays Df(\"2028-01-10\") * Df(\"2029-01-10\") * "
                                 "RateIndex(\"SOFR\", \"2026-01-12\", \"2026-07-10\") on \"2027-06-15\";",
                                 today}});
    ASSERT_EQ(engine->requests.size(), 5u);
    const CsaTerms usd{.collateral_index = Kind::SOFR, .collateral_currency = Currency::USD};
    NettingSets sets;
    sets.emplace("A", NettingSet::with_csa_terms({scripted(engine, pay), fixed_claim("a2", d(2026, 1, 5), 1, 1)}, usd));
    sets.emplace("B", NettingSet::with_csa_terms(
                          {fixed_claim("b1", d(2026, 3, 5), 1, 1), fixed_claim("b2", d(2026, 7, 5), 1, 1)}, usd));
    PreprocessorExecutor executor;
    // Positions run on from set to set. The scripted claim takes 0 and its script 1 to 5, so a2
    // lands on 6, b1 on 7 and b2 on 8, nine requests in all.
    ASSERT_TRUE(executor.visit(sets));
    EXPECT_EQ(sets.at("A").claims[0].response_index, 0u);
    EXPECT_EQ(sets.at("A").claims[1].response_index, 6u);
    EXPECT_EQ(sets.at("B").claims[0].response_index, 7u);
    EXPECT_EQ(sets.at("B").claims[1].response_index, 8u);
    ASSERT_EQ(executor.requests.size(), 9u);
    // Taken alone the claim asked for no discount factor; under the CSA its first request gains
    // one on the SOFR collateral curve to the payment date.
    EXPECT_EQ(executor.requests[0].discount, (DiscountRequest{Kind::SOFR, pay}));
    for (std::size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        // The script's requests arrive in their own order with one change, a horizon_date equal to
        // the claim's payment date.
        SimulationRequest copy = engine->requests[k];
        copy.horizon_date = pay;
        EXPECT_EQ(executor.requests[1 + k], copy);
    }
    EXPECT_EQ(request_block_size(sets.at("A").claims[0]), 6u);
    EXPECT_EQ(request_block_size(sets.at("A").claims[1]), 1u);
}

// A scripted claim and its plain twin in two netting sets of one LGM run:
// the same paths, so their exposure cubes agree path by path.
void expect_same_exposures(ContingentClaim script_claim, ContingentClaim twin, double sigma) {
    PricingContext context = testing::three_curve_context();
    XvaEngineConfig config;
    // sigma is the only model input the callers vary; at 0 the rates are deterministic and the
    // paths coincide.
    config.model_configs.push_back(
        {Kind::SOFR, 0.03, ParameterSource<GaussianRateModelParameters>{GaussianRateModelParameters{sigma}},
         std::nullopt});
    config.n_paths = 24;
    config.seed = 3;
    config.frequency = Frequency::Monthly;
    XvaEngine engine = XvaEngine::from_market(MarketView::base(context), config).value();
    const CsaTerms csa{.collateral_index = Kind::SOFR, .collateral_currency = Currency::USD, .credit_spread = 0.01,
                       .recovery = 0.4};
    NettingSets sets;
    sets.emplace("script", NettingSet::with_csa_terms({std::move(script_claim)}, csa));
    sets.emplace("twin", NettingSet::with_csa_terms({std::move(twin)}, csa));
    const auto result = engine.run(sets, {.workers = 3});
    ASSERT_TRUE(result) << result.error().to_string();
    const auto& a = result->exposures[0].values;
    const auto& b = result->exposures[1].values;
    ASSERT_EQ(a.size(), 24u);
    ASSERT_EQ(b.size(), a.size());
    double largest = 0.0;
    for (std::size_t p = 0; p < a.size(); ++p) {
        ASSERT_EQ(a[p].size(), b[p].size());
        for (std::size_t e = 0; e < a[p].size(); ++e) {
            largest = std::max(largest, std::abs(b[p][e]));
            // The tolerance is relative to the twin, so where the twin is exactly zero, as after
            // its payment, the scripted value must be zero too.
            EXPECT_NEAR(a[p][e], b[p][e], 1e-12 * std::abs(b[p][e])) << "path " << p << " date " << e;
        }
    }
    // Two cubes of zeros would agree as well; this shows that there was something to compare.
    EXPECT_GT(largest, 1e3);
}

TEST(ScriptedClaim, AScriptedFixedAmountIsTheFixedAmountItScripts) {
    const auto engine = script({{"v = 0; v pays 0.025 on \"2027-06-15\";", today}});
    for (double sigma : {0.0, 0.01}) {
        SCOPED_TRACE(sigma);
        expect_same_exposures(scripted(engine, pay, 1e7),
                              fixed_claim("FIX", pay, 0.025, 1e7, Side::LongReceive), sigma);
    }
}

TEST(ScriptedClaim, AScriptedCouponIsItsFloatingCouponTwin) {
    // A SOFR coupon from 2026-01-12 to 2026-07-10 paid on 2026-07-14, with a
    // spread of 10bp, both accruing on Actual365.
    const auto engine = script({{"v = 0; v pays (RateIndex(\"SOFR\", \"2026-01-12\", \"2026-07-10\") + 0.001) * "
                                 "cvg(\"2026-01-12\", \"2026-07-10\", \"Actual365\") on \"2026-07-14\";",
                                 today}});
    MakeContingentClaim m;
    m.trade_id = "FLT";
    m.leg_id = 1;
    m.side = Side::PayShort;
    // Four days after the accrual ends, and repeated in the script and in the call to scripted
    // below; all three must stay equal.
    m.payment_date = d(2026, 7, 14);
    m.currency = Currency::USD;
    m.notional = 1e7;
    // Must repeat the script's spread and day count. The period has 179 days, so the spread alone
    // is worth 0.001 x 179/365 x 1e7, about 4,904.
    m.evaluation_strategy = FloatingCoupon{0.001, DayCounter::Actual365};
    m.market_index = MarketIndex(Kind::SOFR);
    m.fixing_date = d(2026, 1, 12);
    m.accrual_start = d(2026, 1, 12);
    m.accrual_end = d(2026, 7, 10);
    expect_same_exposures(scripted(engine, d(2026, 7, 14), 1e7, Side::PayShort), std::move(m).build().value(), 0.0);
}

}  // namespace
}  // namespace ravelind
