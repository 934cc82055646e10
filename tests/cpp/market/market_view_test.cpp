// Market views: on-demand construction in dependency order, the scenario
// rule (rebuild what a nonzero shock reaches, adopt copies of the rest),
// supplied objects, dividend curves and what a failure leaves behind.

#include "market/market_view.hpp"

#include <gtest/gtest.h>

#include "context_support.hpp"

namespace ravelind {
namespace {

using namespace testing;
using ER = ConstructedElementRequest;

// Fixture shared by the tests below; it supplies the one-shock scenario and resets the forward
// recording state between tests.
class View : public ::testing::Test {
protected:
    // GoogleTest runs this after a failed ASSERT as well, so a test that returns early still stops
    // recording and rewinds before the next one starts.
    void TearDown() override {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
    // The value is added to the quoted level: 0.001 on a mid of 0.05 serves 0.051.
    static Scenario shock(std::string target, double value) { return Scenario{{Shock{std::move(target), value}}}; }
};

// Sampling date for comparing discount factors. It has to lie after the curves' reference date,
// where each factor is 1 and a shock would not show.
const Date later = Date::from_ymd(2025, 9, 1);

TEST_F(View, TheBaseViewConstructsOnceIntoTheContextCache) {
    const PricingContext context = three_curve_context();
    const MarketView view = MarketView::base(context);
    EXPECT_TRUE(view.cache().same_cache(context.cache()));
    const auto first = view.handle_request(curves_request({B}));
    ASSERT_TRUE(first) << first.error().to_string();
    // B's dependency A was settled first; C was not asked for.
    EXPECT_EQ(flag(context.cache(), A), false);
    // The flag has three states: nullopt when the cache has no entry for the index, false when the
    // object was built or adopted without a shock reaching it, and true when the scenario forced a
    // rebuild.
    EXPECT_EQ(flag(context.cache(), B), false);
    EXPECT_EQ(flag(context.cache(), C), std::nullopt);
    // A sits in the cache as a dependency, but the answer carries just the index that was
    // requested.
    EXPECT_EQ(first->elements.discount_curves.size(), 1u);
    // Comparing addresses across the two requests detects a second construction, which equal
    // discount factors would hide. The answer must also point at the cached object itself, not at
    // a copy.
    const ADCurveElement* built = cached_curve(context.cache(), B);
    const auto second = view.handle_request(curves_request({B}));
    ASSERT_TRUE(second);
    EXPECT_EQ(cached_curve(context.cache(), B), built);
    EXPECT_EQ(curve_object_of(second->elements, B), built);
}

TEST_F(View, AShockRebuildsItsCurveAndItsDependentsAndAdoptsTheRest) {
    PricingContext context = three_curve_context();
    // The base curves have to exist before the scenarios run. Without them there is nothing to
    // adopt, and an untouched curve would be constructed from its configuration instead.
    ASSERT_TRUE(context.initialize());
    const QuoteStore quotes_before = context.quote_store();
    const ADCurveElement* base_a = cached_curve(context.cache(), A);

    struct Case {
        const char* what;
        Scenario scenario;
        // B is discounted on A while C depends on neither, so a shock on A marks A and B, and a
        // shock on B's own quote marks B alone.
        bool a, b, c;  // rebuilt
    };
    // Negative zero compares equal to zero although its bits differ, so both zero cases must count
    // as no shock and lead to adoption.
    const Case cases[] = {
        {"a nonzero shock on A", shock(a_quote, 0.001), true, true, false},
        {"a zero shock", shock(a_quote, 0.0), false, false, false},
        {"a negative zero shock", shock(a_quote, -0.0), false, false, false},
        {"a shock on B alone", shock(b_quotes[1], 0.001), false, true, false},
        {"no shocks", Scenario{}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a view with a cache of its own, so flags and curves from one scenario
        // cannot leak into the next or into the base context.
        const MarketView view(context, c.scenario);
        const auto answer = view.handle_request(curves_request({A, B, C}));
        ASSERT_TRUE(answer) << answer.error().to_string();
        EXPECT_EQ(flag(view.cache(), A), c.a);
        EXPECT_EQ(flag(view.cache(), B), c.b);
        EXPECT_EQ(flag(view.cache(), C), c.c);
        for (const MarketIndex& index : {A, B, C}) {
            SCOPED_TRACE(index.to_string());
            // Adopted or rebuilt, the view's object is its own.
            EXPECT_NE(curve_object_of(answer->elements, index), cached_curve(context.cache(), index));
            const bool rebuilt = *flag(view.cache(), index);
            const double shocked = df(answer->elements, index, later);
            const double base = df(context.constructed_elements(), index, later);
            // An adopted copy must reproduce the base factor exactly, hence equality without a
            // tolerance. A rebuilt curve must differ, which shows that the shock reached the
            // bootstrap and not just the flag.
            if (rebuilt) {
                EXPECT_NE(shocked, base);
            } else {
                EXPECT_EQ(shocked, base);
            }
        }
    }
    // The base market and the quotes are as they were.
    EXPECT_EQ(cached_curve(context.cache(), A), base_a);
    // The base entries keep the unshocked flag, so five scenario views have written nothing into
    // the context's cache.
    for (const MarketIndex& index : {A, B, C}) EXPECT_EQ(flag(context.cache(), index), false);
    EXPECT_EQ(context.quote_store().quote(a_quote)->levels, quotes_before.quote(a_quote)->levels);
}

TEST_F(View, TheFirstConfigurationOfAnIndexIsTheOneBuilt) {
    // Both configurations name the same index but different quotes, so the pillar label of the
    // built curve tells which one was used. Letting a later entry replace an earlier one would
    // show the 9Y label.
    PricingContext context;
    context.with_quote_store(three_curve_quotes())
        .with_curve_configurations({curve(A, {a_quote}), curve(A, {"FixedRateDeposit_USD_SOFR_9Y"})});
    const auto answer = MarketView::base(context).handle_request(curves_request({A}));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->elements.discount_curve(A)->curve()->pillar_labels(), std::vector<std::string>{a_quote});
}

TEST_F(View, AScenarioViewKeepsTheCacheItIsGiven) {
    PricingContext context = three_curve_context();
    // The view's entry for A becomes visible through this const object, so a cache acts as a
    // handle on shared contents and constness does not stop it from being filled.
    const MarketCache scenario_cache;
    const MarketView view = MarketView(context, shock(a_quote, 0.001)).with_cache(scenario_cache);
    ASSERT_TRUE(view.handle_request(curves_request({A})));
    EXPECT_EQ(flag(scenario_cache, A), true);
    // The context was never initialized, and the scenario view does not fill the base cache on its
    // behalf.
    EXPECT_EQ(flag(context.cache(), A), std::nullopt);
    // Without a base curve an untouched configured curve is constructed, not adopted.
    const MarketView other(context, shock(c_quote, 0.001));
    // The flag is false although the curve was freshly constructed: it records whether a shock
    // reached the curve, not whether construction took place.
    ASSERT_TRUE(other.handle_request(curves_request({A})));
    EXPECT_EQ(flag(other.cache(), A), false);
}

TEST_F(View, ShockedQuotesAreServedWithoutChangingTheStore) {
    const PricingContext context = three_curve_context();
    const MarketView view(context, shock(a_quote, 0.001));
    // The shock is applied as the quote is read: A's mid becomes 0.05 + 0.001 = 0.051, C's stays
    // at 0.03, and an unknown identifier gives a failed result. The store still answers 0.05
    // afterwards.
    EXPECT_DOUBLE_EQ(*view.select(a_quote)->levels.mid, 0.051);
    EXPECT_DOUBLE_EQ(*view.select(c_quote)->levels.mid, 0.03);
    EXPECT_FALSE(view.select("FixedRateDeposit_USD_SOFR_7Y"));
    EXPECT_DOUBLE_EQ(*context.quote_store().quote(a_quote)->levels.mid, 0.05);
    EXPECT_EQ(view.evaluation_date(), today);
    EXPECT_EQ(view.reference_date(), today);
}

TEST_F(View, CircularDependenciesFailAtTheCurveReachedTwice) {
    PricingContext context;
    // A is the product of B and C, and B discounts on A.
    context.with_quote_store(three_curve_quotes())
        .with_curve_configurations({CurveConfiguration::composite(A, B, C), curve(B, b_quotes), curve(C, {c_quote})});
    // Settling A asks for B, and B asks for A again before A is finished. The error names the
    // index met for the second time, which prints as SOFR.
    const auto r = MarketView::base(context).handle_request(curves_request({A}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Invalid value error: Circular curve dependency at SOFR");

    // A curve whose dependencies name itself is no cycle.
    CurveConfiguration own = curve(A, {a_quote});
    ASSERT_TRUE(own.resolve(context.quote_store(), Level::Mid));
    // Establishes that A really lists itself among its dependencies. Without this check, the
    // successful request below could pass merely because there was no self-reference to ignore.
    ASSERT_TRUE(own.dependencies(BootstrapDiscountPolicy(A, Currency::USD)).value().contains(A));
    PricingContext plain = three_curve_context();
    EXPECT_TRUE(MarketView::base(plain).handle_request(curves_request({A})));
}

TEST_F(View, SuppliedCurves) {
    ConstructedElementStore supplied;
    // The factor of 0.9 sets this curve apart from the default of 0.97. Later checks compare
    // against the supplied object to tell adoption from a bootstrap.
    put_element(supplied.discount_curves, A, curve_element(A, today, 0.9));
    {
        SCOPED_TRACE("without a configuration: adopted into every view");
        PricingContext context;
        context.with_quote_store(three_curve_quotes())
            .with_curve_configurations({curve(B, b_quotes)})
            .with_constructed_elements(supplied);
        // No configuration links a_quote to A here, so even the shocked scenario has no path to
        // the curve and adopts it with a false flag.
        for (const Scenario& scenario : {Scenario{}, shock(a_quote, 0.001)}) {
            const MarketView view(context, scenario);
            const auto answer = view.handle_request(curves_request({A}));
            ASSERT_TRUE(answer) << answer.error().to_string();
            EXPECT_EQ(flag(view.cache(), A), false);
            // A different address with an identical factor means that the view holds a copy,
            // leaving the supplied object to its owner.
            EXPECT_NE(curve_object_of(answer->elements, A), curve_object_of(supplied, A));
            EXPECT_EQ(df(answer->elements, A, later), df(supplied, A, later));
            // A supplied curve has no bootstrap result for the calibration
            // instruments of a curve discounted on it to be priced against.
            const auto b = view.handle_request(curves_request({B}));
            ASSERT_FALSE(b);
            EXPECT_EQ(b.error().to_string(),
                      "pricing calibration instrument 'Swap_USD_TermSOFR3m_1Y': Not found error: Missing discount "
                      "curve SOFR");
            // A failed build leaves no entry for B, so a half-made curve cannot be served by a
            // later request. A's own entry is unaffected.
            EXPECT_EQ(flag(view.cache(), B), std::nullopt);
        }
    }
    {
        SCOPED_TRACE("with a configuration: adopted unless the scenario touches it");
        PricingContext context;
        context.with_quote_store(three_curve_quotes())
            .with_curve_configurations({curve(A, {a_quote})})
            .with_constructed_elements(supplied);
        // A's configuration does not use c_quote, so the supplied curve is preferred to a
        // bootstrap even though one would be possible.
        const MarketView untouched(context, shock(c_quote, 0.001));
        ASSERT_TRUE(untouched.handle_request(curves_request({A})));
        EXPECT_EQ(df(untouched.cache().borrow()->elements, A, later), df(supplied, A, later));
        // A's configuration does use a_quote, so the shock overrides the supplied curve. The
        // factor then comes from the shocked quote and no longer matches the supplied one.
        const MarketView touched(context, shock(a_quote, 0.001));
        ASSERT_TRUE(touched.handle_request(curves_request({A})));
        EXPECT_EQ(flag(touched.cache(), A), true);
        EXPECT_NE(df(touched.cache().borrow()->elements, A, later), df(supplied, A, later));
    }
    {
        SCOPED_TRACE("with a configuration naming a missing quote: resolution fails first");
        PricingContext context;
        context.with_quote_store(QuoteStore(today))
            .with_curve_configurations({curve(A, {a_quote})})
            .with_constructed_elements(supplied);
        // The supplied A could have answered this request, yet it fails: the configuration is
        // resolved against the quotes before adoption is considered. A configured index therefore
        // needs its quotes even when its curve is supplied.
        const auto r = MarketView::base(context).handle_request(curves_request({A}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Not found error: Quote " + a_quote + " not found in quotes.");
    }
    {
        SCOPED_TRACE("neither configuration nor curve");
        const PricingContext context;
        const auto r = MarketView::base(context).handle_request(curves_request({C}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Not found error: No discount curve or construction configuration for ESTR");
    }
}

TEST_F(View, DividendCurvesComeOnlyFromSuppliedObjects) {
    const MarketIndex equity = MarketIndex::equity("ABC");
    ConstructedElementStore supplied;
    put_element(supplied.dividend_curves, equity, DividendCurveElement(equity, curve_object(today)));
    PricingContext context;
    // No quotes or curve configurations are set, so the supplied element alone has to satisfy the
    // request.
    context.with_constructed_elements(supplied);
    const PricingContext empty;
    struct Case {
        const char* what;
        // Points at one of the two contexts above, which outlive the table.
        const PricingContext* context;
        ConstructedElementRequest request;
        std::string error;  // empty: succeeds
        bool present;
    };
    const Case cases[] = {
        {"required, supplied", &context, ConstructedElementRequest::dividend_curve(equity), "", true},
        {"optional, supplied", &context, ConstructedElementRequest::optional_dividend_curve(equity), "", true},
        {"optional, missing", &empty, ConstructedElementRequest::optional_dividend_curve(equity), "", false},
        {"required, missing", &empty, ConstructedElementRequest::dividend_curve(equity),
         "Not found error: No dividend curve for EQ:ABC", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MarketView view(*c.context, Scenario{});
        const auto answer = view.handle_request(MarketDataRequest().with_constructed_elements_request({c.request}));
        if (!c.error.empty()) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().to_string(), c.error);
            continue;
        }
        ASSERT_TRUE(answer) << answer.error().to_string();
        // A missing optional curve still counts as success, with no entry in the answer. Callers
        // have to test for presence before using at().
        EXPECT_EQ(answer->elements.dividend_curves.contains(equity), c.present);
        if (c.present) {
            EXPECT_NE(&answer->elements.dividend_curves.at(equity).curve().get(),
                      &supplied.dividend_curves.at(equity).curve().get());
        }
    }
}

TEST_F(View, AFailedConstructionKeepsTheSettledDependenciesAndNoBorrow) {
    // A composite of A (bootstrapped) and a supplied C on another day counter.
    ConstructedElementStore supplied;
    // curve_object counts days on Actual365, which clashes with the bootstrapped A. The failure
    // therefore comes while combining the two curves, after both have been settled.
    put_element(supplied.discount_curves, C, curve_element(C, today));
    PricingContext context;
    context.with_quote_store(three_curve_quotes())
        .with_curve_configurations({CurveConfiguration::composite(MarketIndex::Kind::SONIA, A, C), curve(A, {a_quote})})
        .with_constructed_elements(supplied);
    const MarketView view = MarketView::base(context);
    const auto r = view.handle_request(curves_request({MarketIndex::Kind::SONIA}));
    ASSERT_FALSE(r);
    // The dependencies stay cached, so a later request can reuse them, while the composite itself
    // has no entry.
    EXPECT_EQ(flag(view.cache(), A), false);
    EXPECT_EQ(flag(view.cache(), C), false);
    EXPECT_EQ(flag(view.cache(), MarketIndex::Kind::SONIA), std::nullopt);
    // borrow_mut throws if another borrow is still held, so this catches a guard kept alive on the
    // error path. The cast discards the new borrow, which ends at once.
    EXPECT_NO_THROW((void)view.cache().borrow_mut());
}

// Surfaces, credit curves and simulations follow the scenario rule too: a
// supplied object is adopted unless the shocks reach its configuration.
TEST_F(View, SuppliedObjectsOfOtherKindsAreAdoptedUnlessTouched) {
    const MarketIndex acme = MarketIndex::credit("ACME");
    const std::string vol_quote = "EuropeanSwaption_USD_SOFR_1Y_5Y_Normal_Atm";
    HullWhiteCalibrationRecord record;
    // A recognisable value, looked up later to show that the records came along with the adopted
    // simulation.
    record.identifier = "x";
    ConstructedElementStore supplied;
    put_element(supplied.volatility_surfaces, A, surface_element(A, "supplied"));
    put_element(supplied.credit_curves, acme, CreditCurveElement(acme, curve_object(today), 0.35));
    put_element(supplied.simulations, A,
                MonteCarloSimulationElement(
                    A, std::make_unique<FixedSimulation>(A, std::vector<std::vector<Dual>>{{Dual(1.0), Dual(2.0)}}),
                    std::vector<HullWhiteCalibrationRecord>{record}));
    // None of these three configurations can be built: the volatility and CDS quotes are absent
    // from the store and the simulation has no horizon. A successful answer therefore proves
    // adoption, and a construction error proves that the supplied object was passed over.
    VolatilitySurfaceConfiguration surface;
    surface.market_index = A;
    surface.quotes = {vol_quote};
    CreditCurveConfiguration credit;
    credit.market_index = acme;
    // Ties the credit curve to A, so a shock on a_quote reaches it without touching its own CDS
    // quote.
    credit.discount_index = A;
    credit.quotes = {"CDS_ACME_5Y"};
    SimulationConfiguration simulation;
    simulation.market_index = A;
    PricingContext context;
    context.with_quote_store(three_curve_quotes())
        .with_curve_configurations({curve(A, {a_quote})})
        .with_volatility_surface_configurations({surface})
        .with_credit_curve_configurations({credit})
        .with_simulation_configurations({simulation})
        .with_constructed_elements(supplied);
    const auto request = MarketDataRequest().with_constructed_elements_request(
        {ER::volatility_surface(A), ER::credit_curve(acme), ER::simulation(A)});

    // None of the three configurations depends on c_quote, directly or through A, so the supplied
    // objects are expected back.
    const MarketView untouched(context, shock(c_quote, 0.001));
    const auto answer = untouched.handle_request(request);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(untouched.cache().borrow()->surface_rebuilt.at(A), false);
    const VolatilitySurfaceElement& adopted_surface = answer->elements.volatility_surfaces.at(A);
    EXPECT_EQ(surface_tag(adopted_surface), "supplied");
    // The tag matches but the object differs, so the surface was cloned rather than shared.
    EXPECT_FALSE(adopted_surface.shares_object_with(supplied.volatility_surfaces.at(A)));
    EXPECT_NE(&answer->elements.credit_curves.at(acme).curve().get(), &supplied.credit_curves.at(acme).curve().get());
    // A simulation's paths are shared, its records copied.
    const MonteCarloSimulationElement& adopted_simulation = answer->elements.simulations.at(A);
    EXPECT_TRUE(adopted_simulation.shares_object_with(supplied.simulations.at(A)));
    EXPECT_EQ(adopted_simulation.calibration_records->at(0).identifier, "x");
    // Dereferencing and taking the address compares where the two record lists are stored, since
    // equal contents alone would not show a copy.
    EXPECT_NE(&*adopted_simulation.calibration_records, &*supplied.simulations.at(A).calibration_records);

    struct Case {
        const char* what;
        std::string target;
        ER request;
        std::string error;
    };
    const Case cases[] = {
        // Rebuilt from the quote store, which lacks the quote.
        {"a shocked surface quote", vol_quote, ER::volatility_surface(A),
         "building volatility surface SOFR: Not found error: Quote not found: " + vol_quote},
        {"a shocked CDS quote", "CDS_ACME_5Y", ER::credit_curve(acme), "Not found error: CDS quote CDS_ACME_5Y"},
        {"a shocked discount curve of a credit curve", a_quote, ER::credit_curve(acme),
         "Not found error: CDS quote CDS_ACME_5Y"},
        // Rebuilt, and its configuration has no horizon.
        {"a shocked discount curve of a simulation", a_quote, ER::simulation(A),
         "Invalid value error: Simulation for SOFR has an empty date grid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The shock alone decides the outcome: the same context answered these requests under
        // c_quote. In the a_quote cases A itself can be rebuilt, and the error comes from the
        // object that depends on it.
        const MarketView touched(context, shock(c.target, 0.001));
        const auto r = touched.handle_request(MarketDataRequest().with_constructed_elements_request({c.request}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.error);
    }
}

TEST_F(View, ConstructionOutsideCurvesIsNotBuiltYet) {
    // No objects are supplied, so each request has to go through its configuration or fail for
    // want of one.
    PricingContext context;
    VolatilitySurfaceConfiguration surface;
    surface.market_index = A;
    CreditCurveConfiguration credit;
    credit.market_index = MarketIndex::credit("ACME");
    credit.discount_index = A;
    context.with_quote_store(three_curve_quotes())
        .with_curve_configurations({curve(A, {a_quote})})
        .with_volatility_surface_configurations({surface})
        .with_credit_curve_configurations({credit});
    struct Case {
        ConstructedElementRequest request;
        std::string error;
    };
    // Two kinds of failure are covered: a configuration that exists but has no quotes, and an
    // index with no configuration at all. The messages must tell them apart, and the surface error
    // also carries the prefix of the step that failed.
    const Case cases[] = {
        {ConstructedElementRequest::volatility_surface(A),
         "building volatility surface SOFR: Invalid value error: Volatility surface for SOFR requires at least one "
         "quote"},
        {ConstructedElementRequest::volatility_cube(A), "Not found error: No volatility cube configuration for SOFR"},
        {ConstructedElementRequest::credit_curve(MarketIndex::credit("ACME")),
         "Invalid value error: Credit curve CREDIT:ACME has no quotes"},
        {ConstructedElementRequest::credit_curve(MarketIndex::credit("XYZ")),
         "Not found error: No credit curve configuration for CREDIT:XYZ"},
        {ConstructedElementRequest::simulation(A), "Not found error: No simulation configuration for SOFR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const MarketView view(context, Scenario{});
        const auto r = view.handle_request(MarketDataRequest().with_constructed_elements_request({c.request}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.error);
        // Each error path must have released its hold on the cache, or this exclusive borrow would
        // throw.
        EXPECT_NO_THROW((void)view.cache().borrow_mut());
    }
}

}  // namespace
}  // namespace ravelind
