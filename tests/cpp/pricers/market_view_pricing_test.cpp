// The pricers against a pricing context's market view: a SOFR curve
// bootstrapped from a deposit and swaps, instruments built from those very
// quotes, and risks checked against scenario views that shock one quote.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../core/calling_order.hpp"
#include "instruments/fixedincome/make_fixed_rate_deposit.hpp"
#include "instruments/rates/make_swap.hpp"
#include "market/market_view.hpp"
#include "market/pricing_context.hpp"
#include "pricer_support.hpp"
#include "pricers/cashflows/discounted_cashflow_pricer.hpp"
#include "pricers/fixedincome/bond_pricer.hpp"
#include "pricers/fx/fx_forward_pricer.hpp"
#include "pricers/rates/rate_futures_pricer.hpp"
#include "quotes/fixing_store.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;

const Request value = Request::of(Request::Kind::Value);
// Against a market view the exposures come back labelled by quote id, so a test can look each one
// up under the id it shocks.
const Request risk = Request::of(Request::Kind::Sensitivities);

const std::string deposit_quote = "FixedRateDeposit_USD_SOFR_6M";
// Mid levels as decimals, 0.043 being 4.3%. The list feeds both the curve and the instruments
// priced on it, so a changed level moves the two together, but the literal fair rates 0.043 and
// 0.04 expected below have to be changed by hand.
const std::vector<std::pair<std::string, double>> sofr_quotes{
    {deposit_quote, 0.043}, {"Swap_USD_SOFR_2Y", 0.041}, {"Swap_USD_SOFR_5Y", 0.04}, {"Swap_USD_SOFR_10Y", 0.039}};

// The store holds the levels and the curve configuration names which of them build the SOFR curve,
// so an id has to be in both. Only the mid is given, which is why instruments are later built with
// Level::Mid.
PricingContext sofr_context() {
    QuoteStore store(E);
    std::vector<std::string> ids;
    for (const auto& [id, mid] : sofr_quotes) {
        store.add_quote(Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}});
        ids.push_back(id);
    }
    CurveConfiguration curve(Kind::SOFR);
    curve.quotes = ids;
    PricingContext context;
    context.with_quote_store(std::move(store)).with_curve_configurations({curve});
    return context;
}

// Looks the mid up in sofr_quotes, so an instrument built from the result is struck at the level
// the curve was built to. An id that is not in the list gets a mid of 0.0 rather than an error.
Quote quote_of(const std::string& id) {
    for (const auto& [q, mid] : sofr_quotes)
        if (q == id) return Quote{QuoteDetails::parse(q).value(), QuoteLevels{mid, std::nullopt, std::nullopt}};
    return Quote{QuoteDetails::parse(id).value(), QuoteLevels{0.0, std::nullopt, std::nullopt}};
}

// Quotes build instruments in plain doubles, while the pricer takes Dual ones, so the deposit is
// rebuilt field by field with its leg converted. The strike stays the quote's mid of 4.3%.
FixedRateDepositTrade<Dual> quoted_deposit() {
    const auto built = quote_of(deposit_quote).build_instrument(E, Level::Mid).value();
    // std::get throws if the id built some other kind of instrument, so this helper only suits
    // deposit quotes.
    const auto& plain = std::get<FixedRateDeposit<double>>(built.variant());
    FixedRateDeposit<Dual> deposit(plain.identifier(), leg_to_dual(plain.leg()), plain.discount_index(), plain.units(),
                                   plain.start_date(), plain.maturity_date(), plain.currency());
    return FixedRateDepositTrade<Dual>{std::move(deposit), 1.0, E, Side::LongReceive};
}

// Same conversion as for the deposit, with both legs made Dual. The fixed rate is the quote's own
// mid, so the swap is worth nothing on a curve that reprices that quote.
SwapTrade<Dual> quoted_swap(const std::string& id) {
    const auto built = quote_of(id).build_instrument(E, Level::Mid).value();
    const auto& plain = std::get<Swap<double>>(built.variant());
    Swap<Dual> swap(plain.identifier(), leg_to_dual(plain.fixed_leg()), leg_to_dual(plain.floating_leg()),
                    plain.market_index(), plain.currency());
    return SwapTrade<Dual>{std::move(swap), 1.0, E, Side::LongReceive};
}

// Lets a test fetch the SOFR curve by itself and recompute a price by hand from the same factors
// the pricer read.
MarketDataRequest curves_only() {
    return MarketDataRequest{}.with_constructed_elements_request({ConstructedElementRequest::discount_curve(Kind::SOFR)});
}

// The pricer takes ownership of the policy and is returned by value, so P has to be default
// constructible and movable.
template <class P>
P with_policy(std::unique_ptr<DiscountPolicy> policy) {
    P pricer;
    pricer.set_discount_policy(std::move(policy));
    return pricer;
}

class ViewPricing : public ::testing::Test {
protected:
    // Runs after each test, also after one that a failed ASSERT cut short, so what a test recorded
    // while building curves and pricing is not carried into the next.
    void TearDown() override { rewind_to_init_fwd(); }
};

// The curve is built to reprice this very deposit, so its value must vanish, its fair rate must be
// the quote, and its risk to that quote has a closed form to check against.
TEST_F(ViewPricing, DepositOnTheCurveOfItsOwnQuote) {
    const PricingContext context = sofr_context();
    const MarketView view = MarketView::base(context);
    const auto pricer = with_policy<DepositPricer>(std::make_unique<FixedIncomeDiscountPolicy>(
        FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::USD, Kind::SOFR)));
    const auto trade = quoted_deposit();
    const auto r = evaluate_with(pricer, trade, const_cast<MarketView&>(view), {value, Request::fair_rate(0), risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const auto& leg = trade.deposit.leg();
    const FixedRateCoupon<Dual>* coupon = nullptr;
    // The leg may hold other flows beside the interest, so the coupon is picked out by type; it
    // supplies the notional, dates and day counter for the closed form.
    for (const auto& flow : leg.cashflows)
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&flow.variant())) coupon = c;
    ASSERT_NE(coupon, nullptr);
    const double n = coupon->notional;
    // The bound scales with the coupon notional because rounding in the value grows with it.
    EXPECT_LT(std::abs(*r->price), 1e-12 * n);
    EXPECT_NEAR(*r->fair_rate, 0.043, 1e-12);
    const double tau = year_fraction(coupon->rate.rate_definition.day_counter, coupon->accrual_start_date,
                                     coupon->accrual_end_date);
    // Asks the view for just what the pricer asks for, so the factor below is read from the same
    // curve that gave the price.
    const auto answer = view.handle_request(pricer.market_data_request(trade, E, true).value()).value();
    const double df = answer.elements.discount_curve(Kind::SOFR)->curve()->discount_factor(coupon->payment_date).value().value();
    // With strike K and quote q, the value is n * ((1 + K * tau) * df - df_start), and the curve
    // sets df = df_start / (1 + q * tau). At q = K the derivative in q reduces to -n * tau * df.
    // It is negative because a receiver of the fixed rate loses when the market rate rises.
    EXPECT_NEAR(sensitivity(*r->sensitivities, deposit_quote), -n * tau * df, 1e-10 * n);
    MarketView base = MarketView::base(context);
    Counting counting(base);
    testing::expect_calling_order(pricer, trade, counting);
}

// Checks the exposures, which come from one evaluation on the base view, against prices from
// curves rebuilt with one quote moved. Agreement means the derivative passes through the curve
// building back to the quotes and does not stop at discount factors.
TEST_F(ViewPricing, SwapsOfTheQuotesRepriceAndRisksMatchScenarioViews) {
    const PricingContext context = sofr_context();
    MarketView view = MarketView::base(context);
    const auto pricer = with_policy<SwapPricer>(std::make_unique<SingleCurveCSADiscountPolicy>(context.csa_policy()));
    const auto trade = quoted_swap("Swap_USD_SOFR_5Y");
    const auto r = evaluate_with(pricer, trade, view, {value, Request::fair_rate(0), risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_LT(std::abs(*r->price), 1e-10);
    EXPECT_NEAR(*r->fair_rate, 0.04, 1e-10);
    // A hundredth of a basis point. The difference is central, so its truncation error is of order
    // h squared.
    const double h = 1e-6;
    // All four quotes are checked, including those that hardly move a five-year swap:
    // sensitivity() fails the test when a label is absent, so a quote with no effect still has to
    // be listed.
    for (const auto& [id, mid] : sofr_quotes) {
        // The shock is added to the quote: for the five-year swap the two views hold 0.040001 and
        // 0.039999. The context itself is shared and keeps its levels.
        MarketView up(context, Scenario{{Shock{id, h}}});
        MarketView down(context, Scenario{{Shock{id, -h}}});
        const double diff = (*evaluate_with(pricer, trade, up, {value}).value().price -
                             *evaluate_with(pricer, trade, down, {value}).value().price) /
                            (2 * h);
        // The tolerance is absolute for small risks and relative for large ones: a difference of
        // 0.2 is matched to 1e-6, one of 4 to 4e-6.
        EXPECT_NEAR(sensitivity(*r->sensitivities, id), diff, 1e-6 * std::max(1.0, std::abs(diff))) << id;
    }
    Counting counting(view);
    testing::expect_calling_order(pricer, trade, counting);
}

// A bond priced from a z-spread has two sorts of risk: to the quotes behind the curve, and to the
// spread, which belongs to the trade. Each is checked by moving its own input.
TEST_F(ViewPricing, BondRisksMatchScenarioViewsAndTheSpreadAnchor) {
    const PricingContext context = sofr_context();
    MarketView view = MarketView::base(context);
    BondPricer pricer;
    pricer.set_discount_policy(std::make_unique<FixedIncomeDiscountPolicy>(
        FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::USD, Kind::SOFR)));
    Leg<Dual> leg(AssetClass::FixedIncome, Kind::SOFR, Currency::USD);
    const RateDefinition annual{DayCounter::Actual365, Compounding::Compounded, Frequency::Annual};
    leg.rate = InterestRate<Dual>{Dual(0.05), annual};
    Date start = E;
    // Each end is counted from E and not from the previous end, and becomes the next start, so the
    // four periods join without gaps: 15 January 2025 to 2026, and on to 2029. Each coupon is paid
    // on the day its period ends.
    for (int year = 1; year <= 4; ++year) {
        const Date end = E.advance(year, TimeUnit::Years).value();
        leg.cashflows.push_back(FixedRateCoupon<Dual>{{Dual(0.05), annual}, 100.0, start, end, end});
        start = end;
    }
    // After the loop start holds the last period's end, so the principal is repaid together with
    // the fourth coupon.
    leg.cashflows.push_back(Redemption{100.0, start});
    // Takes the spread as an argument so that the same bond can be priced at 0.01 and a little to
    // either side of it.
    auto trade_at = [&](double z) {
        return FixedRateBondTrade<Dual>{FixedRateBond<Dual>("BND", leg, Kind::SOFR, 100.0, Currency::USD),
                                        BondPricingAnchor::z_spread(z), 100.0, E, std::nullopt, Side::LongReceive,
                                        std::nullopt};
    };
    // Only sensitivities are asked for, so this also checks that they do not depend on a value
    // request being made alongside.
    const auto r = evaluate_with(pricer, trade_at(0.01), view, {risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const double h = 1e-6;
    for (const auto& [id, mid] : sofr_quotes) {
        MarketView up(context, Scenario{{Shock{id, h}}});
        MarketView down(context, Scenario{{Shock{id, -h}}});
        const double diff = (*evaluate_with(pricer, trade_at(0.01), up, {value}).value().price -
                             *evaluate_with(pricer, trade_at(0.01), down, {value}).value().price) /
                            (2 * h);
        EXPECT_NEAR(sensitivity(*r->sensitivities, id), diff, 1e-5 * std::max(1.0, std::abs(diff))) << id;
    }
    // The spread is no market quote, so no scenario can shock it. The view stays as it is and the
    // trade is rebuilt at 0.01 + h and 0.01 - h.
    const double up = *evaluate_with(pricer, trade_at(0.01 + h), view, {value}).value().price;
    const double down = *evaluate_with(pricer, trade_at(0.01 - h), view, {value}).value().price;
    // The spread's exposure is labelled with the bond's identifier followed by ".ZSpread".
    EXPECT_NEAR(sensitivity(*r->sensitivities, "BND.ZSpread"), (up - down) / (2 * h), 1e-5);
}

TEST_F(ViewPricing, FuturesAgainstTheView) {
    const PricingContext context = sofr_context();
    MarketView view = MarketView::base(context);
    const RateFuturesPricer pricer;
    // Both contract dates fall within the six months covered by the deposit, so the forward
    // follows from the deposit quote, and that is the quote shocked below.
    const RateFuturesTrade trade{RateFutures("SFRM5", Kind::SOFR, 95.0, 2500.0,
                                             {DayCounter::Actual360, Compounding::Simple, Frequency::Annual},
                                             d(2025, 3, 19), d(2025, 6, 18)),
                                 1.0, E, Side::LongReceive};
    const auto r = evaluate_with(pricer, trade, view, {value, risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // A deposit rate of 4.3% puts the quote near 100 - 4.3 = 95.7. The contract's own price is
    // 95.0 and the bound is strict, so a pricer that merely returned the contract price would fail
    // here.
    EXPECT_GT(*r->price, 95.0);
    EXPECT_LT(*r->price, 97.0);
    const double h = 1e-6;
    MarketView up(context, Scenario{{Shock{deposit_quote, h}}});
    MarketView down(context, Scenario{{Shock{deposit_quote, -h}}});
    const double diff = (*evaluate_with(pricer, trade, up, {value}).value().price -
                         *evaluate_with(pricer, trade, down, {value}).value().price) /
                        (2 * h);
    EXPECT_NEAR(sensitivity(*r->sensitivities, deposit_quote), diff, 1e-4 * std::max(1.0, std::abs(diff)));
    testing::expect_calling_order(pricer, trade, view);
}

// Started SOFR coupons compound the daily fixings of the context's store to
// E, then the curve's growth; a missing day fails the valuation.
TEST_F(ViewPricing, SeasonedSwapNeedsTheFixingsOfItsStartedCoupons) {
    // Two of the quarterly floating coupons have ended before E, and the one that began in
    // mid-November 2024 is still accruing. That gives the test settled flows, a partly fixed
    // coupon and future ones in a single trade.
    const auto trade = SwapTrade<Dual>{MakeSwap<Dual>{}
                                           .with_identifier("SEASONED")
                                           .with_start_date(d(2024, 5, 15))
                                           .with_maturity_date(d(2026, 5, 15))
                                           .with_notional(1e6)
                                           .with_fixed_rate(0.04)
                                           .with_currency(Currency::USD)
                                           .with_market_index(Kind::SOFR)
                                           .with_fixed_leg_frequency(Frequency::Semiannual)
                                           .with_floating_leg_frequency(Frequency::Quarterly)
                                           .build()
                                           .value(),
                                       1e6, E, Side::LongReceive};
    const FloatingRateCoupon<Dual>* running = nullptr;
    // Both comparisons are strict: a coupon that starts on E has no past fixings, and one that
    // ends on E has no part left for the curve.
    for (const auto& flow : trade.swap.floating_leg().cashflows)
        if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&flow.variant()))
            if (c->accrual_start_date < E && E < c->accrual_end_date) running = c;
    ASSERT_NE(running, nullptr);
    const Calendar sofr = MarketIndex(Kind::SOFR).rate_index_details().value().calendar();
    std::vector<Date> days;
    // The day E itself is dropped, since from E onwards the growth comes from the curve and not
    // from a fixing.
    for (const Date& day : sofr.business_day_list(d(2024, 5, 15), E))
        if (day < E) days.push_back(day);
    // The last business day before E, 14 January 2025, lies inside the running coupon, so leaving
    // it out has to stop the valuation.
    const Date left_out = days.back();
    auto context_with = [&](bool complete) {
        auto fixings = std::make_shared<FixingStore>();
        // The running coupon's days fix at 3.1% and earlier ones at 3%, so compounding that
        // reached back into an earlier period would give a visibly different rate.
        for (const Date& day : days)
            if (complete || day != left_out) fixings->add_fixing(Kind::SOFR, day, day < running->accrual_start_date ? 0.03 : 0.031);
        PricingContext context = sofr_context();
        context.with_fixing_store(fixings);
        return context;
    };
    const auto pricer = with_policy<SwapPricer>(std::make_unique<SingleCurveCSADiscountPolicy>(Kind::SOFR, Currency::USD));
    const PricingContext context = context_with(true);
    MarketView view = MarketView::base(context);
    const auto r = evaluate_with(pricer, trade, view, {value, Request::of(Request::Kind::Cashflows), risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // The curve is taken from the view used for pricing, so the hand computation and the pricer
    // share their factors.
    const auto answer = view.handle_request(curves_only()).value();
    const auto curve = answer.elements.discount_curve(Kind::SOFR)->curve();
    // 3.1% a day, Actual360, to E (where the curve's factor is 1), then the curve.
    double growth = 1.0;
    // A fixing accrues over the calendar days up to the next business day, and the last one up to
    // E. A Friday fixing followed by a Monday counts three days: 1 + 0.031 * 3 / 360 = 1.000258.
    for (std::size_t i = 0; i < days.size(); ++i)
        if (!(days[i] < running->accrual_start_date))
            growth *= 1.0 + 0.031 * static_cast<double>((i + 1 < days.size() ? days[i + 1] : E) - days[i]) / 360.0;
    // The factor at E is 1, so growth from E to the coupon's end is one over the factor at that
    // end.
    growth /= curve->discount_factor(running->accrual_end_date).value().value();
    // Turns the growth back into a simple Actual360 rate over the whole period: a growth of 1.01
    // over 90 days would be 0.01 / 0.25 = 4%.
    const double compounded =
        (growth - 1.0) / (static_cast<double>(running->accrual_end_date - running->accrual_start_date) / 360.0);
    const CashflowsTable& table = *r->cashflows;
    double unpaid = 0.0;
    bool shown = false;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The kind is tested first, so the details are only dereferenced for floating rows. It is
        // also needed for a unique match, as a semiannual fixed coupon can start on the same day
        // as the running floating one.
        if (table.type()[i] == CashflowKind::Kind::FloatingRateCoupon &&
            table.coupon_details()[i]->accrual_start == running->accrual_start_date) {
            EXPECT_NEAR(*table.fixing()[i], compounded, 1e-14);
            shown = true;
        }
        // The table lists settled flows too, but only those paid on E or later count towards the
        // price. The amounts already carry their sign, so pay and receive legs can simply be
        // added.
        if (table.payment_date()[i] >= E) unpaid += table.amount()[i] * curve->discount_factor(table.payment_date()[i]).value().value();
    }
    // Without this the fixing check would pass unnoticed if no row matched the running coupon.
    EXPECT_TRUE(shown);
    EXPECT_NEAR(*r->price, unpaid, 1e-8);

    // The same store less one day. The error has to name that day and not be replaced by a rate
    // guessed from its neighbours.
    const PricingContext missing = context_with(false);
    MarketView missing_view = MarketView::base(missing);
    expect_error(evaluate_with(pricer, trade, missing_view, {value}),
                 fmt::format("Not found error: Fixings of index SOFR for date {} not found in fixings data.",
                             left_out.to_string()));
}

// SOFR, and EUR collateralised in USD calibrated to FX forward points.
PricingContext fx_context(double spot) {
    // Points are added to the spot: at a spot of 1.1 the one-year outright is 1.1 + 0.0121 =
    // 1.1121.
    const std::vector<std::pair<std::string, double>> eur_quotes{
        {"FxForward_EURUSD_3M_AnchorForwardPoints", 0.0031},
        {"FxForward_EURUSD_1Y_AnchorForwardPoints", 0.0121},
        {"FxForward_EURUSD_2Y_AnchorForwardPoints", 0.0233}};
    PricingContext context = sofr_context();
    // Works on its own store object and hands it back below, so the SOFR quotes stay in place
    // beside the new FX ones.
    QuoteStore store = context.quote_store();
    CurveConfiguration eur(MarketIndex::collateral(Currency::EUR, Currency::USD));
    for (const auto& [id, mid] : eur_quotes) {
        store.add_quote(Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}});
        eur.quotes.push_back(id);
    }
    // The EUR configuration is appended and does not replace the SOFR one: forward points only tie
    // the two currencies together, so a USD curve is needed as well.
    std::vector<CurveConfiguration> curves = context.curve_configurations();
    curves.push_back(eur);
    context.with_quote_store(std::move(store))
        .with_curve_configurations(std::move(curves))
        .with_fx_store(FxStore::from_records({{Currency::EUR, Currency::USD, spot}}).value());
    return context;
}

TEST_F(ViewPricing, ADepositOnAnFxCalibratedCurveHasTheWholeSpotRisk) {
    const MarketIndex eur = MarketIndex::collateral(Currency::EUR, Currency::USD);
    // Eighteen months puts the maturity between the one-year and two-year points, so the discount
    // factor depends on calibrated pillars.
    const auto deposit = MakeFixedRateDeposit<Dual>()
                             .with_identifier("EURDEP")
                             .with_start_date(E)
                             .with_maturity_date(d(2026, 7, 15))
                             .with_notional(1e6)
                             .with_rate(0.025)
                             .with_rate_definition({DayCounter::Actual360, Compounding::Simple, Frequency::Annual})
                             .with_currency(Currency::EUR)
                             .with_discount_index(eur)
                             .build()
                             .value();
    const FixedRateDepositTrade<Dual> trade{deposit, 1.0, E, Side::LongReceive};
    const auto pricer = with_policy<DepositPricer>(std::make_unique<FixedIncomeDiscountPolicy>(
        FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::EUR, eur)));
    // Rebuilds the context for each spot, because the spot enters twice: in the conversion to USD
    // and in the calibration of the EUR curve.
    const auto price_at = [&](double spot) {
        const PricingContext context = fx_context(spot);
        MarketView view = MarketView::base(context);
        return evaluate_with(pricer, trade, view, {value});
    };
    const PricingContext context = fx_context(1.1);
    MarketView view = MarketView::base(context);
    const auto r = evaluate_with(pricer, trade, view, {value, risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // The conversion into USD and the curve's own move with the spot, under one label.
    const double h = 1.1e-4;
    const double fd = (*price_at(1.1 + h)->price - *price_at(1.1 - h)->price) / (2 * h);
    EXPECT_NEAR(sensitivity(*r->sensitivities, "EUR/USD"), fd, 1e-6 * std::abs(fd));
    // Price over spot is the risk of the conversion alone. With points p held fixed, the EUR
    // factor is the USD factor times (S + p) / S, which falls as S rises; at one year p / S is
    // 0.0121 / 1.1, about 1.1%. The gap shows that the check above would fail if the curve's part
    // were dropped.
    EXPECT_GT(std::abs(fd - *r->price / 1.1), 1e-3 * std::abs(fd)) << "the curve part is not negligible";
}

TEST_F(ViewPricing, AnFxForwardOnCurvesOfItsQuotes) {
    // The one-year quote's own forward: priced at its market outright it is worth nothing.
    const PricingContext context = fx_context(1.1);
    MarketView view = MarketView::base(context);
    const auto pricer = with_policy<FxForwardPricer>(std::make_unique<SingleCurveCSADiscountPolicy>(context.csa_policy()));
    const Quote quote{QuoteDetails::parse("FxForward_EURUSD_1Y_AnchorForwardPoints").value(),
                      QuoteLevels{0.0121, std::nullopt, std::nullopt}};
    const auto built = quote.build_instrument(E, Level::Mid).value();
    // The quote's instrument is a calibration wrapper; the forward inside it supplies the delivery
    // date for the trades below.
    const FxForward& quoted = std::get<FxForwardCalibration>(built.variant()).forward;
    const auto trade_at = [&](double price) {
        return FxForwardTrade{FxForward(price, std::nullopt, "FXF", DeliverableSettlement{}, quoted.delivery_date(),
                                        DayCounter::Actual360, Currency::EUR, Currency::USD),
                              1e6, E, Side::LongReceive};
    };
    // The fair rate does not depend on the contract rate, so the 1.0 passed here is arbitrary.
    const auto fair = evaluate_with(pricer, trade_at(1.0), view, {Request::fair_rate(0)});
    ASSERT_TRUE(fair.has_value()) << fair.error().to_string();
    EXPECT_NEAR(*fair->fair_rate, 1.1 + 0.0121, 1e-12);
    // The quote's own instrument carries only points: the curve calibrates on
    // it, but as a trade it has no contract rate to value.
    const FxForwardTrade quoted_trade{quoted, 1e6, E, Side::LongReceive};
    EXPECT_EQ(evaluate_with(pricer, quoted_trade, view, {value}).error(),
              RVError::invalid_value(fmt::format("FX forward {} has forward points but no forward price; its value "
                                                 "needs the contract rate",
                                                 "FxForward_EURUSD_1Y_AnchorForwardPoints")));
    // The fair rate is still available for this trade, as it needs only the spot and the curves.
    EXPECT_NEAR(*evaluate_with(pricer, quoted_trade, view, {Request::fair_rate(0)})->fair_rate, 1.1 + 0.0121, 1e-12);
    // Struck at the spot and so off market: about 1e6 * 0.0121 = 12,100 USD before discounting. At
    // the fair rate the value would be zero and errors in the discounting risk would not show.
    const auto trade = trade_at(1.1);
    const auto r = evaluate_with(pricer, trade, view, {value, risk}).value();
    const double h = 1e-6;
    // The points move the EUR curve and the swap quote moves the USD one, so the loop reaches the
    // forward through both curves.
    for (const std::string id : {"FxForward_EURUSD_3M_AnchorForwardPoints", "FxForward_EURUSD_1Y_AnchorForwardPoints",
                                 "FxForward_EURUSD_2Y_AnchorForwardPoints", "Swap_USD_SOFR_2Y"}) {
        MarketView up(context, Scenario{{Shock{id, h}}});
        MarketView down(context, Scenario{{Shock{id, -h}}});
        const double diff = (*evaluate_with(pricer, trade, up, {value}).value().price -
                             *evaluate_with(pricer, trade, down, {value}).value().price) /
                            (2 * h);
        EXPECT_NEAR(sensitivity(*r.sensitivities, id), diff, 1e-6 * std::max(1.0, std::abs(diff))) << id;
    }
    const auto price_at = [&](double rate) {
        const PricingContext moved = fx_context(rate);
        MarketView moved_view = MarketView::base(moved);
        return *evaluate_with(pricer, trade, moved_view, {value}).value().price;
    };
    // The divisor 2.2e-4 is twice the shift of 1.1e-4 and has to change with it.
    const double spot = (price_at(1.1 + 1.1e-4) - price_at(1.1 - 1.1e-4)) / 2.2e-4;
    EXPECT_NEAR(sensitivity(*r.sensitivities, "EUR/USD"), spot, 1e-6 * std::abs(spot));
}

}  // namespace
}  // namespace ravelind
