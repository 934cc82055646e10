/*
 * Runs the pricing evaluation on a toy pricer whose answers are known beforehand: for x = 3 the
 * value is 9, the sensitivity 6, and the fair rate for target 0 is 3. An evaluation takes a
 * market-data request from the pricer, has the market answer it, builds a state from the answer
 * and passes that state to the handlers of the listed requests. The handlers share the value kept
 * in the state, but it lives on a tape that a new recording clears, so their order matters.
 * Counters in the market and the pricer show how often each step ran.
 */
#include "core/pricer.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "calling_order.hpp"

namespace ravelind {
namespace {

using testing::run;
using testing::sensitivities;
using testing::value;

const Date today = Date::from_ymd(2025, 1, 2);

// The answer: one pillar x, labelled "X".
struct LeafMarket {
    Dual x;
};

struct Market {
    double x = 3.0;
    // Counts failed requests too, so a test can tell a refusal before the market was reached, 0,
    // from a failure inside it, 1.
    int asked = 0;
    std::optional<RVError> failure;

    bool anchor_fixings() const { return false; }
    Result<LeafMarket> handle_request(const MarketDataRequest&) {
        ++asked;
        if (failure) return Unexpected(*failure);
        // The pillar arrives as a constant without a tape node; put_pillars_on_tape() in the state
        // gives it one.
        return LeafMarket{Dual::constant(nested_constant(x))};
    }
    Date evaluation_date() const { return today; }
    int requests_asked() const { return asked; }
};

struct Trade {
    std::string id = "T1";
    // When false, the pricer states no market-data request and the evaluation must fail before it
    // asks the market.
    bool stateable = true;
    bool cashflows_fail = false;
    std::string identifier() const { return id; }
};

// Lives through one evaluation and is handed to its handlers in turn. The pillar must be on the
// tape before the value is computed from it, or no adjoint could reach x. The kept value lets a
// later sensitivity step use that recording while it is still live.
struct LeafState {
    LeafMarket market;
    KeptValue kept;
    const LeafMarket* market_data() const { return &market; }
    KeptValue& kept_value() { return kept; }
    void put_pillars_on_tape() { market.x.put_on_tape(); }
};

// Value x², sensitivity 2x; the fair rate solves y² = x² + k by a search that
// records on the tape of its own, as fair-rate handlers do.
class LeafPricer : public DiscountPolicyHolder {
public:
    static constexpr std::string_view missing_request_message = "Missing market-data request for leaf trades";

    // Points to a vector owned by the test, or is null to record nothing. Each successful
    // sensitivity step appends its map, so the size is the number of sweeps.
    std::vector<SensitivityMap>* sweeps = nullptr;
    // Mutable because the handlers are const. It rises on entry to handle_value, so a repeated run
    // for a stale value is counted as well.
    mutable int values = 0;

    std::optional<MarketDataRequest> market_data_request(const Trade& trade) const {
        if (!trade.stateable) return std::nullopt;
        return MarketDataRequest().with_constructed_elements_request(
            {ConstructedElementRequest::discount_curve(MarketIndex::Kind::SOFR)});
    }
    Result<LeafState> make_state(const Trade&, LeafMarket answer, Date) const { return LeafState{std::move(answer), {}}; }

    Result<double> handle_value(const Trade&, LeafState& state) const {
        ++values;
        return record_value(state, [&]() -> Result<Dual> { return state.market.x * state.market.x; });
    }
    Result<SensitivityMap> handle_sensitivities(const Trade& trade, LeafState& state) const {
        // The step gets the pricer and the trade along with the state, so it can run the value
        // again when the kept one is no longer live. The lambda only names the pillar and reads
        // it.
        auto map = sensitivity_step(
            *this, trade, state, [&](PillarSensitivities& pairs) { return pairs.add("X", state.market.x); },
            {"Missing value in leaf state"});
        if (map && sweeps) sweeps->push_back(*map);
        return map;
    }
    Result<double> handle_fair_rate(const Trade&, LeafState& state, std::uint64_t target) const {
        // Clears the nodes of the earlier recording, so a value kept before this call is stale
        // afterwards. The tests that place a fair rate before sensitivities depend on it.
        start_recording_fwd();
        const double x = state.market.x.value();
        const double goal = x * x + static_cast<double>(target);
        // Bisects for the root of y² = x² + k. With x = 3 and k = 7 the goal is 16, the bracket
        // [0, 16] and the root 4; 80 halvings take the bracket far below the spacing of doubles
        // there. The root must lie inside the bracket, which for x = 3 holds up to k = 16² − 9 =
        // 247.
        double lo = 0.0, hi = 2.0 * x + 10.0;
        for (int i = 0; i < 80; ++i) {
            const Dual mid(0.5 * (lo + hi));
            const Dual f = mid * mid - goal;
            (f.value() < 0.0 ? lo : hi) = mid.value();
        }
        stop_recording_fwd();
        return 0.5 * (lo + hi);
    }
    Result<CashflowsTable> handle_cashflows(const Trade& trade, const LeafState&) const {
        if (trade.cashflows_fail) return Unexpected(RVError::not_implemented("Option-embedded cashflow"));
        CashflowsTable table;
        table.add_cashflow(today, CashflowKind::Kind::ConstantAmount, 1.0, std::nullopt, 0.0, Currency::USD,
                           std::nullopt, std::nullopt, 0);
        return table;
    }
};

static_assert(Pricer<LeafPricer, Trade>);
static_assert(HandleFairRate<LeafPricer, Trade, LeafState>);
// With no handler for bond analytics, a request such as YieldToMaturity must be left unanswered
// rather than fail, as the "unanswered kinds" row checks.
static_assert(!HandleBondAnalytics<LeafPricer, Trade, LeafState>);

TEST(Evaluation, CallingOrderOfTheLeafPricer) {
    LeafPricer pricer;
    Market market;
    testing::expect_calling_order(pricer, Trade{}, market);
}

TEST(Evaluation, RequestListsAsATable) {
    const SensitivityMap at_three{{"X"}, {6.0}};
    struct Case {
        const char* name;
        std::vector<Request> requests;
        std::optional<double> price;
        std::optional<SensitivityMap> map;
        std::optional<double> fair_rate;
        int sweeps;
    };
    // An answer that was not asked for stays empty: sensitivities alone need the value internally,
    // yet report no price. Target 7 gives √(9 + 7) = 4.
    const Case cases[] = {
        {"nothing", {}, std::nullopt, std::nullopt, std::nullopt, 0},
        {"value", {value}, 9.0, std::nullopt, std::nullopt, 0},
        {"sensitivities alone", {sensitivities}, std::nullopt, at_three, std::nullopt, 1},
        {"value then sensitivities", {value, sensitivities}, 9.0, at_three, std::nullopt, 1},
        {"sensitivities twice", {value, sensitivities, sensitivities}, 9.0, at_three, std::nullopt, 2},
        {"fair rate between", {value, Request::fair_rate(0), sensitivities}, 9.0, at_three, 3.0, 1},
        {"fair rate after", {value, sensitivities, Request::fair_rate(7)}, 9.0, at_three, 4.0, 1},
        {"value listed twice", {value, value}, 9.0, std::nullopt, std::nullopt, 0},
        {"unanswered kinds", {Request::of(Request::Kind::OAS), Request::of(Request::Kind::YieldToMaturity)},
         std::nullopt, std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SensitivityMap> sweeps;
        LeafPricer pricer;
        pricer.sweeps = &sweeps;
        Market market;
        const auto r = run(pricer, Trade{}, market, c.requests);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(r->evaluation_date, today);
        EXPECT_EQ(r->identifier, "T1");
        EXPECT_EQ(r->price, c.price);
        EXPECT_EQ(r->sensitivities, c.map);
        if (c.fair_rate) {
            ASSERT_TRUE(r->fair_rate);
            EXPECT_NEAR(*r->fair_rate, *c.fair_rate, 1e-12);
        } else {
            EXPECT_FALSE(r->fair_rate);
        }
        ASSERT_EQ(static_cast<int>(sweeps.size()), c.sweeps);
        // Each sweep must give 6 by itself; adjoints left over from an earlier sweep would add up
        // to 12.
        for (const auto& map : sweeps) EXPECT_EQ(map, at_three);
        EXPECT_FALSE(r->yield_to_maturity || r->modified_duration || r->z_spread || r->oas);
        // The market is asked once however long the list is, and also when it is empty.
        EXPECT_EQ(market.asked, 1);
    }
}

TEST(Evaluation, AStaleValueIsRunAgainAndThePriceKeepsItsAnswer) {
    LeafPricer pricer;
    Market market;
    const auto r = run(pricer, Trade{}, market, {value, Request::fair_rate(0), sensitivities});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // Once for Value, once more after the search dropped the recording.
    EXPECT_EQ(pricer.values, 2);
    EXPECT_EQ(r->price, 9.0);

    LeafPricer fresh;
    const auto direct = run(fresh, Trade{}, market, {value, sensitivities});
    EXPECT_EQ(fresh.values, 1) << "a live value is not run again";
    // The rerun must not show in the result: the map is the same whether the value was still live
    // or had to be recorded again.
    EXPECT_EQ(direct->sensitivities, r->sensitivities);
}

// A Dual keeps its node index after its recording is gone, and the index is then given to another
// variable. The read-out has to go by liveness, or x would silently report the adjoint of z.
TEST(Evaluation, PillarAdjointsAreReadThroughTheirLiveness) {
    start_recording_fwd();
    Dual x(2.0);
    Dual y = x * x;
    ASSERT_TRUE(y.backward_to_mark());
    EXPECT_EQ(pillar_adjoint(x), 4.0);
    start_recording_fwd();  // drops x's node; its slot is reused by z
    Dual z(5.0);
    // Confirms that the slot really is shared; otherwise the refusal below would not show that a
    // reused index is caught.
    ASSERT_EQ(z.node(), x.node());
    EXPECT_EQ(pillar_adjoint(x).error(), RVError::node_not_indexed_in_tape());
    EXPECT_EQ(pillar_adjoint(Dual::constant(nested_constant(1.0))).error(), RVError::node_not_indexed_in_tape());
    stop_recording_fwd();
}

// Finite inputs can still overflow: a number the evaluation would report
// that is not finite fails it, and only a reported one.
TEST(Evaluation, NonFiniteResultsAreRefused) {
    struct Case {
        double x;
        std::vector<Request> requests;
        std::string message;  // empty: answered
    };
    // Squaring 1e200 exceeds the double range of about 1.8e308, while 2e200 does not, so the same
    // x fails as a value and passes as a sensitivity. At 1e308 the doubled x overflows too. With
    // NaN both answers are bad, and the value, listed first, is the one named.
    const Case cases[] = {
        {1e200, {value}, "Invalid value error: Nonfinite value of trade 'T1': inf"},
        {1e308, {sensitivities}, "Invalid value error: Nonfinite sensitivity to 'X' of trade 'T1': inf"},
        {std::numeric_limits<double>::quiet_NaN(), {value, sensitivities},
         "Invalid value error: Nonfinite value of trade 'T1': NaN"},
        // x² overflows, but only 2x is reported.
        {1e200, {sensitivities}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        LeafPricer pricer;
        Market market;
        market.x = c.x;
        const auto r = run(pricer, Trade{}, market, c.requests);
        if (c.message.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().to_string();
            EXPECT_EQ(r->sensitivities->exposure, std::vector<double>{2.0 * c.x});
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().to_string(), c.message);
        }
    }
}

TEST(Evaluation, FailuresEndTheEvaluationWithoutPartialResults) {
    struct Case {
        const char* name;
        Trade trade;
        std::vector<Request> requests;
        std::optional<RVError> market_failure;
        std::string message;
        int asked;
    };
    // The second row breaks two rules, and the fair-rate message shows that the list is checked
    // before the market-data request. Equal targets are refused like different ones. In the last
    // row two answers already exist, and the error still replaces the whole result.
    const Case cases[] = {
        {"two fair rates, same target", Trade{}, {Request::fair_rate(0), Request::fair_rate(0)}, std::nullopt,
         "Invalid value error: Request one fair-rate target per evaluation", 0},
        {"two fair rates, validated before the request is stated", Trade{"T1", false},
         {Request::fair_rate(0), Request::fair_rate(1)}, std::nullopt,
         "Invalid value error: Request one fair-rate target per evaluation", 0},
        {"no market-data request", Trade{"T1", false}, {value}, std::nullopt,
         "Invalid value error: Missing market-data request for leaf trades", 0},
        {"market failure unchanged", Trade{}, {value}, RVError::not_found("Curve for index SOFR"),
         "Not found error: Curve for index SOFR", 1},
        {"a handler error after answers", Trade{"T1", true, true},
         {value, sensitivities, Request::of(Request::Kind::Cashflows)}, std::nullopt,
         "Not implemented: Option-embedded cashflow", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeafPricer pricer;
        Market market;
        market.failure = c.market_failure;
        const auto r = run(pricer, c.trade, market, c.requests);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), c.message);
        EXPECT_EQ(market.asked, c.asked);
    }
}

TEST(Evaluation, ValueFirstRunsTheValueOnceBeforeTheList) {
    struct Case {
        std::vector<Request> requests;
        int values;
        std::optional<double> price;
    };
    // Cashflows bring about an early value run, though the price stays empty because it was not
    // listed. An empty list or a ZSpread, which this pricer has no handler for, brings about none.
    // A value listed later uses the early run, so the count stays 1.
    const Case cases[] = {
        {{}, 0, std::nullopt},
        {{Request::of(Request::Kind::ZSpread)}, 0, std::nullopt},
        {{Request::of(Request::Kind::Cashflows)}, 1, std::nullopt},
        {{Request::of(Request::Kind::Cashflows), value}, 1, 9.0},
        {{value, sensitivities, value}, 1, 9.0},
    };
    for (const auto& c : cases) {
        LeafPricer pricer;
        Market market;
        const auto r = run(pricer, Trade{}, market, c.requests, {ValueOrder::First});
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(pricer.values, c.values);
        EXPECT_EQ(r->price, c.price);
    }
}

TEST(Evaluation, DiscountCurvesAreRequestedOnce) {
    std::vector<ConstructedElementRequest> elements{ConstructedElementRequest::dividend_curve(MarketIndex::Kind::SOFR),
                                                    ConstructedElementRequest::discount_curve(MarketIndex::Kind::ESTR)};
    const MarketIndex indices[] = {MarketIndex::Kind::SOFR, MarketIndex::Kind::ESTR, MarketIndex::Kind::SOFR};
    // Appends in index order and skips a discount curve that is already listed: ESTR is there, and
    // the second SOFR repeats the first. The dividend curve for SOFR does not count, since the
    // kind of curve is compared along with the index.
    request_discount_curves(elements, indices);
    EXPECT_EQ(elements, (std::vector<ConstructedElementRequest>{
                            ConstructedElementRequest::dividend_curve(MarketIndex::Kind::SOFR),
                            ConstructedElementRequest::discount_curve(MarketIndex::Kind::ESTR),
                            ConstructedElementRequest::discount_curve(MarketIndex::Kind::SOFR)}));

    // Currencies alone: the CSA policy answers both, the fixed-income policy neither.
    const Currency pair[] = {Currency::EUR, Currency::USD};
    const SingleCurveCSADiscountPolicy csa(MarketIndex::Kind::SOFR, Currency::USD);
    EXPECT_EQ(currency_discount_indices(csa, pair),
              (std::vector<MarketIndex>{MarketIndex::collateral(Currency::EUR, Currency::USD), MarketIndex::Kind::SOFR}));
    const auto fixed_income =
        FixedIncomeDiscountPolicy(true).with_discount_curve_index(Currency::USD, MarketIndex::Kind::SOFR);
    EXPECT_TRUE(currency_discount_indices(fixed_income, pair).empty());

    LeafPricer pricer;
    EXPECT_EQ(pricer.discount_policy(), nullptr);
    // The pricer takes ownership of the policy, and setting a null pointer removes it again.
    pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(MarketIndex::Kind::SOFR, Currency::USD));
    ASSERT_NE(pricer.discount_policy(), nullptr);
    EXPECT_EQ(pricer.discount_policy()->discount_indices(), std::vector<MarketIndex>{MarketIndex::Kind::SOFR});
    pricer.set_discount_policy(nullptr);
    EXPECT_EQ(pricer.discount_policy(), nullptr);
}

// A pillar without a node fails the read-out unless the pricer's rule counts it 0.
TEST(Evaluation, MissingNodeRuleOfThePillarReadOut) {
    const Dual unplaced(0.5);
    PillarSensitivities zero;
    ASSERT_TRUE(zero.add("P", unplaced, MissingNode::Zero));
    EXPECT_EQ(std::move(zero).into_map(), (SensitivityMap{{"P"}, {0.0}}));
    PillarSensitivities fail;
    // Without the third argument a missing node is an error, so a pillar that was never put on the
    // tape cannot pass for one with zero sensitivity.
    const auto refused = fail.add("P", unplaced);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), RVError::node_not_indexed_in_tape().to_string());
}

}  // namespace
}  // namespace ravelind
