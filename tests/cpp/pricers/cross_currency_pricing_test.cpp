// Cross-currency swaps by discounted cashflows under a USD collateral
// agreement: each leg on its currency's curve (EUR on EUR collateralised in
// USD, from float/float quotes), the EUR leg converted at the FX store's rate.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../calibration/bootstrap_support.hpp"
#include "../core/calling_order.hpp"
#include "instruments/rates/make_cross_currency_swap.hpp"
#include "instruments/rates/make_swap.hpp"
#include "market/market_view.hpp"
#include "market/pricing_context.hpp"
#include "pricer_support.hpp"
#include "pricers/cashflows/discounted_cashflow_pricer.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;

const Request value = Request::of(Request::Kind::Value);
const Request risk = Request::of(Request::Kind::Sensitivities);
const Request table = Request::of(Request::Kind::Cashflows);

// The index of the curve that discounts EUR flows when the collateral is in USD. It prints as
// COLL:EUR/USD.
const MarketIndex eur_usd = MarketIndex::collateral(Currency::EUR, Currency::USD);

const std::vector<std::pair<std::string, double>> usd_quotes{
    {"OIS_USD_SOFR_1Y", 0.043}, {"OIS_USD_SOFR_2Y", 0.041}, {"OIS_USD_SOFR_5Y", 0.039}, {"OIS_USD_SOFR_7Y", 0.038}};
const std::vector<std::pair<std::string, double>> eur_quotes{{"FixedRateDeposit_EUR_ESTR_1Y", 0.025},
                                                             {"FixedRateDeposit_EUR_ESTR_2Y", 0.024},
                                                             {"FixedRateDeposit_EUR_ESTR_5Y", 0.023},
                                                             {"FixedRateDeposit_EUR_ESTR_7Y", 0.0225}};
const std::vector<std::pair<std::string, double>> basis_quotes{
    {"FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_1Y", -0.001},
    {"FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_2Y", -0.0012},
    {"FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_5Y", -0.0015},
    {"FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_7Y", -0.0016}};

// Only the ids are copied. The levels stay in the quote store, so a configuration is of use only
// beside a store that holds the same ids.
CurveConfiguration curve_of(MarketIndex index, const std::vector<std::pair<std::string, double>>& quotes) {
    CurveConfiguration c(std::move(index));
    for (const auto& q : quotes) c.quotes.push_back(q.first);
    return c;
}

// A full market at a given spot. Every call builds a new store and new configurations, so a
// context at a bumped spot shares nothing with the base one.
PricingContext context(double spot = 1.1, bool with_collateral = true) {
    QuoteStore store(E);
    for (const auto* quotes : {&usd_quotes, &eur_quotes, &basis_quotes})
        for (const auto& [id, mid] : *quotes)
            store.add_quote(Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}});
    std::vector<CurveConfiguration> curves{curve_of(Kind::SOFR, usd_quotes), curve_of(Kind::ESTR, eur_quotes)};
    // Only the configuration is left out. The basis quotes are in the store either way, so a
    // failure without it can be blamed on the configuration and not on absent quotes.
    if (with_collateral) curves.push_back(curve_of(eur_usd, basis_quotes));
    PricingContext c;
    // One stored rate, quoted as USD per EUR. The risk to it is therefore reported under
    // "EUR/USD".
    c.with_quote_store(std::move(store))
        .with_curve_configurations(std::move(curves))
        .with_fx_store(FxStore::from_records({{Currency::EUR, Currency::USD, spot}}).value());
    return c;
}

// The USD notional. The EUR notional is N / 1.1, about 9.09 million, fixed in the contract: a
// bumped spot changes the conversion of the EUR flows but not their size.
constexpr double N = 1e7;

// N/1.1 EUR on ESTR plus the spread against N USD on SOFR, five years.
FloatFloatCrossCurrencySwapTrade<Dual> eur_usd_swap(double spread, Side side = Side::LongReceive,
                                                    Currency foreign = Currency::USD,
                                                    MarketIndex foreign_index = Kind::SOFR, Date start = E) {
    // EUR is the domestic side and carries the spread, and the other currency is the foreign side.
    // The defaults give the EUR/USD swap, and a test overrides only what it studies.
    auto swap = MakeFloatFloatCrossCurrencySwap<Dual>{}
                    .with_identifier("XCCY")
                    .with_start_date(start)
                    .with_maturity_date(start.advance(5, TimeUnit::Years).value())
                    .with_domestic_notional(N / 1.1)
                    .with_foreign_notional(N)
                    .with_domestic_currency(Currency::EUR)
                    .with_foreign_currency(foreign)
                    .with_domestic_market_index(Kind::ESTR)
                    .with_foreign_market_index(std::move(foreign_index))
                    .with_domestic_spread(spread)
                    .with_side(side)
                    .build()
                    .value();
    return {std::move(swap), N / 1.1, N, start, side};
}

FloatFloatCrossCurrencySwapPricer csa_pricer(const PricingContext& c) {
    FloatFloatCrossCurrencySwapPricer pricer;
    pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(c.csa_policy()));
    return pricer;
}

class CrossCurrencyPricing : public ::testing::Test {
protected:
    // Evaluations with risk leave the tape in use, so it is rewound after each test.
    void TearDown() override { rewind_to_init_fwd(); }
};

// Keeps the order of the request, since the tests compare order as well as content. An entry
// without a counter currency comes out as nullopt. The request must hold FX entries, because the
// optional is read without a check.
std::vector<std::pair<Currency, std::optional<Currency>>> fx_pairs(const MarketDataRequest& request) {
    std::vector<std::pair<Currency, std::optional<Currency>>> out;
    for (const auto& fx : *request.fx()) out.emplace_back(fx.currency, fx.counter_currency);
    return out;
}

// Each leg's index, then each leg's collateral curve; one conversion per
// leg, then the pair of each leg collateralised in another currency.
TEST_F(CrossCurrencyPricing, RequestsBothLegsCurvesAndEachCollateralCurveWithItsPair) {
    const PricingContext c = context();
    const auto pricer = csa_pricer(c);
    const auto request = pricer.market_data_request(eur_usd_swap(0.0), E, true).value();
    using ER = ConstructedElementRequest;
    // SOFR both forecasts and discounts the USD leg, so it appears once, and that leg needs no
    // collateral curve because it is already in the collateral currency. Only the EUR leg adds
    // one, which makes three curves.
    EXPECT_EQ(*request.constructed_elements(),
              (std::vector<ER>{ER::discount_curve(Kind::ESTR), ER::discount_curve(Kind::SOFR), ER::discount_curve(eur_usd)}));
    using Pairs = std::vector<std::pair<Currency, std::optional<Currency>>>;
    // The first two entries convert the legs and name no counter currency. The third is the pair
    // behind the EUR collateral curve.
    EXPECT_EQ(fx_pairs(request), (Pairs{{Currency::EUR, std::nullopt}, {Currency::USD, std::nullopt},
                                        {Currency::EUR, Currency::USD}}));
    // With GBP in place of USD, neither leg is in the collateral currency. Both need a collateral
    // curve and its pair, so there are four curves and four FX entries.
    const auto gbp = pricer.market_data_request(eur_usd_swap(0.0, Side::LongReceive, Currency::GBP, Kind::SONIA), E, true)
                         .value();
    EXPECT_EQ(*gbp.constructed_elements(),
              (std::vector<ER>{ER::discount_curve(Kind::ESTR), ER::discount_curve(Kind::SONIA), ER::discount_curve(eur_usd),
                               ER::discount_curve(MarketIndex::collateral(Currency::GBP, Currency::USD))}));
    EXPECT_EQ(fx_pairs(gbp), (Pairs{{Currency::EUR, std::nullopt}, {Currency::GBP, std::nullopt},
                                    {Currency::EUR, Currency::USD}, {Currency::GBP, Currency::USD}}));
}

TEST_F(CrossCurrencyPricing, TheCollateralCurveNeedsItsConfiguration) {
    const PricingContext c = context(1.1, false);
    MarketView view = MarketView::base(c);
    expect_error(evaluate_with(csa_pricer(c), eur_usd_swap(0.0), view, {value}),
                 "Not found error: No discount curve or construction configuration for COLL:EUR/USD");
}

// V = 1.1 x the EUR flows on COLL:EUR/USD + the USD flows on SOFR; the risks
// list the collateral curve's quotes and the stored pair, whose sensitivity
// is that of a full revaluation at a bumped store.
TEST_F(CrossCurrencyPricing, OnlyTheEurLegIsConvertedAndTheRisksNameTheCollateralCurveAndThePair) {
    const PricingContext c = context();
    MarketView view = MarketView::base(c);
    const auto pricer = csa_pricer(c);
    const auto trade = eur_usd_swap(0.001);
    const auto r = evaluate_with(pricer, trade, view, {value, table, risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // eur_value stays in EUR. It is what the price should gain per unit of spot, and so serves as
    // the expected FX risk below.
    double expected = 0.0, eur_value = 0.0;
    {
        // The curves come from the same view the pricer used, so the recomputed value differs from
        // the price only by how the flows are summed, not by another bootstrap.
        const auto curves = view.handle_request(MarketDataRequest{}.with_constructed_elements_request(
                                                    {ConstructedElementRequest::discount_curve(eur_usd),
                                                     ConstructedElementRequest::discount_curve(Kind::SOFR)}))
                                .value();
        const auto coll = curves.elements.discount_curve(eur_usd)->curve();
        const auto sofr = curves.elements.discount_curve(Kind::SOFR)->curve();
        const CashflowsTable& flows = *r->cashflows;
        for (std::size_t i = 0; i < flows.size(); ++i) {
            const Date paid = flows.payment_date()[i];
            if (flows.currency()[i] == Currency::EUR) {
                const double v = flows.amount()[i] * coll->discount_factor(paid).value().value();
                eur_value += v;
                // Spot is the right rate for flows in the future too: the collateral curve already
                // carries the difference between EUR and USD funding, so no forward rate is
                // applied.
                expected += 1.1 * v;
            } else {
                EXPECT_EQ(flows.currency()[i], Currency::USD);
                expected += flows.amount()[i] * sofr->discount_factor(paid).value().value();
            }
        }
    }
    EXPECT_NEAR(*r->price, expected, 1e-9 * N);
    // A floor of 1,000 EUR. With a value near zero, the FX comparisons below would hold whatever
    // the pricer did.
    EXPECT_GT(std::abs(eur_value), 1e-4 * N);

    const SensitivityMap& risks = *r->sensitivities;
    // The EUR quotes are listed as well, although no EUR flow is discounted on the ESTR curve: it
    // forecasts the coupons.
    for (const auto* quotes : {&basis_quotes, &usd_quotes, &eur_quotes})
        for (const auto& [id, mid] : *quotes) EXPECT_TRUE(std::isfinite(sensitivity(risks, id))) << id;
    const double h = 1e-6;
    // Rebuilds the context, the curves and the trade at the given spot, so the difference holds
    // everything the spot touches.
    const auto revalued = [&](double spot) {
        const PricingContext bumped = context(spot);
        MarketView bumped_view = MarketView::base(bumped);
        return *evaluate_with(pricer, eur_usd_swap(0.001), bumped_view, {value}).value().price;
    };
    // The value is the spot times the EUR part plus the USD part, a straight line in the spot. The
    // central difference over 1.1 ± 1e-6 is then the EUR value itself, apart from rounding.
    const double central = (revalued(1.1 + h) - revalued(1.1 - h)) / (2 * h);
    EXPECT_NEAR(sensitivity(risks, "EUR/USD"), central, 1e-6 * std::abs(central));
    EXPECT_NEAR(central, eur_value, 1e-6 * std::abs(eur_value));
    Counting counting(view);
    testing::expect_calling_order(pricer, trade, counting);
}

TEST_F(CrossCurrencyPricing, AtItsFairSpreadTheSwapValuesToZeroOnEitherSide) {
    const PricingContext c = context();
    MarketView view = MarketView::base(c);
    const auto pricer = csa_pricer(c);
    // Leg 0 is the EUR leg with the domestic spread. That is why the fair rate found here can be
    // passed back to eur_usd_swap as its spread further down.
    const auto long_side = evaluate_with(pricer, eur_usd_swap(0.001), view, {value, Request::fair_rate(0)}).value();
    const auto short_side =
        evaluate_with(pricer, eur_usd_swap(0.001, Side::PayShort), view, {value, Request::fair_rate(0)}).value();
    // The swap must be clearly off par, at least 1,000 here, or the mirrored prices and the move
    // to zero would prove nothing.
    EXPECT_GT(std::abs(*long_side.price), 1e-4 * N);
    EXPECT_NEAR(*short_side.price, -*long_side.price, 1e-9 * N);
    // Turning the side changes the sign of both the value and its slope in the spread, so their
    // ratio, the fair spread, stays put.
    EXPECT_NEAR(*short_side.fair_rate, *long_side.fair_rate, 1e-14);
    const auto par = evaluate_with(pricer, eur_usd_swap(*long_side.fair_rate), view, {value}).value();
    EXPECT_LT(std::abs(*par.price), 1e-8 * N);
}

// ---------------------------------------------------------------- FX-spot risk

// The markets of the cross-currency quote sets, with the spot stored either way round.
PricingContext quoted_context(bool fix_float, const FxRateRecord& stored) {
    // The quote set supplies the quotes and the matching configurations together. Only the stored
    // FX rate differs between the calls that are compared.
    const ravelind::testing::CrossCurrencyQuotes set(fix_float);
    PricingContext c;
    c.with_quote_store(ravelind::testing::store(set.all()))
        .with_curve_configurations(set.configurations())
        .with_fx_store(FxStore::from_records({stored}).value());
    return c;
}

// A EUR swap on ESTR (discounted on EUR collateralised in USD) and a
// cross-currency swap off par, valued in USD: their EUR/USD risk, the
// conversion's and the curves' together, is the change of full revaluations
// at a bumped stored rate.
TEST_F(CrossCurrencyPricing, TheSpotRiskOfTradesOnCrossCurrencyCurvesIsThatOfFullRebuilds) {
    // The trades start on the reference date of the quote sets, not on E by name, so that they fit
    // the curves built from those sets.
    const Date start = ravelind::testing::reference;
    const auto eur_swap = [&] {
        return SwapTrade<Dual>{MakeSwap<Dual>{}
                                   .with_identifier("EURSWAP")
                                   .with_start_date(start)
                                   .with_maturity_date(d(2029, 1, 10))
                                   .with_notional(N)
                                   .with_fixed_rate(0.026)
                                   .with_currency(Currency::EUR)
                                   .with_market_index(Kind::ESTR)
                                   .build()
                                   .value(),
                               N, start, Side::LongReceive};
    };
    const auto basis_swap = [&] {
        // The USD leg is forecast on TermSOFR3m but discounted on SOFR through the policy, so two
        // USD curves take part.
        return eur_usd_swap(0.0005, Side::LongReceive, Currency::USD, Kind::TermSOFR3m, start);
    };
    struct Case {
        const char* label;
        FxRateRecord stored;
    };
    // The same market stored both ways: 1.1 USD per EUR, or 1 / 1.1 = 0.90909 EUR per USD. The
    // risk is read under the label of the stored direction and is a slope in that stored rate, so
    // the two cases expect different numbers.
    const Case cases[] = {{"EUR/USD", {Currency::EUR, Currency::USD, 1.1}},
                          {"USD/EUR", {Currency::USD, Currency::EUR, 1.0 / 1.1}}};
    for (const bool fix_float : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} {}", fix_float ? "fix/float" : "float/float", c.label));
            // Written once for both trades and pricers. It returns the recorded risk and the
            // difference to compare it with, leaving the tolerances to the caller.
            const auto risk_and_central = [&](const auto& make, const auto& pricer) {
                const PricingContext base = quoted_context(fix_float, c.stored);
                MarketView view = MarketView::base(base);
                const auto r = evaluate_with(pricer, make(), view, {value, risk});
                EXPECT_TRUE(r.has_value()) << r.error().to_string();
                // The step is a ten-thousandth of the stored rate, 0.00011 for 1.1 and about
                // 0.000091 for its inverse, so both directions are bumped by the same proportion.
                const double h = c.stored.rate * 1e-4;
                const auto at = [&](double rate) {
                    // The direction is kept and only the rate changes. Swapping base and quote
                    // here would bump the inverse rate instead.
                    const PricingContext bumped = quoted_context(fix_float, {c.stored.base, c.stored.quote, rate});
                    MarketView bumped_view = MarketView::base(bumped);
                    return *evaluate_with(pricer, make(), bumped_view, {value}).value().price;
                };
                return std::pair{sensitivity(*r->sensitivities, c.label), (at(c.stored.rate + h) - at(c.stored.rate - h)) / (2 * h)};
            };
            SwapPricer swap_pricer;
            swap_pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(Kind::SOFR, Currency::USD));
            const auto [swap_risk, swap_central] = risk_and_central(eur_swap, swap_pricer);
            // At least 1,000 per unit of rate, so the relative tolerance that follows is not
            // applied to a risk that is mostly noise. The cross-currency swap below has its own
            // lower floor of 100.
            EXPECT_GT(std::abs(swap_central), 1e-4 * N);
            EXPECT_NEAR(swap_risk, swap_central, 1e-6 * std::abs(swap_central));
            FloatFloatCrossCurrencySwapPricer xccy_pricer;
            xccy_pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(Kind::SOFR, Currency::USD));
            const auto [xccy_risk, xccy_central] = risk_and_central(basis_swap, xccy_pricer);
            EXPECT_GT(std::abs(xccy_central), 1e-5 * N);
            EXPECT_NEAR(xccy_risk, xccy_central, 1e-6 * std::abs(xccy_central));
        }
}

}  // namespace
}  // namespace ravelind
