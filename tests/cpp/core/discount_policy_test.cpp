/*
 * Checks how two discount policies turn an item into the market index used to discount it. Both
 * take a `Discountable` through `accept`. The fixed-income policy weighs the item's own index
 * against a table by currency and can refuse, while the CSA policy decides by currency alone.
 * `discount_indices` reports the indices a policy was set up with, and a stub supplies the answers
 * the policies ask for.
 */
#include "core/discount_policy.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace ravelind {
namespace {

// Stands for a leg, a loan or a cap: only the three answers matter to a policy.
struct Flow final : Discountable {
    AssetClass klass;
    // Empty means the flow names no index, which leaves the fixed-income policy only its currency
    // table.
    std::optional<MarketIndex> own;
    Currency ccy;
    Flow(AssetClass k, std::optional<MarketIndex> o, Currency c) : klass(k), own(std::move(o)), ccy(c) {}
    AssetClass asset_class() const override { return klass; }
    std::optional<MarketIndex> discount_index() const override { return own; }
    Currency currency() const override { return ccy; }
};

// Maps USD alone, so any other currency reaches the unmapped path. `prefer` says whether an item's
// own index goes before the table.
FixedIncomeDiscountPolicy usd_on_sofr(bool prefer) {
    return FixedIncomeDiscountPolicy(prefer).with_discount_curve_index(Currency::USD, MarketIndex::Kind::SOFR);
}

TEST(FixedIncomeDiscountPolicy, ChoosesByOwnIndexThenCurrency) {
    struct Case {
        const char* name;
        bool prefer;
        Flow flow;
        MarketIndex want;
    };
    // In the third case the own ESTR index is passed over and USD leads to SOFR. In the fourth,
    // EUR has no entry, yet nothing fails, because a preferred own index is returned without
    // needing the table.
    const Case cases[] = {
        {"USD loan without own index", true, Flow(AssetClass::FixedIncome, std::nullopt, Currency::USD),
         MarketIndex::Kind::SOFR},
        {"leg with own ESTR, preferred", true, Flow(AssetClass::FixedIncome, MarketIndex::Kind::ESTR, Currency::USD),
         MarketIndex::Kind::ESTR},
        {"leg with own ESTR, not preferred", false,
         Flow(AssetClass::FixedIncome, MarketIndex::Kind::ESTR, Currency::USD), MarketIndex::Kind::SOFR},
        {"own index wins even without a mapped currency", true,
         Flow(AssetClass::FixedIncome, MarketIndex::Kind::ESTR, Currency::EUR), MarketIndex::Kind::ESTR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = usd_on_sofr(c.prefer).accept(c.flow);
        ASSERT_TRUE(got.has_value()) << got.error().to_string();
        EXPECT_EQ(*got, c.want);
    }
}

// The third case carries its own index under a policy that prefers it and is still refused, so the
// asset class is tested before the own index as well as before the currency.
TEST(FixedIncomeDiscountPolicy, RefusesOtherAssetClassesAndUnmappedCurrencies) {
    struct Case {
        Flow flow;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {Flow(AssetClass::FixedIncome, std::nullopt, Currency::EUR), ErrorKind::InvalidValue,
         "Invalid value error: No discount curve configured for currency EUR"},
        // The asset class is tested first, whatever the currency.
        {Flow(AssetClass::InterestRate, std::nullopt, Currency::USD), ErrorKind::InvalidValue,
         "Invalid value error: Unsupported asset class for FixedIncomeDiscountPolicy: InterestRate"},
        {Flow(AssetClass::InterestRate, MarketIndex::Kind::ESTR, Currency::EUR), ErrorKind::InvalidValue,
         "Invalid value error: Unsupported asset class for FixedIncomeDiscountPolicy: InterestRate"},
        // A currency alone is FX: the fixed-income table is not for it.
        {Flow(AssetClass::Fx, std::nullopt, Currency::USD), ErrorKind::InvalidValue,
         "Invalid value error: Unsupported asset class for FixedIncomeDiscountPolicy: Fx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto got = usd_on_sofr(true).accept(c.flow);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().tag(), c.kind);
        EXPECT_EQ(got.error().to_string(), c.message);
    }
    // A bare currency presents itself as Fx, so it gets the same refusal as the Fx flow above,
    // even though USD is in the table.
    const auto fx = usd_on_sofr(true).accept(CurrencyDiscountable(Currency::USD));
    ASSERT_FALSE(fx.has_value());
    EXPECT_EQ(fx.error().to_string(), "Invalid value error: Unsupported asset class for FixedIncomeDiscountPolicy: Fx");
}

// The table holds one index per currency, so the second USD call leaves one entry and not two, and
// `accept` follows the later one.
TEST(FixedIncomeDiscountPolicy, ALaterIndexForACurrencyReplacesTheEarlier) {
    auto policy = FixedIncomeDiscountPolicy(false)
                      .with_discount_curve_index(Currency::USD, MarketIndex::Kind::FedFunds)
                      .with_discount_curve_index(Currency::USD, MarketIndex::Kind::SOFR);
    EXPECT_EQ(policy.discount_indices(), std::vector<MarketIndex>{MarketIndex::Kind::SOFR});
    EXPECT_EQ(*policy.accept(Flow(AssetClass::FixedIncome, std::nullopt, Currency::USD)), MarketIndex::Kind::SOFR);

    // The builder is called on the moved policy, so `policy` must not be used after this line.
    auto two = std::move(policy).with_discount_curve_index(Currency::EUR, MarketIndex::Kind::ESTR).discount_indices();
    // Sorted by text so that the comparison does not depend on the order in which the policy lists
    // its currencies.
    std::sort(two.begin(), two.end(), [](const auto& a, const auto& b) { return a.to_string() < b.to_string(); });
    EXPECT_EQ(two, (std::vector<MarketIndex>{MarketIndex::Kind::ESTR, MarketIndex::Kind::SOFR}));
    EXPECT_TRUE(FixedIncomeDiscountPolicy(true).discount_indices().empty());
}

// With USD collateral, a USD flow gets the policy's own curve. Any other currency gets a
// collateral index that names the flow's currency first and the collateral currency second, so a
// EUR flow gives COLL:EUR/USD. Unlike the fixed-income policy, no currency or asset class tried
// here is refused.
TEST(SingleCurveCSADiscountPolicy, CollateralCurveOrCrossCurrencyCollateral) {
    const SingleCurveCSADiscountPolicy policy(MarketIndex::Kind::SOFR, Currency::USD);
    struct Case {
        Flow flow;
        const char* want;
    };
    const Case cases[] = {
        {Flow(AssetClass::InterestRate, std::nullopt, Currency::USD), "SOFR"},
        {Flow(AssetClass::InterestRate, std::nullopt, Currency::EUR), "COLL:EUR/USD"},
        // Only the currency is looked at: neither own index nor asset class.
        {Flow(AssetClass::Equity, MarketIndex::Kind::ESTR, Currency::USD), "SOFR"},
        {Flow(AssetClass::FixedIncome, MarketIndex::Kind::ESTR, Currency::GBP), "COLL:GBP/USD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        const auto got = policy.accept(c.flow);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->to_string(), c.want);
    }
    EXPECT_EQ(*policy.accept(CurrencyDiscountable(Currency::EUR)),
              MarketIndex::collateral(Currency::EUR, Currency::USD));
    // Only the collateral curve is listed. The cross-currency indices that `accept` can return are
    // absent, so code that gathers curves from this list will not learn of them.
    EXPECT_EQ(policy.discount_indices(), std::vector<MarketIndex>{MarketIndex::Kind::SOFR});
}

TEST(DiscountPolicy, IsHeldAsAnOwnedPolymorphicObject) {
    std::unique_ptr<DiscountPolicy> policy = std::make_unique<FixedIncomeDiscountPolicy>(usd_on_sofr(false));
    EXPECT_EQ(*policy->accept(Flow(AssetClass::FixedIncome, std::nullopt, Currency::USD)), MarketIndex::Kind::SOFR);
    // The assignment destroys the fixed-income policy through a base pointer, which requires a
    // virtual destructor in `DiscountPolicy`. The currencies are the other way round from the test
    // above, so a USD flow now gives COLL:USD/EUR.
    policy = std::make_unique<SingleCurveCSADiscountPolicy>(MarketIndex::Kind::ESTR, Currency::EUR);
    EXPECT_EQ(policy->accept(Flow(AssetClass::Credit, std::nullopt, Currency::USD))->to_string(), "COLL:USD/EUR");
}

}  // namespace
}  // namespace ravelind
