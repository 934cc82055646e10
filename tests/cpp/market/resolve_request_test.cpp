// Assembling the answer to a market-data request from a view's elements,
// the fixing and FX stores and the pricer configurations.

#include <gtest/gtest.h>

#include "context_support.hpp"
#include "market/market_view.hpp"

namespace ravelind {
namespace {

using namespace testing;
using ER = ConstructedElementRequest;

const Date fixing_day = Date::from_ymd(2025, 1, 9);

// Quote level and anchor flag differ from a new context's defaults (Mid and true), so an answer
// that ignored the context would be noticed. The stores hold one fixing of A, one GBP/USD rate and
// one Swap pricer, which makes the expected sizes below 0 or 1.
PricingContext context_with_stores() {
    PricingContext context;
    auto fixings = std::make_shared<FixingStore>();
    fixings->add_fixing(A, fixing_day, 0.0431);
    FxStore fx;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns a context.
    EXPECT_TRUE(fx.add_fx_rate(Currency::GBP, Currency::USD, Dual(1.25)));
    context.with_quote_store(QuoteStore(today))
        .with_fixing_store(std::move(fixings))
        .with_fx_store(std::move(fx))
        .with_pricer_configurations(
            {{InstrumentType::Swap, PricerImplementation::of(PricerImplementation::Kind::DiscountedCashflow), {}}})
        .with_quote_level(Level::Bid);
    context.anchor_fixings = false;
    return context;
}

// Calls the context directly, without a view, so nothing is constructed on demand: an element
// missing from the elements argument is simply missing.
Result<MarketData> resolve(const PricingContext& context, MarketDataRequest request,
                           const ConstructedElementStore& elements = {}) {
    return context.resolve_request(request, elements, context.quote_store());
}

// An empty request is valid. The stores stay out of the answer, although the context has a fixing,
// an FX rate and a pricer, while base currency, quote level and anchor flag are filled in
// regardless.
TEST(ResolveRequest, AnEmptyRequestGivesTheContextPolicies) {
    const PricingContext context = context_with_stores();
    const auto answer = resolve(context, MarketDataRequest());
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->fixings.empty());
    EXPECT_TRUE(answer->pricer_configurations.empty());
    EXPECT_EQ(answer->fx_store.size(), 0u);
    EXPECT_FALSE(answer->calibration_quotes);
    EXPECT_EQ(answer->base_currency, Currency::USD);
    EXPECT_EQ(answer->quote_level, Level::Bid);
    EXPECT_FALSE(answer->anchor_fixings);
}

TEST(ResolveRequest, ElementsAreSharedAndMissingOnesNamed) {
    const PricingContext context = context_with_stores();
    ConstructedElementStore elements;
    put_element(elements.discount_curves, A, curve_element(A, today));
    const MarketIndex equity = MarketIndex::equity("ABC");
    struct Case {
        ER request;
        std::string error;  // empty: answered
    };
    // A is present as a discount curve only, so the last four requests for A show that each kind
    // of element is looked up in its own map. A missing dividend curve is an error unless it was
    // requested as optional.
    const Case cases[] = {
        {ER::discount_curve(A), ""},
        {ER::optional_dividend_curve(equity), ""},
        {ER::discount_curve(C), "Not found error: Discount curve not found for index ESTR"},
        {ER::dividend_curve(equity), "Not found error: Dividend curve not found for index EQ:ABC"},
        {ER::credit_curve(A), "Not found error: Credit curve not found for index SOFR"},
        {ER::volatility_surface(A), "Not found error: Volatility surface not found for index SOFR"},
        {ER::volatility_cube(A), "Not found error: Volatility cube not found for index SOFR"},
        {ER::simulation(A), "Not found error: Simulation not found for index SOFR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.market_index.to_string());
        const auto answer =
            resolve(context, MarketDataRequest().with_constructed_elements_request({c.request}), elements);
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << answer.error().to_string();
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().to_string(), c.error);
        }
    }
    // Both answerable requests are made together: the present curve is passed on as the same
    // object, and the absent optional one leaves no entry, not a null one.
    const auto answer = resolve(context,
                                MarketDataRequest().with_constructed_elements_request(
                                    {ER::discount_curve(A), ER::optional_dividend_curve(equity)}),
                                elements);
    ASSERT_TRUE(answer);
    EXPECT_EQ(curve_object_of(answer->elements, A), curve_object_of(elements, A));
    EXPECT_TRUE(answer->elements.dividend_curves.empty());
}

TEST(ResolveRequest, Fixings) {
    const PricingContext context = context_with_stores();
    struct Case {
        FixingRequest request;
        std::string error;  // empty: answered
        bool found;
    };
    // The third member of the request makes a missing fixing acceptable. The cases cover two ways
    // of missing, with different messages: A has fixings but none for today, while C has none at
    // all. With the flag set, both give an answer without fixings.
    const Case cases[] = {
        {{A, fixing_day, false}, "", true},
        {{A, today, false},
         "Not found error: Fixings of index SOFR for date 2025-01-10 not found in fixings data.",
         false},
        {{A, today, true}, "", false},
        {{C, fixing_day, false}, "Not found error: Index ESTR not found in fixings data.", false},
        {{C, fixing_day, true}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.market_index.to_string() + " " + c.request.date.to_string());
        const auto answer = resolve(context, MarketDataRequest().with_fixings_request({c.request}));
        if (!c.error.empty()) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().to_string(), c.error);
            continue;
        }
        ASSERT_TRUE(answer) << answer.error().to_string();
        // The size counts indices, not dates: one fixing of A gives one outer entry, and an
        // optional miss must not leave an empty entry behind.
        EXPECT_EQ(answer->fixings.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(answer->fixings.at(A).at(fixing_day), 0.0431);
        }
    }
}

TEST(ResolveRequest, FxStoreCopiedUnlessOnlyTheBaseCurrencyIsAsked) {
    const PricingContext context = context_with_stores();
    struct Case {
        std::vector<FxRequest> requests;
        std::string error;
        std::size_t pairs;
    };
    // The base currency is USD and the store has one pair, so 0 means left out and 1 means copied
    // whole. In the fourth case the first request alone would need no store, but the second does.
    // EUR against USD fails because the single rate links GBP and USD.
    const Case cases[] = {
        {{{std::nullopt, std::nullopt, Currency::USD}}, "", 0},
        // Requests without a counter currency are not tested against the store.
        {{{std::nullopt, std::nullopt, Currency::EUR}}, "", 1},
        {{{std::nullopt, Currency::USD, Currency::GBP}}, "", 1},
        {{{std::nullopt, std::nullopt, Currency::USD}, {std::nullopt, Currency::GBP, Currency::USD}}, "", 1},
        {{{std::nullopt, Currency::USD, Currency::EUR}},
         "Not found error: No exchange rate path between EUR and USD",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requests.size());
        const auto answer = resolve(context, MarketDataRequest().with_fx_request(c.requests));
        if (!c.error.empty()) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().to_string(), c.error);
            continue;
        }
        ASSERT_TRUE(answer) << answer.error().to_string();
        EXPECT_EQ(answer->fx_store.size(), c.pairs);
    }
}

TEST(ResolveRequest, PricerConfigurationsAndCalibration) {
    const PricingContext context = context_with_stores();
    const auto answer = resolve(context, MarketDataRequest().with_pricer_configuration_request({InstrumentType::Swap}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->pricer_configurations.at(InstrumentType::Swap), context.pricer_configurations()[0]);
    // One missing configuration fails the whole request; the Swap entry that was found is not
    // returned as a partial answer.
    const auto missing = resolve(
        context, MarketDataRequest().with_pricer_configuration_request({InstrumentType::Swap, InstrumentType::OIS}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Not found error: Pricer configuration not found for instrument type OIS");
    const auto calibration =
        resolve(context, MarketDataRequest().with_calibration_request(ModelCalibrationConfiguration{}));
    ASSERT_FALSE(calibration);
    // The basket is resolved on the answer's elements, which hold no surface here.
    EXPECT_EQ(calibration.error().to_string(), "Not found error: Volatility surface not found for index SOFR");
}

// The view constructs C on demand and stores it in the cache it shares with the context, which is
// why the const context shows the same object afterwards. The answer holds the one curve asked
// for, although three are configured.
TEST(ResolveRequest, TheViewAnswersWithTheElementsItEnsured) {
    const PricingContext context = three_curve_context();
    const MarketView view = MarketView::base(context);
    const auto answer = view.handle_request(curves_request({C}));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->elements.discount_curves.size(), 1u);
    EXPECT_EQ(curve_object_of(answer->elements, C), cached_curve(context.cache(), C));
    static_assert(std::is_same_v<MarketAnswer<MarketView>, MarketData>);
}

}  // namespace
}  // namespace ravelind
