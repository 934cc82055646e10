// The pricing context as a container: its defaults, the builders that drop
// what was constructed, validation order and messages, eager initialisation.

#include "market/pricing_context.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "context_support.hpp"
#include "market/market_view.hpp"

namespace ravelind {
namespace {

using namespace testing;
using Kind = PricerImplementation::Kind;

const DateTime noon = DateTime::make(2025, 1, 10, 12, 0, 0).value();

// TearDown also runs when an ASSERT has left the test body early, so the next test does not start
// with forward recording still on or with what this one recorded.
class Context : public ::testing::Test {
protected:
    void TearDown() override {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

TEST_F(Context, DefaultsOfANewContext) {
    const PricingContext context;
    EXPECT_TRUE(context.validate());
    EXPECT_EQ(context.quote_store().reference_date(), Date::from_ymd(1970, 1, 1));
    EXPECT_EQ(context.base_index(), MarketIndex(MarketIndex::Kind::SOFR));
    EXPECT_EQ(context.base_currency(), Currency::USD);
    EXPECT_EQ(context.quote_level(), Level::Mid);
    EXPECT_TRUE(context.anchor_fixings);
    const SingleCurveCSADiscountPolicy csa = context.csa_policy();
    EXPECT_EQ(csa.collateral_index(), MarketIndex(MarketIndex::Kind::SOFR));
    EXPECT_EQ(csa.collateral_currency(), Currency::USD);
    EXPECT_TRUE(context.fixing_store()->values().empty());
    EXPECT_TRUE(context.constructed_elements().discount_curves.empty());
    EXPECT_TRUE(context.cache().borrow()->curve_rebuilt.empty());
    EXPECT_EQ(context.snapshot_timestamp(), std::nullopt);
}

// Runs one scenario against each builder in the table: fill the cache and alter the working store,
// apply the builder, then compare the context with a view made earlier. with_snapshot_timestamp is
// not in the table because it sets the very value that the others must clear.
TEST_F(Context, EveryBuilderGivesANewCacheAndResetsTheWorkingStore) {
    struct Case {
        const char* builder;
        std::function<void(PricingContext&)> apply;
    };
    // Some entries hand back what the context already holds, such as its own csa_policy() or
    // supplied_elements(). The reset therefore has to come from the call itself and must not be
    // skipped when the new value equals the old one.
    const Case cases[] = {
        {"with_quote_store", [](PricingContext& c) { c.with_quote_store(three_curve_quotes()); }},
        {"with_quote_level", [](PricingContext& c) { c.with_quote_level(Level::Mid); }},
        {"with_fx_store", [](PricingContext& c) { c.with_fx_store(FxStore()); }},
        {"with_fixing_store", [](PricingContext& c) { c.with_fixing_store(std::make_shared<const FixingStore>()); }},
        {"with_base_index", [](PricingContext& c) { c.with_base_index(MarketIndex::Kind::SOFR); }},
        {"with_base_currency", [](PricingContext& c) { c.with_base_currency(Currency::USD); }},
        {"with_csa_policy", [](PricingContext& c) { c.with_csa_policy(c.csa_policy()); }},
        {"with_curve_configurations", [](PricingContext& c) { c.with_curve_configurations(three_curves()); }},
        {"with_credit_curve_configurations", [](PricingContext& c) { c.with_credit_curve_configurations({}); }},
        {"with_volatility_surface_configurations",
         [](PricingContext& c) { c.with_volatility_surface_configurations({}); }},
        {"with_volatility_cube_configurations", [](PricingContext& c) { c.with_volatility_cube_configurations({}); }},
        {"with_simulation_configurations", [](PricingContext& c) { c.with_simulation_configurations({}); }},
        {"with_pricer_configurations", [](PricingContext& c) { c.with_pricer_configurations({}); }},
        {"with_constructed_elements", [](PricingContext& c) { c.with_constructed_elements(c.supplied_elements()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.builder);
        PricingContext context = three_curve_context();
        // The order of the preparation matters. with_constructed_elements resets the working
        // store, so SONIA has to be added after it; constructed_elements_mut empties the cache and
        // clears the timestamp, so the request and noon come later still.
        ConstructedElementStore supplied;
        put_element(supplied.discount_curves, C, curve_element(C, today));
        context.with_constructed_elements(supplied);
        // SONIA goes into the working store but not into the supplied one, which makes it the
        // marker for whether local changes were discarded. C is in both and has to survive.
        put_element(context.constructed_elements_mut().discount_curves, MarketIndex(MarketIndex::Kind::SONIA),
                    curve_element(MarketIndex::Kind::SONIA, today));

        const MarketView before = MarketView::base(context);
        ASSERT_TRUE(before.handle_request(curves_request({A})));
        const ADCurveElement* built = cached_curve(before.cache(), A);
        // Without this check the comparison with built further down would also pass if the curve
        // were absent both times.
        ASSERT_NE(built, nullptr);
        context.with_snapshot_timestamp(noon);

        c.apply(context);
        // The inputs are no longer the snapshot's.
        EXPECT_EQ(context.snapshot_timestamp(), std::nullopt);
        // The context must get another cache object. Emptying the shared one in place would take
        // the built curve away from the earlier view, which still has to find the same object.
        EXPECT_FALSE(context.cache().same_cache(before.cache()));
        EXPECT_TRUE(context.cache().borrow()->curve_rebuilt.empty());
        EXPECT_EQ(cached_curve(before.cache(), A), built);
        EXPECT_EQ(cached_curve(MarketView::base(context).cache(), A), nullptr);
        // The working store is the supplied objects again, shared.
        EXPECT_EQ(context.constructed_elements().discount_curve(MarketIndex::Kind::SONIA), nullptr);
        EXPECT_EQ(curve_object_of(context.constructed_elements(), C), curve_object_of(context.supplied_elements(), C));
    }
}

// Writing the flag is the counterpart to the builders: it leaves cache and timestamp alone. The
// curve is requested first because an empty cache could not show that anything was kept.
TEST_F(Context, SettingTheAnchorFlagKeepsTheCacheAndTheSnapshotTimestamp) {
    PricingContext context = three_curve_context();
    ASSERT_TRUE(MarketView::base(context).handle_request(curves_request({A})));
    context.with_snapshot_timestamp(noon);
    // Copying a MarketCache copies a handle and not the contents, so same_cache can later tell
    // whether the context replaced its cache.
    const MarketCache cache = context.cache();
    context.anchor_fixings = false;
    EXPECT_EQ(context.snapshot_timestamp(), noon);
    EXPECT_EQ(PricingContext(context).snapshot_timestamp(), noon);
    EXPECT_TRUE(context.cache().same_cache(cache));
    EXPECT_NE(cached_curve(context.cache(), A), nullptr);
    EXPECT_FALSE(MarketView::base(context).anchor_fixings());
}

// One call writes two settings: a context that starts with SOFR and USD ends with ESTR and EUR. An
// earlier with_base_index or with_base_currency is thus overridden by it.
TEST_F(Context, CsaPolicySetsTheBaseIndexAndCurrency) {
    PricingContext context;
    context.with_csa_policy(SingleCurveCSADiscountPolicy(MarketIndex::Kind::ESTR, Currency::EUR));
    EXPECT_EQ(context.base_index(), MarketIndex(MarketIndex::Kind::ESTR));
    EXPECT_EQ(context.base_currency(), Currency::EUR);
}

// The caller's store, the supplied store and the working store are separate maps that point to one
// curve object. Erasing a key from the working map changes that map alone.
TEST_F(Context, SuppliedElementsAreSharedButTheMapsAreNot) {
    PricingContext context;
    ConstructedElementStore supplied;
    put_element(supplied.discount_curves, A, curve_element(A, today));
    context.with_constructed_elements(supplied);
    EXPECT_EQ(curve_object_of(context.constructed_elements(), A), curve_object_of(supplied, A));
    EXPECT_EQ(curve_object_of(context.supplied_elements(), A), curve_object_of(supplied, A));
    context.constructed_elements_mut().discount_curves.erase(A);
    EXPECT_EQ(curve_object_of(context.constructed_elements(), A), nullptr);
    EXPECT_EQ(curve_object_of(context.supplied_elements(), A), curve_object_of(supplied, A));
}

// Asking for mutable access counts as a change of the inputs, whether or not anything is written.
// Unlike the builders it keeps the cache object and empties it, so a view made earlier loses its
// cached curves too.
TEST_F(Context, EmptyingTheWorkingStoreEmptiesTheSharedCacheInPlace) {
    PricingContext context = three_curve_context();
    const MarketView view = MarketView::base(context);
    ASSERT_TRUE(view.handle_request(curves_request({A})));
    const MarketCache cache = context.cache();
    context.with_snapshot_timestamp(noon);
    // The returned reference is dropped: the call alone has the effects checked below.
    context.constructed_elements_mut();
    EXPECT_EQ(context.snapshot_timestamp(), std::nullopt);
    EXPECT_TRUE(context.cache().same_cache(cache));
    EXPECT_TRUE(view.cache().borrow()->curve_rebuilt.empty());
}

// Both calls need to write to the cache, which an open borrow forbids. The conflict is thrown,
// even from initialize, whose failures over market data come back in its result.
TEST_F(Context, ABorrowOfTheCacheDuringEmptyingOrInitialisingIsAnInternalFault) {
    PricingContext context = three_curve_context();
    // A named borrow lasts to the end of the test and so covers both calls. Where other tests
    // write borrow()->, the temporary is released at the end of the expression.
    const Borrow<CachedMarket> reading = context.cache().borrow();
    EXPECT_THROW(context.constructed_elements_mut(), InternalFault);
    EXPECT_THROW((void)context.initialize(), InternalFault);
}

PricerConfiguration pricer(InstrumentType type, Kind kind) { return {type, PricerImplementation::of(kind), {}}; }

// Pins the messages and which failure wins when several are present: pricer configurations come
// before curves, and curves before credit curves. Surfaces, cubes and simulations are tested one
// at a time, so their place in the order is not fixed here.
TEST_F(Context, ValidateReportsTheFirstFailure) {
    const PricerConfiguration bad = pricer(InstrumentType::Swap, Kind::Bond);
    // The inner text is taken from the configuration itself, so the cases pin the prefix and the
    // order but not the wording of that rule. Reading error() relies on a Swap with a Bond pricer
    // being invalid.
    const std::string bad_text = bad.validate().error().to_string();
    CreditCurveConfiguration credit;
    credit.market_index = MarketIndex::credit("ACME");
    VolatilitySurfaceConfiguration surface;
    surface.market_index = A;
    VolatilityCubeConfiguration cube;
    cube.market_index = A;
    SimulationConfiguration simulation;
    simulation.market_index = A;
    struct Case {
        const char* what;
        std::function<void(PricingContext&)> fill;
        std::string error;  // empty: valid
    };
    const Case cases[] = {
        {"a bad pricer configuration before its duplicate",
         [&](PricingContext& c) {
             // Both entries are for Swap, so a duplicate is present as well. The first is invalid
             // by itself, and that is what gets reported.
             c.with_pricer_configurations({bad, pricer(InstrumentType::Swap, Kind::DiscountedCashflow)});
         },
         "validating pricer configuration for Swap: " + bad_text},
        {"a duplicate pricer configuration",
         [&](PricingContext& c) {
             c.with_pricer_configurations({pricer(InstrumentType::Swap, Kind::DiscountedCashflow),
                                           pricer(InstrumentType::Swap, Kind::DiscountedCashflow)});
         },
         "Invalid value error: Duplicate pricer configuration for instrument type Swap"},
        {"pricer configurations before curves",
         [&](PricingContext& c) {
             c.with_pricer_configurations({bad}).with_curve_configurations({curve(A, {}), curve(A, {})});
         },
         "validating pricer configuration for Swap: " + bad_text},
        {"a curve duplicate before a credit one",
         [&](PricingContext& c) {
             // Credit curves are set first, yet the curve duplicate is reported: validation does
             // not follow the order of the builder calls.
             c.with_credit_curve_configurations({credit, credit})
                 .with_curve_configurations({curve(A, {}), curve(A, {})});
         },
         "Invalid value error: Duplicate curve configuration for SOFR"},
        {"a credit duplicate",
         [&](PricingContext& c) {
             c.with_credit_curve_configurations({credit, credit});
         },
         "Invalid value error: Duplicate credit curve configuration for CREDIT:ACME"},
        {"a surface duplicate",
         [&](PricingContext& c) {
             c.with_volatility_surface_configurations({surface, surface});
         },
         "Invalid value error: Duplicate volatility surface configuration for SOFR"},
        {"a cube duplicate",
         [&](PricingContext& c) {
             c.with_volatility_cube_configurations({cube, cube});
         },
         "Invalid value error: Duplicate volatility cube configuration for SOFR"},
        {"a simulation duplicate",
         [&](PricingContext& c) {
             c.with_simulation_configurations({simulation, simulation});
         },
         "Invalid value error: Duplicate simulation configuration for SOFR"},
        {"one index across the lists",
         [&](PricingContext& c) {
             // Uniqueness holds within a list: A appears once in each of five lists and the
             // context is valid. A copy is changed here because other cases read the captured
             // credit by reference.
             CreditCurveConfiguration credit_on_a = credit;
             credit_on_a.market_index = A;
             c.with_curve_configurations({curve(A, {})})
                 .with_credit_curve_configurations({credit_on_a})
                 .with_volatility_surface_configurations({surface})
                 .with_volatility_cube_configurations({cube})
                 .with_simulation_configurations({simulation})
                 .with_pricer_configurations({pricer(InstrumentType::Swap, Kind::DiscountedCashflow),
                                              pricer(InstrumentType::OIS, Kind::DiscountedCashflow)});
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PricingContext context;
        c.fill(context);
        const auto r = context.validate();
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().to_string();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.error);
        }
    }
    PricingContext two;
    two.with_pricer_configurations({pricer(InstrumentType::Swap, Kind::DiscountedCashflow),
                                    pricer(InstrumentType::OIS, Kind::DiscountedCashflow)});
    // The lookup returns a pointer into the context's own list, so it must not be kept across a
    // change of that list. OIS stands second, so a lookup that ignored the type and took the first
    // entry would fail here.
    EXPECT_EQ(two.pricer_configuration(InstrumentType::OIS), &two.pricer_configurations()[1]);
    EXPECT_EQ(two.pricer_configuration(InstrumentType::Loan), nullptr);
}

// Having nothing to build is not an error: initialize succeeds without quotes or configurations.
TEST_F(Context, InitialisingAnEmptyContextLeavesAnEmptyCache) {
    PricingContext context;
    ASSERT_TRUE(context.initialize());
    const auto market = context.cache().borrow();
    EXPECT_TRUE(market->elements.discount_curves.empty());
    EXPECT_TRUE(market->curve_rebuilt.empty());
    EXPECT_TRUE(market->bootstrapped_curves.empty());
}

// Eager initialisation puts each curve in the working store and in the cache, and both must hold
// the same object, not two equal builds.
TEST_F(Context, InitialisingBuildsEveryCurveAndSeedsTheCache) {
    PricingContext context = three_curve_context();
    ASSERT_TRUE(context.initialize());
    for (const MarketIndex& index : {A, B, C}) {
        SCOPED_TRACE(index.to_string());
        EXPECT_EQ(flag(context.cache(), index), false);
        EXPECT_EQ(cached_curve(context.cache(), index), curve_object_of(context.constructed_elements(), index));
        EXPECT_TRUE(context.cache().borrow()->bootstrapped_curves.contains(index));
    }
    // The base view finds everything settled and constructs nothing.
    const MarketView view = MarketView::base(context);
    const auto answer = view.handle_request(curves_request({A, B, C}));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(curve_object_of(answer->elements, B), curve_object_of(context.constructed_elements(), B));
}

TEST_F(Context, ASuppliedCurveIsFlaggedAndServedWithoutConstruction) {
    PricingContext context;
    // The default quote store is dated 1970-01-01, so one for today is set to go with the supplied
    // curve. It is given no quotes and the context no curve configuration, so A can come only from
    // the supplied store.
    context.with_quote_store(QuoteStore(today));
    ConstructedElementStore supplied;
    put_element(supplied.discount_curves, A, curve_element(A, today));
    context.with_constructed_elements(supplied);
    ASSERT_TRUE(context.initialize());
    EXPECT_EQ(flag(context.cache(), A), false);
    const auto answer = MarketView::base(context).handle_request(curves_request({A}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(curve_object_of(answer->elements, A), curve_object_of(supplied, A));
}

// A failed initialisation is not rolled back as a whole: the working store keeps what was supplied
// or finished before the failing stage, while the cache stays empty. A filled working store is
// therefore no sign of success.
TEST_F(Context, InitialisationFailures) {
    ConstructedElementStore supplied_a;
    put_element(supplied_a.discount_curves, A, curve_element(A, today));
    CreditCurveConfiguration credit;
    credit.market_index = MarketIndex::credit("ACME");
    struct Case {
        const char* what;
        std::function<void(PricingContext&)> fill;
        std::string error;
        std::vector<MarketIndex> kept;  // discount curves left in the working store
    };
    const Case cases[] = {
        {"a missing quote",
         [](PricingContext& c) {
             c.with_quote_store(QuoteStore(today))
                 .with_curve_configurations({curve(A, {"FixedRateDeposit_USD_SOFR_2Y"})});
         },
         "bootstrapping discount curves: Not found error: Quote FixedRateDeposit_USD_SOFR_2Y not found in quotes.",
         {}},
        {"credit curves after good discount curves",
         [&](PricingContext& c) {
             // The discount stage finishes its three curves before the credit stage fails on an
             // index without quotes, which is why A, B and C are kept.
             c.with_quote_store(three_curve_quotes())
                 .with_curve_configurations(three_curves())
                 .with_credit_curve_configurations({credit});
         },
         "bootstrapping credit curves: Invalid value error: Credit curve CREDIT:ACME has no quotes",
         {A, B, C}},
        {"a curve on a supplied curve without configuration",
         [&](PricingContext& c) {
             // B discounts on A. Although A is supplied as a finished curve, the bootstrap asks
             // for its configuration and refuses; the supplied A stays in the working store.
             c.with_quote_store(three_curve_quotes())
                 .with_curve_configurations({curve(B, b_quotes)})
                 .with_constructed_elements(supplied_a);
         },
         "bootstrapping discount curves: Not found error: Curve TermSOFR3m requires SOFR for discounting but no curve "
         "configuration was provided for it. Add market data (pillars) and configuration for SOFR.",
         {A}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PricingContext context;
        c.fill(context);
        const auto r = context.initialize();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.error);
        // Size and lookups together pin the exact set: with equal counts and each expected index
        // found, no other curve can be there.
        EXPECT_EQ(context.constructed_elements().discount_curves.size(), c.kept.size());
        for (const auto& index : c.kept) EXPECT_NE(context.constructed_elements().discount_curve(index), nullptr);
        EXPECT_TRUE(context.cache().borrow()->curve_rebuilt.empty());
        EXPECT_TRUE(context.cache().borrow()->elements.discount_curves.empty());
    }
}

}  // namespace
}  // namespace ravelind
