// Credit curves in the pricing context and its views: stripped eagerly or on
// demand on the context's discount curve, rebuilt by a scenario only when a
// shock reaches one of their quotes or their discount curve, and adopted as
// copies that keep their recovery otherwise.

#include <gtest/gtest.h>

#include "context_support.hpp"
#include "market/market_view.hpp"

namespace ravelind {
namespace {

using namespace testing;
using ER = ConstructedElementRequest;

const MarketIndex acme = MarketIndex::credit("ACME");
const std::vector<std::pair<std::string, double>> cds_quotes{{"Cds_ACME_USD_1Y", 0.01}, {"Cds_ACME_USD_2Y", 0.012}};

// Each CDS identifier goes into both the store and the configuration, so the two lists stay in
// step. Only A gets a curve configuration, although the store also holds the quotes of B and C;
// that leaves quotes which a shock can hit without reaching the credit curve.
PricingContext credit_context() {
    QuoteStore store = three_curve_quotes();
    CreditCurveConfiguration credit;
    credit.market_index = acme;
    credit.discount_index = A;
    credit.recovery = 0.35;
    for (const auto& [id, mid] : cds_quotes) {
        store.add_quote(make_quote(id, mid));
        credit.quotes.push_back(id);
    }
    PricingContext context;
    context.with_quote_store(std::move(store))
        .with_curve_configurations({curve(A, {a_quote})})
        .with_credit_curve_configurations({credit});
    return context;
}

// Built from acme when the program starts, so it must stay below that definition in the file.
const MarketDataRequest credit_request = MarketDataRequest().with_constructed_elements_request({ER::credit_curve(acme)});

// The date is a year and a half after today, between the one-year and two-year quotes, so a change
// to the two-year quote shows in the result.
double survival(const CreditCurveElement& element) {
    return element.curve()->discount_factor(Date::from_ymd(2026, 7, 10)).value().value();
}

class CreditView : public ::testing::Test {
protected:
    // Runs after the test body even when a fatal assertion ended it early, so one test's tape
    // entries do not reach the next.
    void TearDown() override { rewind_to_init_fwd(); }
};

TEST_F(CreditView, EagerInitialisationStripsOnTheBuiltDiscountCurve) {
    PricingContext context = credit_context();
    ASSERT_TRUE(context.initialize());
    const auto& stripped = context.constructed_elements().credit_curves;
    ASSERT_TRUE(stripped.contains(acme));
    EXPECT_EQ(stripped.at(acme).recovery(), 0.35);
    // The base view serves the stripped curve itself.
    const auto answer = MarketView::base(context).handle_request(credit_request);
    ASSERT_TRUE(answer) << answer.error().to_string();
    // Addresses are compared to show that the base view hands out the context's own curve and not
    // an equal copy.
    EXPECT_EQ(&answer->elements.credit_curves.at(acme).curve().get(), &stripped.at(acme).curve().get());
    // On demand, a fresh context strips the same curve.
    const PricingContext lazy = credit_context();
    const auto on_demand = MarketView::base(lazy).handle_request(credit_request);
    ASSERT_TRUE(on_demand) << on_demand.error().to_string();
    // Exact equality is intended: building at once and building on demand must do the same
    // arithmetic.
    EXPECT_EQ(survival(on_demand->elements.credit_curves.at(acme)), survival(stripped.at(acme)));
}

TEST_F(CreditView, AScenarioRebuildsWhatItsShocksReach) {
    PricingContext context = credit_context();
    ASSERT_TRUE(context.initialize());
    // A reference into the context, so the context has to outlive the comparisons in the loop.
    const CreditCurveElement& base = context.constructed_elements().credit_curves.at(acme);
    struct Case {
        const char* what;
        Scenario scenario;
        bool discount_rebuilt;
        bool credit_moves;
    };
    // The first shock hits a quote that no configured curve uses. The last one reaches the credit
    // curve only through its discount curve, so a rebuild has to follow that dependency and not
    // just the curve's own quotes.
    const Case cases[] = {
        {"no shock reaches it", Scenario{{Shock{c_quote, 0.001}}}, false, false},
        {"a CDS quote", Scenario{{Shock{"Cds_ACME_USD_2Y", 0.001}}}, false, true},
        {"its discount curve's quote", Scenario{{Shock{a_quote, 0.001}}}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MarketView view(context, c.scenario);
        const auto answer = view.handle_request(credit_request);
        ASSERT_TRUE(answer) << answer.error().to_string();
        const CreditCurveElement& element = answer->elements.credit_curves.at(acme);
        EXPECT_NE(&element.curve().get(), &base.curve().get()) << "a scenario never shares the base object";
        EXPECT_EQ(element.recovery(), 0.35);
        // The flag is optional and an empty one equals neither true nor false, so this also
        // requires that the discount curve was recorded in the cache when no shock touched it.
        EXPECT_EQ(flag(view.cache(), A), c.discount_rebuilt);
        // The shocks are upward. A higher CDS quote has to be matched by a greater chance of
        // default, so survival falls; an untouched curve must agree to the last bit.
        if (c.credit_moves) EXPECT_LT(survival(element), survival(base));
        else EXPECT_EQ(survival(element), survival(base));
        EXPECT_EQ(element.curve()->pillar_labels(), base.curve()->pillar_labels());
    }
}

TEST_F(CreditView, SuppliedCreditCurvesKeepTheirRecoveryWhenAdopted) {
    ConstructedElementStore supplied;
    // This context has no credit configuration and no CDS quotes, so the recovery of 0.25 can only
    // come from the supplied element. The scenario must carry it over along with the curve.
    put_element(supplied.credit_curves, acme, CreditCurveElement(acme, curve_object(today), 0.25));
    PricingContext context;
    context.with_quote_store(three_curve_quotes()).with_constructed_elements(supplied);
    const MarketView view(context, Scenario{{Shock{a_quote, 0.001}}});
    const auto answer = view.handle_request(credit_request);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->elements.credit_curves.at(acme).recovery(), 0.25);
}

}  // namespace
}  // namespace ravelind
