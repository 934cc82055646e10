// Credit curves stripped against a bootstrapped SOFR curve and CDS valued on
// them through a pricing context's market view: every quote's CDS reprices
// at par, and risks to the CDS and SOFR quotes match scenario views that
// shock one quote and strip again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../core/calling_order.hpp"
#include "market/market_view.hpp"
#include "market/pricing_context.hpp"
#include "pricer_support.hpp"
#include "pricers/credit/cds_pricer.hpp"
#include "time/quote_dates.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;

const MarketIndex acme = MarketIndex::credit("ACME");
const Request value = Request::of(Request::Kind::Value);
const Request risk = Request::of(Request::Kind::Sensitivities);

// Each id is both the quote's name in the store and the key its risk is read under later, so the
// text must parse as a quote and stay the same in both places.
const std::vector<std::pair<std::string, double>> sofr_quotes{{"FixedRateDeposit_USD_SOFR_6M", 0.043},
                                                              {"Swap_USD_SOFR_2Y", 0.041},
                                                              {"Swap_USD_SOFR_5Y", 0.04},
                                                              {"Swap_USD_SOFR_10Y", 0.039}};

// The recovery and premium frequency go into the credit curve's configuration and also into the
// CDS built from a quote. A CDS with another recovery or frequency than the curve was stripped
// with would not reprice at par.
struct CreditSetup {
    double recovery = 0.4;
    Frequency frequency = Frequency::Quarterly;
    std::vector<std::pair<std::string, double>> cds_quotes;
};

// Listed by rising maturity. The par test replaces entry 2, the 5Y quote, by position, so
// inserting or reordering pillars moves that replacement to another tenor.
const std::vector<std::pair<std::string, double>> five_pillars{{"Cds_ACME_USD_1Y", 0.006},
                                                               {"Cds_ACME_USD_3Y", 0.009},
                                                               {"Cds_ACME_USD_5Y", 0.012},
                                                               {"Cds_ACME_USD_7Y", 0.0135},
                                                               {"Cds_ACME_USD_10Y", 0.015}};

// Each quote goes in twice: its level into the store and its id into the configuration of the
// curve it builds. The credit curve names SOFR as its discount index, which is why a SOFR quote
// also moves the survival probabilities.
PricingContext context_of(const CreditSetup& setup) {
    QuoteStore store(E);
    std::vector<std::string> sofr_ids, cds_ids;
    for (const auto& [id, mid] : sofr_quotes) {
        store.add_quote(Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}});
        sofr_ids.push_back(id);
    }
    for (const auto& [id, mid] : setup.cds_quotes) {
        store.add_quote(Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}});
        cds_ids.push_back(id);
    }
    CurveConfiguration curve(Kind::SOFR);
    curve.quotes = sofr_ids;
    CreditCurveConfiguration credit;
    credit.market_index = acme;
    credit.discount_index = Kind::SOFR;
    credit.recovery = setup.recovery;
    credit.premium_frequency = setup.frequency;
    credit.quotes = cds_ids;
    PricingContext context;
    context.with_quote_store(std::move(store)).with_curve_configurations({curve}).with_credit_curve_configurations({credit});
    return context;
}

// The discount policy comes from the same context that supplies the curves, and the pricer takes
// ownership of it.
CdsPricer csa_pricer(const PricingContext& context) {
    CdsPricer pricer;
    pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(context.csa_policy()));
    return pricer;
}

// The CDS a quote stands for: from E to its tenor, at its spread.
CdsTrade quoted_cds(const std::string& id, double spread, const CreditSetup& setup, Side side) {
    const QuoteDetails details = QuoteDetails::parse(id).value();
    const Date maturity = add_quote_tenor(E, *details.tenor, id).value();
    // The premium day counter is the one named in the quote id, or Actual360 when the id names
    // none. "Cds_ACME_USD_5Y_Actual365" therefore accrues on Actual365 and "Cds_ACME_USD_5Y" on
    // Actual360. The notional is 1e6 and the trade date is E.
    return CdsTrade{CreditDefaultSwap::make(id, acme, Kind::SOFR, Currency::USD, E, maturity, setup.frequency,
                                            details.day_counter.value_or(DayCounter::Actual360), spread, setup.recovery)
                        .value(),
                    1e6, E, side};
}

class CdsViewPricing : public ::testing::Test {
protected:
    // Pricing and survival_risk both record on the tape. Rewinding it after each test keeps one
    // test's nodes out of the next.
    void TearDown() override { rewind_to_init_fwd(); }
};

TEST_F(CdsViewPricing, EveryQuotedCdsRepricesAtPar) {
    auto with_own_day_counter = five_pillars;
    with_own_day_counter[2].first = "Cds_ACME_USD_5Y_Actual365";
    // Zero and non-zero recovery, both premium frequencies, and a strip in which one quote accrues
    // on another day counter than its neighbours.
    const CreditSetup setups[] = {
        {0.4, Frequency::Quarterly, five_pillars},
        {0.0, Frequency::Quarterly, five_pillars},
        {0.4, Frequency::Annual, five_pillars},
        {0.0, Frequency::Annual, with_own_day_counter},
        {0.4, Frequency::Quarterly, with_own_day_counter},
    };
    for (const auto& setup : setups) {
        SCOPED_TRACE(fmt::format("recovery {}, {}", setup.recovery, setup.cds_quotes[2].first));
        const PricingContext context = context_of(setup);
        MarketView view = MarketView::base(context);
        const CdsPricer pricer = csa_pricer(context);
        for (const auto& [id, spread] : setup.cds_quotes)
            for (const Side side : {Side::LongReceive, Side::PayShort}) {
                SCOPED_TRACE(id);
                const auto r = evaluate_with(pricer, quoted_cds(id, spread, setup, side), view,
                                             {value, Request::fair_rate(0)});
                ASSERT_TRUE(r) << r.error().to_string();
                // The bound is 1 currency unit on a notional of 1e6. The fair spread is held to
                // the quote separately, since a small price alone would say little about the
                // spread on a short CDS.
                EXPECT_LT(std::abs(*r->price), 1e-6 * 1e6);
                EXPECT_NEAR(*r->fair_rate, spread, 1e-10);
            }
    }
}

// A quantity priced under the base view and under views that shock one quote.
template <class Quantity>
void expect_risks_match_scenarios(const PricingContext& context, const SensitivityMap& ad, Quantity quantity,
                                  const std::vector<std::string>& quotes) {
    // A central difference: the 5Y quote at 0.012 is valued at 0.012001 and 0.011999, and the
    // change is divided by 2e-6. The error of the one-sided slope cancels to first order.
    const double h = 1e-6;
    std::vector<double> differences;
    for (const auto& id : quotes) {
        MarketView up(context, Scenario{{Shock{id, h}}});
        MarketView down(context, Scenario{{Shock{id, -h}}});
        differences.push_back((quantity(up) - quantity(down)) / (2 * h));
    }
    // The tolerance is scaled by the largest risk in the set, not by each risk. A quote with
    // almost no effect would otherwise be held to a relative error smaller than the noise of its
    // own difference.
    double largest = 0.0;
    for (double d : differences) largest = std::max(largest, std::abs(d));
    for (std::size_t i = 0; i < quotes.size(); ++i)
        EXPECT_NEAR(sensitivity(ad, quotes[i]), differences[i], 1e-4 * largest) << quotes[i];
}

// The SOFR ids belong here too, because the discount curve enters both the valuation and the
// stripping of the credit curve.
std::vector<std::string> all_quotes() {
    std::vector<std::string> ids;
    for (const auto& [id, mid] : five_pillars) ids.push_back(id);
    for (const auto& [id, mid] : sofr_quotes) ids.push_back(id);
    return ids;
}

TEST_F(CdsViewPricing, SwapRisksMatchScenarioViewsOfEveryQuote) {
    const CreditSetup setup{0.4, Frequency::Quarterly, five_pillars};
    const PricingContext context = context_of(setup);
    MarketView view = MarketView::base(context);
    const CdsPricer pricer = csa_pricer(context);
    // The first trade is at par on a pillar. The second started in 2024, pays 1% and matures on
    // 2029-03-20, between the 3Y and 5Y pillars, so its risk must be spread over neighbouring
    // quotes by the curve's interpolation.
    const CdsTrade trades[] = {
        quoted_cds("Cds_ACME_USD_5Y", 0.012, setup, Side::LongReceive),
        // Seasoned and between pillars.
        CdsTrade{CreditDefaultSwap::make("SEASONED", acme, Kind::SOFR, Currency::USD, d(2024, 6, 20), d(2029, 3, 20),
                                         Frequency::Quarterly, DayCounter::Actual360, 0.01, 0.4)
                     .value(),
                 2e6, d(2024, 6, 18), Side::PayShort},
    };
    for (const auto& trade : trades) {
        SCOPED_TRACE(trade.swap.identifier());
        const auto r = evaluate_with(pricer, trade, view, {value, risk});
        ASSERT_TRUE(r) << r.error().to_string();
        expect_risks_match_scenarios(
            context, *r->sensitivities,
            [&](MarketView& shocked) { return *evaluate_with(pricer, trade, shocked, {value}).value().price; },
            all_quotes());
        Counting counting(view);
        testing::expect_calling_order(pricer, trade, counting);
    }
}

// The credit curve's own sweep: survival at a date.
SensitivityMap survival_risk(const CreditCurveElement& element, const Date& date) {
    // The order matters. Recording starts and the mark is set before the pillars go on the tape,
    // and the factor is computed after them. A factor read earlier would have no link to the
    // pillars, and pillars placed before the mark would lie outside the backward sweep.
    start_recording_fwd();
    set_mark_fwd();
    element.curve_mut()->put_pillars_on_tape();
    const Dual s = element.curve()->discount_factor(date).value();
    stop_recording_fwd();
    EXPECT_TRUE(s.backward_to_mark());
    // The pillars hold their adjoints only once backward_to_mark has run, so they are collected
    // last.
    PillarSensitivities pairs;
    EXPECT_TRUE(pairs.add(element.curve()->pillars()));
    return std::move(pairs).into_map();
}

TEST_F(CdsViewPricing, SurvivalRisksMatchScenarioViewsOfEveryQuote) {
    const PricingContext context = context_of({0.4, Frequency::Quarterly, five_pillars});
    const auto request =
        MarketDataRequest{}.with_constructed_elements_request({ConstructedElementRequest::credit_curve(acme)});
    const MarketView view = MarketView::base(context);
    const auto answer = view.handle_request(request).value();
    // This refers into answer, which must outlive every use of the element below.
    const CreditCurveElement& element = answer.elements.credit_curves.at(acme);
    // The first date is three years after E, the second lies between the 3Y and 5Y maturities,
    // where the survival probability depends on how the curve interpolates.
    for (const Date& date : {d(2028, 1, 15), d(2029, 3, 20)}) {
        SCOPED_TRACE(date.to_string());
        const SensitivityMap ad = survival_risk(element, date);
        expect_risks_match_scenarios(
            context, ad,
            [&](MarketView& shocked) {
                const auto moved = shocked.handle_request(request).value();
                // The credit curve gives its survival probability through discount_factor. The
                // first value() unwraps the result and the second drops the derivative part,
                // leaving a plain number for the difference.
                return moved.elements.credit_curves.at(acme).curve()->discount_factor(date).value().value();
            },
            all_quotes());
    }
}

}  // namespace
}  // namespace ravelind
