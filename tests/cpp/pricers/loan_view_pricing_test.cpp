// Loans valued through a pricing context's market view on bootstrapped SOFR,
// term SOFR and ESTR curves and a credit curve stripped from CDS quotes:
// the quote risks of the value against central differences of scenario
// views that shock one quote, and the FX risk against a moved FX store.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../core/calling_order.hpp"
#include "../instruments/loan_support.hpp"
#include "market/market_view.hpp"
#include "market/pricing_context.hpp"
#include "pricer_support.hpp"
#include "pricers/fixedincome/loan_pricer.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;
using loan_test::fixed;
using loan_test::floating;

// Has to agree with the name inside the Cds_ACME ids below, since the credit configuration and the
// loan's credit index both use this key.
const MarketIndex acme = MarketIndex::credit("ACME");
const Request value = Request::of(Request::Kind::Value);
const Request risk = Request::of(Request::Kind::Sensitivities);

using Quotes = std::vector<std::pair<std::string, double>>;
// The id strings are parsed into quote details, listed in the curve configurations, and used as
// keys for both shocks and sensitivities. Changing an id here therefore carries through to every
// one of those uses.
const Quotes sofr{{"FixedRateDeposit_USD_SOFR_6M", 0.043}, {"Swap_USD_SOFR_2Y", 0.041}, {"Swap_USD_SOFR_5Y", 0.04}};
const Quotes term{{"FixedRateDeposit_USD_TermSOFR3m_3M", 0.0445}, {"Swap_USD_TermSOFR3m_2Y", 0.0435},
                  {"Swap_USD_TermSOFR3m_5Y", 0.042}};
const Quotes estr{{"FixedRateDeposit_EUR_ESTR_1Y", 0.03}, {"FixedRateDeposit_EUR_ESTR_2Y", 0.029}};
const Quotes cds{{"Cds_ACME_USD_1Y", 0.008}, {"Cds_ACME_USD_3Y", 0.011}, {"Cds_ACME_USD_5Y", 0.013}};

// Joins the ids of the given families in table order. Pointers avoid copying the tables into the
// initializer list, and each is dereferenced, so none may be null.
std::vector<std::string> ids(std::initializer_list<const Quotes*> families) {
    std::vector<std::string> out;
    for (const Quotes* family : families)
        for (const auto& [id, mid] : *family) out.push_back(id);
    return out;
}

// Builds a new context on each call from the same quotes, so two contexts with different eur_usd
// differ in the exchange rate alone. A malformed id fails at once through value().
PricingContext context(double eur_usd = 1.1) {
    QuoteStore store(E);
    for (const Quotes* family : {&sofr, &term, &estr, &cds})
        for (const auto& [id, mid] : *family)
            store.add_quote(Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}});
    auto curve = [](MarketIndex index, std::vector<std::string> quotes) {
        CurveConfiguration c(std::move(index));
        c.quotes = std::move(quotes);
        return c;
    };
    // The credit curve is stripped over SOFR discounting, so SOFR quotes can move a credit loan's
    // value through this curve as well as through its own discounting. As a rough scale, a 5Y
    // spread of 0.013 with recovery 0.4 implies a default intensity near 0.013 / 0.6, about 2.2% a
    // year.
    CreditCurveConfiguration credit;
    credit.market_index = acme;
    credit.discount_index = Kind::SOFR;
    credit.recovery = 0.4;
    credit.quotes = ids({&cds});
    PricingContext out;
    out.with_quote_store(std::move(store))
        .with_curve_configurations(
            {curve(Kind::SOFR, ids({&sofr})), curve(Kind::TermSOFR3m, ids({&term})), curve(Kind::ESTR, ids({&estr}))})
        .with_credit_curve_configurations({credit})
        .with_fx_store(FxStore::from_records({{Currency::EUR, Currency::USD, eur_usd}}).value());
    return out;
}

// US dollar flows discount on SOFR and euro flows on ESTR, so the term SOFR curve matters only
// through projection or the refinancing benchmark. The benchmark stays empty unless a test passes
// one.
LoanPricer pricer(std::optional<MarketIndex> benchmark = std::nullopt) {
    LoanPricer p;
    p.refinancing_benchmark_index = std::move(benchmark);
    p.set_discount_policy(std::make_unique<FixedIncomeDiscountPolicy>(FixedIncomeDiscountPolicy(false)
                                                                          .with_discount_curve_index(Currency::USD, Kind::SOFR)
                                                                          .with_discount_curve_index(Currency::EUR, Kind::ESTR)));
    return p;
}

LoanTrade trade(const MakeLoan& m) { return LoanTrade{m.build().value(), E, Side::LongReceive}; }

// Returns the builder, not a loan, so a test can add credit terms or replace the prepayment model
// before building. The explicit initial rate of 0.05 lets trade() build a floating loan without a
// market view.
MakeLoan maker(std::vector<CashflowType<Dual>> coupons, Currency currency = Currency::USD) {
    return MakeLoan{}
        .with_identifier("LN1")
        .with_start_date(E)
        .with_maturity_date(d(2029, 1, 15))
        .with_notional(1e6)
        .with_currency(currency)
        .with_coupons(std::move(coupons))
        .with_initial_amortization_rate(0.05)
        .with_prepayment(PrepaymentModelConfiguration::cpr(0.05));
}

class LoanViewPricing : public ::testing::Test {
protected:
    // GoogleTest runs this even when a fatal assertion ends the body early, so the rewind is not
    // skipped between tests.
    void TearDown() override { rewind_to_init_fwd(); }
};

// Each quote's risk against (V(q + h) − V(q − h)) / 2h, h = 1e-6, within
// `tolerance` of the largest difference.
void expect_quote_risks(const LoanPricer& p, const LoanTrade& t, const std::vector<std::string>& quotes,
                        double tolerance) {
    // The base view and all the shocked views are made from this one context, so they differ only
    // by their scenario. A fatal assertion in this helper returns from the helper alone, and the
    // calling test carries on.
    const PricingContext base = context();
    MarketView view = MarketView::base(base);
    const auto r = evaluate_with(p, t, view, {value, risk});
    ASSERT_TRUE(r) << r.error().to_string();
    // A quote of 0.043 is repriced at 0.043001 and 0.042999, and the result is a change in value
    // per unit of quote, not per basis point. A much smaller step would let rounding dominate: an
    // error of 1e-10 in a value near 1e6 already becomes 5e-5 after division by 2e-6.
    const double h = 1e-6;
    std::vector<double> differences;
    for (const auto& id : quotes) {
        // Each quote is shocked alone in its own pair of views.
        MarketView up(base, Scenario{{Shock{id, h}}});
        MarketView down(base, Scenario{{Shock{id, -h}}});
        differences.push_back((*evaluate_with(p, t, up, {value}).value().price -
                               *evaluate_with(p, t, down, {value}).value().price) /
                              (2 * h));
    }
    double largest = 0.0;
    for (const double x : differences) largest = std::max(largest, std::abs(x));
    // Without this floor, a loan that ignored all the quotes would pass with zero risks against
    // zero differences. An empty quote list also stops here.
    ASSERT_GT(largest, 1.0);
    // The error is scaled by the largest difference in the list, because a quote with almost no
    // effect would fail a test relative to its own size. With a largest difference of 2e6 and a
    // tolerance of 1e-5, each risk may be off by 20.
    for (std::size_t i = 0; i < quotes.size(); ++i)
        EXPECT_NEAR(sensitivity(*r->sensitivities, quotes[i]), differences[i], tolerance * largest) << quotes[i];
    Counting counting(view);
    testing::expect_calling_order(p, t, counting);
}

TEST_F(LoanViewPricing, AFloatingLoanRisksTheDiscountAndProjectionQuotes) {
    expect_quote_risks(pricer(), trade(maker({floating(Kind::TermSOFR3m, 0.015)})), ids({&sofr, &term}), 1e-5);
}

// The loan's recovery of 0.3 is separate from the 0.4 used to strip the curve. CDS and rate quotes
// are checked in two calls, so each group is measured against its own largest difference.
TEST_F(LoanViewPricing, ALoanWithCreditRisksTheCdsQuotes) {
    const LoanTrade t = trade(maker({floating(Kind::TermSOFR3m, 0.015)}).with_credit_index(acme).with_recovery(0.3));
    expect_quote_risks(pricer(), t, ids({&cds}), 1e-4);
    expect_quote_risks(pricer(), t, ids({&sofr, &term}), 1e-5);
}

// The coupon is fixed and discounting is on SOFR, so the term SOFR quotes reach the value only
// through the benchmark that drives prepayment.
TEST_F(LoanViewPricing, ARefinancingLoanRisksTheBenchmarkQuotes) {
    // A 6% coupon over a benchmark near 4.3%: the incentive is live and uncapped.
    const LoanTrade t = trade(maker({fixed(0.06)}).with_prepayment(PrepaymentModelConfiguration::refinancing({0.02, 2.0, 0.5})));
    expect_quote_risks(pricer(MarketIndex(Kind::TermSOFR3m)), t, ids({&term}), 1e-5);
}

TEST_F(LoanViewPricing, ALoanInEurosRisksTheEuroQuotesAndTheExchangeRate) {
    const LoanPricer p = pricer();
    const LoanTrade t = trade(maker({fixed(0.05)}, Currency::EUR));
    expect_quote_risks(p, t, ids({&estr}), 1e-5);
    const PricingContext base = context();
    MarketView view = MarketView::base(base);
    const auto r = evaluate_with(p, t, view, {value, risk});
    ASSERT_TRUE(r) << r.error().to_string();
    const double h = 1e-6;
    // The exchange rate is not one of the quotes, so it is moved by building whole contexts at
    // 1.100001 and 1.099999.
    const PricingContext up = context(1.1 + h), down = context(1.1 - h);
    MarketView up_view = MarketView::base(up), down_view = MarketView::base(down);
    const double difference = (*evaluate_with(p, t, up_view, {value}).value().price -
                               *evaluate_with(p, t, down_view, {value}).value().price) /
                              (2 * h);
    EXPECT_NEAR(sensitivity(*r->sensitivities, "EUR/USD"), difference, 1e-5 * std::abs(difference));
    // A value of the form rate times euro amount has a slope equal to the euro amount, so slope
    // times 1.1 must return the value itself.
    EXPECT_NEAR(difference * 1.1, *r->price, 1e-6 * *r->price) << "the value is linear in the rate";
}

// The builder against the context: tenors from the evaluation date and the
// resolved start, the first floating rate from the curve or a stored fixing.
TEST_F(LoanViewPricing, BuildUsingResolvesTenorsAndTheFirstObservation) {
    PricingContext base = context();
    auto fixings = std::make_shared<FixingStore>();
    // The only stored fixing, which the seasoned loan below finds and the loan starting one day
    // later does not.
    fixings->add_fixing(Kind::TermSOFR3m, d(2024, 12, 16), 0.0475);
    base.with_fixing_store(fixings);
    MarketView view = MarketView::base(base);
    // Has neither dates nor an initial rate. The with_ calls below leave it unchanged, so each
    // case starts again from this same incomplete builder.
    const MakeLoan floating_french = MakeLoan{}
                                         .with_identifier("LN1")
                                         .with_notional(1e6)
                                         .with_currency(Currency::USD)
                                         .with_coupons({floating(Kind::TermSOFR3m, 0.015)});
    // Two days resolve to 17 January 2025, and the prepayment tenors then count from that start,
    // giving 17 January 2026 and 2027.
    const MakeLoan relative = floating_french.with_start_tenor(Period(2, TimeUnit::Days))
                                  .with_maturity_tenor(Period(5, TimeUnit::Years))
                                  .with_prepayment_tenors({{Period(1, TimeUnit::Years), 0.02}, {Period(2, TimeUnit::Years), 0.04}});
    EXPECT_FALSE(relative.is_resolved());
    const auto built = relative.build_using(view);
    ASSERT_TRUE(built) << built.error().to_string();
    const Date start = d(2025, 1, 17);
    EXPECT_EQ(built->start_date(), start);
    EXPECT_EQ(built->maturity_date(), d(2030, 1, 17)) << "five years after the resolved start";
    // The cast to a reference throws if the built loan holds another prepayment type, which also
    // fails the test.
    EXPECT_EQ(dynamic_cast<const PrepaymentModelConfiguration&>(built->prepayment()),
              PrepaymentModelConfiguration::cpr_curve({{d(2026, 1, 17), 0.02}, {d(2027, 1, 17), 0.04}}));
    // The forward over the first observation, from the curve's factors.
    const auto answer =
        view.handle_request(MarketDataRequest{}.with_constructed_elements_request(
                                {ConstructedElementRequest::discount_curve(Kind::TermSOFR3m)}))
            .value();
    const auto curve = answer.elements.discount_curves.at(Kind::TermSOFR3m).curve();
    // Three months from the start is 90 days, an Actual/360 fraction of 0.25. If the ratio of
    // discount factors were 1.011, the forward would be 0.011 / 0.25 = 0.044 and the expected
    // initial rate 0.059 with the 0.015 spread.
    const Date end = d(2025, 4, 17);
    const double forward = (curve->discount_factor(start).value().value() / curve->discount_factor(end).value().value() - 1.0) /
                           year_fraction(DayCounter::Actual360, start, end);
    EXPECT_NEAR(*built->initial_amortization_rate(), forward + 0.015, 1e-14);
    EXPECT_TRUE(relative.start_tenor) << "the builder is left unchanged";

    // Started a month ago: its first reset was fixed, and the fixing is stored.
    const auto seasoned =
        floating_french.with_start_date(d(2024, 12, 16)).with_maturity_date(d(2027, 12, 16)).build_using(view);
    ASSERT_TRUE(seasoned) << seasoned.error().to_string();
    EXPECT_DOUBLE_EQ(*seasoned->initial_amortization_rate(), 0.0475 + 0.015);
    // A past reset without a stored fixing is an error; the builder does not fall back on the
    // curve or on the fixing of the day before.
    const auto missing =
        floating_french.with_start_date(d(2024, 12, 17)).with_maturity_date(d(2027, 12, 17)).build_using(view);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Not found error: Fixings of index TermSOFR3m for date 2024-12-17 not found in fixings data.");
    // With no start date or tenor the build fails on the start, even though the maturity is
    // missing too.
    const auto neither = floating_french.build_using(view);
    ASSERT_FALSE(neither);
    EXPECT_EQ(neither.error().to_string(), "Value not set error: start_date");
}

}  // namespace
}  // namespace ravelind
