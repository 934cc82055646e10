// A 30Y monthly floating French loan with a constant CPR and a borrower's
// credit curve, on bootstrapped SOFR and term SOFR curves and a curve
// stripped from CDS quotes, the market settled: the value alone against the
// value with sensitivities, and their ratio measured in one run.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "instruments/fixedincome/make_loan.hpp"
#include "market/market_view.hpp"
#include "sensitivity_cost.hpp"
#include "market/pricing_context.hpp"
#include "pricers/fixedincome/loan_pricer.hpp"

namespace ravelind {
namespace {

// Assembles a loan and the three curves it depends on, then hands the type to the shared timing
// templates, which build it and price its trade through its context. Quote ids tie the parts
// together: each goes into the store and into the list of the curve that uses it. The untimed
// first pricing already asks for sensitivities, so both request lists start from the same settled
// market.
const Date today = Date::from_ymd(2025, 1, 15);
// The credit curve and the loan both use this index, which is how the loan is tied to that curve;
// the two must stay equal.
const MarketIndex acme = MarketIndex::credit("ACME");

// Only the mid level is filled. An id that does not parse makes value() throw, so a mistyped quote
// stops the run during setup.
Quote quote(const std::string& id, double mid) {
    return Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}};
}

using Quotes = std::vector<std::pair<std::string, double>>;

const Quotes sofr{{"FixedRateDeposit_USD_SOFR_6M", 0.043}, {"Swap_USD_SOFR_1Y", 0.042}, {"Swap_USD_SOFR_2Y", 0.041},
                  {"Swap_USD_SOFR_5Y", 0.04},             {"Swap_USD_SOFR_10Y", 0.039}, {"Swap_USD_SOFR_20Y", 0.0385},
                  {"Swap_USD_SOFR_30Y", 0.038}};
const Quotes term{{"FixedRateDeposit_USD_TermSOFR3m_3M", 0.0445}, {"Swap_USD_TermSOFR3m_2Y", 0.0435},
                  {"Swap_USD_TermSOFR3m_5Y", 0.042},             {"Swap_USD_TermSOFR3m_10Y", 0.041},
                  {"Swap_USD_TermSOFR3m_20Y", 0.0405},           {"Swap_USD_TermSOFR3m_30Y", 0.04}};
// These quotes end at 10Y while the loan runs for 30, so later survival rests on how the curve
// continues past its last pillar.
const Quotes cds{{"Cds_ACME_USD_1Y", 0.008}, {"Cds_ACME_USD_3Y", 0.011}, {"Cds_ACME_USD_5Y", 0.013},
                 {"Cds_ACME_USD_10Y", 0.015}};

struct Market {
    PricingContext context;
    LoanPricer pricer;
    LoanTrade trade;

    Market() : trade(make_trade()) {
        QuoteStore store(today);
        std::vector<CurveConfiguration> curves{CurveConfiguration(MarketIndex::Kind::SOFR),
                                               CurveConfiguration(MarketIndex::Kind::TermSOFR3m)};
        CreditCurveConfiguration credit;
        credit.market_index = acme;
        credit.discount_index = MarketIndex::Kind::SOFR;
        // Taking a quote as a running spread, the default intensity is roughly spread / (1 -
        // recovery): 0.008 / 0.6 is about 0.0133 for the first year.
        credit.recovery = 0.4;
        // Storing the quote and listing its id in one step keeps a curve from naming a quote the
        // store lacks.
        auto add = [&](const Quotes& quotes, std::vector<std::string>& ids) {
            for (const auto& [id, mid] : quotes) {
                store.add_quote(quote(id, mid));
                ids.push_back(id);
            }
        };
        add(sofr, curves[0].quotes);
        add(term, curves[1].quotes);
        add(cds, credit.quotes);
        // The store is moved away here, so every add call has to come before this.
        context.with_quote_store(std::move(store)).with_curve_configurations(curves).with_credit_curve_configurations({credit});
        // USD cashflows are discounted on SOFR while the coupons are projected from the term
        // curve, so the value depends on both.
        pricer.set_discount_policy(std::make_unique<FixedIncomeDiscountPolicy>(
            FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::USD, MarketIndex::Kind::SOFR)));
    }

    static LoanTrade make_trade() {
        const Date p = template_placeholder_date();
        // The coupon serves as a pattern: its three dates are one placeholder, as the loan's real
        // start and maturity are given to the builder.
        const CashflowType<Dual> coupon =
            FloatingRateCoupon<Dual>(MarketIndex::Kind::TermSOFR3m, p, p, p, 1.0, Dual(0.015));
        auto loan = MakeLoan{}
                        .with_identifier("LN30")
                        .with_start_date(today)
                        .with_maturity_date(Date::from_ymd(2055, 1, 15))
                        .with_notional(1e6)
                        .with_currency(Currency::USD)
                        .with_coupons({coupon})
                        .with_initial_amortization_rate(0.055)
                        .with_prepayment(PrepaymentModelConfiguration::cpr(0.05))
                        .with_credit_index(acme)
                        .build();
        if (!loan) std::abort();
        return LoanTrade{*std::move(loan), today, Side::LongReceive};
    }
};

using bench::value_only;
using bench::with_risk;

void LoanValue(benchmark::State& state) { bench::timed<Market>(state, value_only); }

void LoanValueAndSensitivities(benchmark::State& state) { bench::timed<Market>(state, with_risk); }

// Both request lists timed in turn within one run; the counter is their ratio.
void LoanSensitivityCostRatio(benchmark::State& state) { bench::sensitivity_cost_ratio<Market>(state, 50); }

BENCHMARK(LoanValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoanValueAndSensitivities)->Unit(benchmark::kMicrosecond);
// One iteration makes 100 pricings, 50 for each list, hence the coarser unit.
BENCHMARK(LoanSensitivityCostRatio)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravelind
