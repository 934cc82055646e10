// Surfaces and cubes in the market: eager initialisation, the scenario rule,
// FX surfaces answered from either side of their pair, calibration quotes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "market/market_view.hpp"
#include "market/pricing_context.hpp"
#include "volatility/oriented_fx_vol_surface.hpp"

namespace ravelind {
namespace {

using ER = ConstructedElementRequest;

// The valuation date that the quote store and the hand-written expiries share. The 1Y node falls
// on 2026-01-02, the date the FX test asks for, so moving this date means moving that one too.
const Date today = Date::from_ymd(2025, 1, 2);
const MarketIndex xyz = MarketIndex::equity("XYZ");
const MarketIndex abc = MarketIndex::equity("ABC");
const MarketIndex sofr = MarketIndex::Kind::SOFR;
// The two orientations of one currency pair are separate market indices. A surface stored under
// one is not found by a plain lookup of the other, which is what the reversed-pair test relies on.
const MarketIndex eurusd = MarketIndex::fx_pair(FxPair{Currency::EUR, Currency::USD});
const MarketIndex usdeur = MarketIndex::fx_pair(FxPair{Currency::USD, Currency::EUR});

const std::vector<std::string> xyz_quotes{"EquityCall_USD_XYZ_1Y_Absolute_100", "EquityCall_USD_XYZ_2Y_Absolute_100"};
const std::vector<std::string> abc_quotes{"EquityCall_USD_ABC_1Y_Absolute_50"};
const std::vector<std::string> sofr_quotes{"Swaption_USD_SOFR_1Y_5Y_ATM_Normal", "Swaption_USD_SOFR_2Y_5Y_ATM_Normal"};
// These strikes are quoted in USDEUR terms, so a EURUSD strike K reads this smile at 1/K. The
// EURUSD list below holds a different volatility, 0.15, so a test can tell which surface gave the
// answer.
const std::vector<std::string> usdeur_quotes{"FxCall_USDEUR_1Y_Absolute_0.8", "FxCall_USDEUR_1Y_Absolute_0.9"};
const std::vector<std::string> eurusd_quotes{"FxCall_EURUSD_1Y_Absolute_1.2"};

// Builds a fresh store holding the eight quotes named above. Expected numbers in the tests come
// from these mids, for example XYZ 0.20 at 1Y and 0.22 at 2Y, so changing one here changes those
// expectations.
QuoteStore quotes() {
    QuoteStore store(today);
    // The value() call makes a malformed identifier fail here, while the store is being filled,
    // rather than later as a puzzling lookup error. Only the mid is set; the other two levels stay
    // empty.
    const auto add = [&](const std::string& id, double mid) {
        store.add_quote(Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}});
    };
    add(xyz_quotes[0], 0.20);
    add(xyz_quotes[1], 0.22);
    add(abc_quotes[0], 0.30);
    add(sofr_quotes[0], 0.010);
    add(sofr_quotes[1], 0.011);
    add(usdeur_quotes[0], 0.12);
    add(usdeur_quotes[1], 0.10);
    add(eurusd_quotes[0], 0.15);
    return store;
}

// Works for surfaces and cubes alike because both configuration types have a market_index and a
// quotes member. The identifiers are not checked here, so a test can pass a missing or mismatched
// one and see the build reject it.
template <class Configuration>
Configuration configuration(const MarketIndex& index, std::vector<std::string> ids) {
    Configuration c;
    c.market_index = index;
    c.quotes = std::move(ids);
    return c;
}
const auto surface = configuration<VolatilitySurfaceConfiguration>;
const auto cube = configuration<VolatilityCubeConfiguration>;

// Reads one volatility by expiry period and key, which for the equity surfaces is the absolute
// strike. The first value() unwraps the result and the second takes the plain number out of it. It
// is for lookups expected to succeed; failures are tested through the request's own result.
double vol(const ConstructedElementStore& elements, const MarketIndex& index, const char* expiry, double key) {
    return elements.volatility_surface(index)
        ->surface()
        ->volatility_from_period(Period::from_str(expiry).value(), key)
        .value()
        .value();
}

// A scenario with a single shock. The value is added to the quote: 0.01 on a mid of 0.20 gives
// 0.21.
Scenario shock(const std::string& target, double value) { return Scenario{{Shock{target, value}}}; }

TEST(VolatilityMarket, InitialisingBuildsSurfacesAndCubesAndFlagsThem) {
    // No request is made in this test. What it finds in the elements and the cache was put there
    // by initialize() alone.
    PricingContext context;
    context.with_quote_store(quotes())
        .with_volatility_surface_configurations({surface(xyz, xyz_quotes), surface(abc, abc_quotes)})
        .with_volatility_cube_configurations({cube(sofr, sofr_quotes)});
    ASSERT_TRUE(context.initialize());
    const ConstructedElementStore& built = context.constructed_elements();
    // As a period, 18M lies halfway between 1Y and 2Y, so 0.20 and 0.22 blend to 0.21. A linear
    // blend by calendar days, 181 of 365, would give about 0.20992 and miss the tolerance.
    EXPECT_NEAR(vol(built, xyz, "18M", 100.0), 0.21, 1e-15);
    // The 1Y by 5Y point is a quoted node, so its 0.010 must come back exactly and the comparison
    // needs no tolerance.
    EXPECT_EQ(built.volatility_cube(sofr)
                  ->cube()
                  ->volatility_from_period(Period(1, TimeUnit::Years), Period(5, TimeUnit::Years), 0.0)
                  ->value(),
              0.010);
    const auto market = context.cache().borrow();
    // False means the object was built from the base quotes and no scenario forced a rebuild.
    // Comparing whole maps also proves that no other index was flagged.
    EXPECT_EQ(market->surface_rebuilt, (std::unordered_map<MarketIndex, bool>{{xyz, false}, {abc, false}}));
    EXPECT_EQ(market->cube_rebuilt, (std::unordered_map<MarketIndex, bool>{{sofr, false}}));
    // The cache must hold the same object as the context's elements, not an equal copy.
    EXPECT_TRUE(market->elements.volatility_surfaces.at(xyz).shares_object_with(built.volatility_surfaces.at(xyz)));
}

TEST(VolatilityMarket, InitialisationFailuresNameTheStepAndTheObject) {
    // A well-formed identifier that the store does not hold, so the failure comes from the lookup
    // and not from parsing.
    const std::string missing = "EquityCall_USD_XYZ_5Y_Absolute_100";
    PricingContext surfaces;
    surfaces.with_quote_store(quotes()).with_volatility_surface_configurations({surface(xyz, {missing})});
    // Contexts are added from the inside out: first the cause, then the object being built, then
    // the initialisation step. The order of the context() calls is therefore part of the expected
    // error.
    EXPECT_EQ(surfaces.initialize().error(), RVError::not_found("Quote not found: " + missing)
                                                 .context("building volatility surface EQ:XYZ")
                                                 .context("initializing volatility surfaces"));
    PricingContext cubes;
    // The equity quote does exist in the store, so the lookup succeeds and the cube build itself
    // has to refuse it for belonging to another index.
    cubes.with_quote_store(quotes()).with_volatility_cube_configurations({cube(sofr, {xyz_quotes[0]})});
    EXPECT_EQ(cubes.initialize().error(),
              RVError::invalid_value("Quote " + xyz_quotes[0] + " belongs to Some(Equity(\"XYZ\")), expected cube index SOFR")
                  .context("building volatility cube SOFR")
                  .context("initializing volatility cubes"));
    // A failed build must leave no flag behind, or the cache would claim a cube that does not
    // exist.
    EXPECT_TRUE(cubes.cache().borrow()->cube_rebuilt.empty());
}

TEST(VolatilityMarket, AShockRebuildsOnlyTheSurfaceItTouches) {
    PricingContext context;
    context.with_quote_store(quotes())
        .with_volatility_surface_configurations({surface(xyz, xyz_quotes), surface(abc, abc_quotes)});
    ASSERT_TRUE(context.initialize());
    // Both surfaces are requested in each case, so ABC shows what happens to a surface the
    // scenario leaves alone.
    const auto request = MarketDataRequest().with_constructed_elements_request(
        {ER::volatility_surface(xyz), ER::volatility_surface(abc)});
    struct Case {
        const char* what;
        Scenario scenario;
        bool xyz_rebuilt;
        double xyz_1y;
    };
    // The second case shows that naming a quote is not enough: a shock of zero changes no level
    // and must not cause a rebuild. The third names a quote that neither surface uses.
    const Case cases[] = {
        {"a shock on one XYZ quote", shock(xyz_quotes[0], 0.01), true, 0.21},
        {"a zero shock", shock(xyz_quotes[0], 0.0), false, 0.20},
        {"a shock on a quote of no surface", shock("Swap_USD_SOFR_5Y", 0.01), false, 0.20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The context is shared by the three cases but each gets its own view, so the flags read
        // below belong to this scenario.
        const MarketView view(context, c.scenario);
        const auto answer = view.handle_request(request);
        ASSERT_TRUE(answer) << answer.error().to_string();
        // The map is copied out because the borrow lasts only until the end of this statement.
        const auto flags = view.cache().borrow()->surface_rebuilt;
        EXPECT_EQ(flags, (std::unordered_map<MarketIndex, bool>{{xyz, c.xyz_rebuilt}, {abc, false}}));
        EXPECT_NEAR(vol(answer->elements, xyz, "1Y", 100.0), c.xyz_1y, 1e-15);
        // The 2Y quote is not shocked in these cases, so it stays at exactly 0.22 even when the
        // surface was rebuilt for its 1Y quote.
        EXPECT_EQ(vol(answer->elements, xyz, "2Y", 100.0), 0.22);
        // Adopted or rebuilt, never the base object; the base keeps its quotes.
        for (const MarketIndex& index : {xyz, abc})
            EXPECT_FALSE(answer->elements.volatility_surfaces.at(index).shares_object_with(
                context.constructed_elements().volatility_surfaces.at(index)));
        // The shocked 0.21 must stay inside the view. If it reached the base surface, the later
        // cases would start from the wrong number.
        EXPECT_EQ(vol(context.constructed_elements(), xyz, "1Y", 100.0), 0.20);
        // This test starts no recording, so the pillars of the ABC surface must be plain numbers
        // without a tape node.
        for (const auto& [label, number] : answer->elements.volatility_surface(abc)->surface()->pillars())
            EXPECT_FALSE(number.get().has_node());
    }
}

// The request is for EURUSD throughout; what varies is which pair is configured, whether it was
// built beforehand and whether a quote is shocked. A surface for the pair as asked wins over the
// reversed one, whichever is listed first.
TEST(VolatilityMarket, AnFxSurfaceAnswersForTheReversedPair) {
    struct Case {
        const char* what;
        std::vector<VolatilitySurfaceConfiguration> configurations;
        // When false, initialize() is skipped and the surface has to be built while the request is
        // being answered.
        bool initialise;
        Scenario scenario;
        const MarketIndex* found;  // null: fails
        bool inverted;
    };
    const Case cases[] = {
        {"USDEUR alone, eagerly", {surface(usdeur, usdeur_quotes)}, true, Scenario{}, &usdeur, true},
        {"USDEUR alone, on demand", {surface(usdeur, usdeur_quotes)}, false, Scenario{}, &usdeur, true},
        {"USDEUR alone, shocked", {surface(usdeur, usdeur_quotes)}, true, shock(usdeur_quotes[1], 0.01), &usdeur,
         true},
        {"both pairs", {surface(usdeur, usdeur_quotes), surface(eurusd, eurusd_quotes)}, false, Scenario{}, &eurusd,
         false},
        {"both pairs, eagerly", {surface(eurusd, eurusd_quotes), surface(usdeur, usdeur_quotes)}, true, Scenario{},
         &eurusd, false},
        {"neither", {surface(xyz, xyz_quotes)}, true, Scenario{}, nullptr, false},
    };
    // Exactly the 1Y expiry, so only the strike decides the result and no blending in time takes
    // place.
    const Date one_year = Date::from_ymd(2026, 1, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PricingContext context;
        context.with_quote_store(quotes()).with_volatility_surface_configurations(c.configurations);
        if (c.initialise) {
            ASSERT_TRUE(context.initialize());
        }
        // An empty scenario goes through MarketView::base, so both ways of opening a view are
        // covered.
        const MarketView view = c.scenario.shocks.empty() ? MarketView::base(context) : MarketView(context, c.scenario);
        const auto answer =
            view.handle_request(MarketDataRequest().with_constructed_elements_request({ER::volatility_surface(eurusd)}));
        if (c.found == nullptr) {
            ASSERT_FALSE(answer);
            // The error names the pair that was asked for, even though the reversed pair was a
            // candidate too.
            EXPECT_EQ(answer.error(), RVError::not_found("No volatility surface configuration for FxPair(EURUSD)"));
            continue;
        }
        ASSERT_TRUE(answer) << answer.error().to_string();
        // Kept under the index found, so the pricer state reads it inverted.
        ASSERT_EQ(answer->elements.volatility_surfaces.size(), 1u);
        EXPECT_TRUE(answer->elements.volatility_surfaces.contains(*c.found));
        const auto fx = answer->elements.fx_volatility_surface(FxPair{Currency::EUR, Currency::USD});
        ASSERT_TRUE(fx);
        // The flag tells the reader to turn the strike over before using the surface. It must be
        // false when EURUSD itself was found, or a correct strike would be inverted.
        EXPECT_EQ(fx->inverted, c.inverted);
        const OrientedFxVolSurface oriented(fx->surface, fx->inverted);
        if (c.inverted) {
            // A EURUSD strike 1/0.9 is the USDEUR node at 0.9.
            const double shocked = c.scenario.shocks.empty() ? 0.0 : 0.01;
            // The shocked case moves the quote at 0.9, so the expected value goes from 0.10 to
            // 0.11. The tolerance covers the rounding of inverting 1/0.9 back to 0.9.
            EXPECT_NEAR(oriented.volatility_from_date(one_year, 1.0 / 0.9)->value(), 0.10 + shocked, 1e-15);
            // The rebuilt flag is stored under the pair that was found, and is true only for the
            // shocked case. No entry may appear under EURUSD, the pair that was asked for.
            EXPECT_EQ(view.cache().borrow()->surface_rebuilt.at(usdeur), !c.scenario.shocks.empty());
            EXPECT_FALSE(view.cache().borrow()->surface_rebuilt.contains(eurusd));
        } else {
            // The USDEUR smile read at 1/1.2, about 0.833, would lie between its 0.12 and 0.10
            // nodes. An exact 0.15 therefore proves that the EURUSD surface answered.
            EXPECT_EQ(oriented.volatility_from_date(one_year, 1.2)->value(), 0.15);
        }
    }
    // A supplied USDEUR surface without configuration answers too.
    PricingContext built;
    // This context exists only to produce a finished USDEUR surface, which is then handed to one
    // that has no surface configuration.
    built.with_quote_store(quotes()).with_volatility_surface_configurations({surface(usdeur, usdeur_quotes)});
    ASSERT_TRUE(built.initialize());
    PricingContext supplied;
    supplied.with_quote_store(quotes()).with_constructed_elements(built.constructed_elements());
    const auto answer = MarketView::base(supplied).handle_request(
        MarketDataRequest().with_constructed_elements_request({ER::volatility_surface(eurusd)}));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_TRUE(answer->elements.fx_volatility_surface(FxPair{Currency::EUR, Currency::USD})->inverted);
}

TEST(VolatilityMarket, CalibrationQuotesAreTheBasketsShockedQuotes) {
    PricingContext context;
    context.with_quote_store(quotes()).with_volatility_cube_configurations({cube(sofr, sofr_quotes)});
    // The basket names only the 2Y expiry although the cube has quotes at 1Y and 2Y, so exactly
    // one quote should be selected.
    const ModelCalibrationConfiguration basket{CalibrationSource::cube(sofr),
                                               CalibrationBasket{std::vector<Period>{Period(2, TimeUnit::Years)}, {}, {}}};
    // The context is not initialised yet, so the cube is built on demand under the shock. The
    // basket quote must carry the same shock: 0.011 plus 0.001 is 0.012.
    const MarketView view(context, shock(sofr_quotes[1], 0.001));
    const auto answer = view.handle_request(MarketDataRequest()
                                                .with_constructed_elements_request({ER::volatility_cube(sofr)})
                                                .with_calibration_request(basket));
    ASSERT_TRUE(answer) << answer.error().to_string();
    ASSERT_TRUE(answer->calibration_quotes);
    EXPECT_EQ(answer->calibration_quotes->size(), 1u);
    EXPECT_NEAR(answer->calibration_quotes->quote(sofr_quotes[1])->levels.mid.value(), 0.012, 1e-15);

    // A cube supplied without the basket's quote in the store.
    ASSERT_TRUE(context.initialize());
    // Keeps only the 1Y quote. The supplied cube needs no quotes to be built, so the request can
    // get as far as the calibration step and fail there on the 2Y quote.
    QuoteStore without(today);
    without.add_quote(*context.quote_store().quote(sofr_quotes[0]));
    PricingContext supplied;
    supplied.with_quote_store(std::move(without)).with_constructed_elements(context.constructed_elements());
    const auto missing = MarketView::base(supplied).handle_request(
        MarketDataRequest().with_constructed_elements_request({ER::volatility_cube(sofr)}).with_calibration_request(basket));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), RVError::not_found("Calibration quote not found: Swaption_USD_SOFR_2Y_5Y_ATM_Normal"));
}

}  // namespace
}  // namespace ravelind
