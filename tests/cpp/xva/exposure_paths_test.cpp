// Paths walked date by date against paths recorded whole: the same cubes,
// XVA values and sensitivities, bit for bit, on a market that exercises
// every kind of node a path records (two currencies and their FX factor,
// past fixings, a scripted payment, variation margin in either currency).

#include <gtest/gtest.h>

#include "instruments/rates/make_swap.hpp"
#include "market/market_view.hpp"
#include "market/pricing_context.hpp"
#include "utils/json_record.hpp"
#include "xva/xva_engine.hpp"
#include "xva_support.hpp"

namespace ravelind {
namespace {

using namespace xva_testing;
using Kind = MarketIndex::Kind;

// The valuation date shared by the whole test: quotes are stored for it, swaps start on it or
// relative to it, and stored fixings end the day before it. Moving it means moving the dates
// written out in the quote identifiers and in the script too.
const Date today = d(2025, 1, 15);

// Gives only the mid level. The identifier must parse, because its result is unwrapped without a
// check.
Quote quote(const std::string& id, double mid) {
    return Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}};
}

// Each loop puts the same identifiers into the quote store and into the curve's configuration, so
// a curve never names a quote the store lacks. The last euro discount factor is at 2030-01-15,
// beyond the end of the four-year euro swap in January 2029.
PricingContext two_currency_context() {
    const std::vector<std::pair<std::string, double>> sofr{
        {"FixedRateDeposit_USD_SOFR_3M", 0.045}, {"Swap_USD_SOFR_1Y", 0.043}, {"Swap_USD_SOFR_2Y", 0.041},
        {"Swap_USD_SOFR_5Y", 0.039}, {"Swap_USD_SOFR_10Y", 0.038}};
    const std::vector<std::pair<std::string, double>> estr{{"DiscountFactor_EUR_ESTR_2025-07-17", 0.985},
                                                           {"DiscountFactor_EUR_ESTR_2027-01-15", 0.945},
                                                           {"DiscountFactor_EUR_ESTR_2030-01-15", 0.87}};
    QuoteStore store(today);
    CurveConfiguration usd(Kind::SOFR), eur(Kind::ESTR);
    for (const auto& [id, mid] : sofr) {
        store.add_quote(quote(id, mid));
        usd.quotes.push_back(id);
    }
    for (const auto& [id, mid] : estr) {
        store.add_quote(quote(id, mid));
        eur.quotes.push_back(id);
    }
    FxStore fx;
    EXPECT_TRUE(fx.add_fx_rate(Currency::EUR, Currency::USD, Dual(1.1)));
    auto fixings = std::make_shared<FixingStore>();
    // One fixing for each calendar day, weekends included, from 1 November 2024 to 14 January
    // 2025. They begin two weeks before the seasoned swap does, and today itself has none.
    for (Date date = d(2024, 11, 1); date < today; date += 1) fixings->add_fixing(Kind::SOFR, date, 0.045);
    PricingContext context;
    context.with_quote_store(std::move(store)).with_curve_configurations({usd, eur});
    context.with_fx_store(std::move(fx));
    context.with_fixing_store(fixings);
    return context;
}

// Builds a swap of one million notional and splits it into the claims a netting set holds. The
// fixed leg pays twice a year and the floating leg four times, so one swap yields claims on many
// dates.
std::vector<ContingentClaim> swap(const std::string& id, Date start, int years, double rate, Currency currency,
                                  Kind index, Side side) {
    const auto s = MakeSwap<double>{}
                       .with_identifier(id)
                       .with_start_date(start)
                       .with_maturity_date(start.advance(years, TimeUnit::Years).value())
                       .with_notional(1e6)
                       .with_fixed_rate(rate)
                       .with_currency(currency)
                       .with_market_index(index)
                       .with_fixed_leg_frequency(Frequency::Semiannual)
                       .with_floating_leg_frequency(Frequency::Quarterly)
                       .build()
                       .value();
    return SwapTrade<double>{s, 1e6, today, side}.into_contingent_claims().value();
}

// The payment mixes a forward rate and a discount factor, so a single claim needs both kinds of
// market response. With a rate of 0.04 and a discount factor of 0.98 the script pays (0.04 + 0.98)
// * 10000 = 10200. The date in the script's pays clause and the claim's payment date are both 17
// July 2026 and have to change together.
ContingentClaim scripted_coupon() {
    return scripted_claim(compile_script({{"v = 0; v pays (RateIndex(\"SOFR\", \"2026-01-15\", \"2026-07-15\") + "
                                           "Df(\"2027-01-15\")) * 10000 on \"2026-07-17\";",
                                           today}},
                                         today),
                          d(2026, 7, 17), 3.0, Side::PayShort);
}

// With the scripted payment the paths take the general valuation; without
// it every claim is a swap leg, which paths with the tape idle value in
// plain numbers.
NettingSets netting_sets(bool scripted) {
    // Three sets cover the margin cases: US is margined in dollars, EU in euros, and X does not
    // ask for variation margin. The test below relies on there being three sets and on the names
    // US and EU, which prefix sensitivity labels.
    NettingSets out;
    auto usd = swap("IRS5", today, 5, 0.039, Currency::USD, Kind::SOFR, Side::LongReceive);
    // Started before today: its running coupon compounds the stored fixings.
    auto seasoned = swap("SEAS", d(2024, 11, 15), 3, 0.041, Currency::USD, Kind::SOFR, Side::PayShort);
    usd.insert(usd.end(), seasoned.begin(), seasoned.end());
    if (scripted) usd.push_back(scripted_coupon());
    // The non-zero threshold leaves exposure for CVA and FVA to act on. Starting with no
    // collateral, a value of 8000 has a target of 3000, which exceeds the minimum transfer of
    // 1000, so it is called and 5000 stays uncovered.
    out.emplace("US", NettingSet::with_csa_terms(usd, CsaTerms{.collateral_index = Kind::SOFR,
                                                              .collateral_currency = Currency::USD,
                                                              .variation_margin = true,
                                                              .counterparty_threshold = 5e3,
                                                              .minimum_transfer_amount = 1e3,
                                                              .credit_spread = 0.015,
                                                              .recovery = 0.4,
                                                              .funding_spread = 0.004}));
    // Unlike US, this set also has an own threshold, so negative values are called only beyond it.
    // In euros and with no collateral held, a value of 24000 has a target of 4000, below the
    // minimum transfer of 5000, and nothing moves; 26000 calls 6000 and leaves 20000.
    out.emplace("EU", NettingSet::with_csa_terms(
                          swap("EUR4", today, 4, 0.03, Currency::EUR, Kind::ESTR, Side::LongReceive),
                          CsaTerms{.collateral_index = Kind::ESTR,
                                   .collateral_currency = Currency::EUR,
                                   .variation_margin = true,
                                   .counterparty_threshold = 2e4,
                                   .own_threshold = 1e4,
                                   .minimum_transfer_amount = 5e3,
                                   .credit_spread = 0.02,
                                   .recovery = 0.35,
                                   .funding_spread = 0.003}));
    // The swap starts a month after today, so the set also covers a trade whose first period has
    // not begun. Variation margin and the funding spread keep their CsaTerms defaults.
    out.emplace("X", NettingSet::with_csa_terms(
                         swap("IRS2", today.advance(1, TimeUnit::Months).value(), 2, 0.04, Currency::USD, Kind::SOFR,
                              Side::PayShort),
                         CsaTerms{.collateral_index = Kind::SOFR, .collateral_currency = Currency::USD,
                                  .credit_spread = 0.01, .recovery = 0.4}));
    return out;
}

// The path count does not divide evenly among workers: 23 paths over four give chunks of 6, 6, 6
// and 5, so the last chunk is shorter. The seed is fixed, so both ways of walking the paths start
// from the same configuration.
XvaEngineConfig config(Frequency frequency) {
    XvaEngineConfig c = from_json_text<XvaEngineConfig>(
                            R"({"model_configs":[{"market_index":"SOFR","lambda":0.03,"parameter_source":{"Fixed":{"sigma":0.01}}},)"
                            R"({"market_index":"ESTR","lambda":0.02,"parameter_source":{"Fixed":{"sigma":0.008}}}],)"
                            R"("fx_configs":[{"foreign_currency":"EUR","fx_vol":0.1,"rho":0.2}],"n_paths":23,"seed":5,)"
                            R"("frequency":"Monthly"})")
                            .value();
    // Replaces the Monthly written in the JSON text, which therefore has no effect on the runs.
    c.frequency = frequency;
    return c;
}

// Eight combinations of script, frequency and worker count are each run twice, once per way of
// walking. The two runs of a pair share the worker count because floating-point sums depend on how
// paths are grouped; equality across different worker counts is not claimed here.
TEST(ExposurePaths, DateByDateGivesTheNumbersOfWholePathsBitForBit) {
    const PricingContext context = two_currency_context();
    for (bool scripted : {true, false})
        for (Frequency frequency : {Frequency::Monthly, Frequency::Quarterly})
            for (std::size_t workers : {1u, 4u}) {
                SCOPED_TRACE(testing::Message() << "scripted " << scripted << ", frequency "
                                                << static_cast<int>(frequency) << ", workers " << workers);
                // Void, so that a failed run ends the test here instead of reading a result it does not have.
                auto run = [&](bool whole_paths, ExposureResult& out) {
                    // The engine and the netting sets are built anew for each run, so nothing one
                    // run leaves in them can reach the other.
                    XvaEngine engine = XvaEngine::from_market(MarketView::base(context), config(frequency)).value();
                    NettingSets sets = netting_sets(scripted);
                    auto result = engine.run(sets, {.workers = workers, .whole_paths = whole_paths});
                    ASSERT_TRUE(result) << result.error().to_string();
                    out = std::move(*result);
                };
                ExposureResult whole, walked;
                ASSERT_NO_FATAL_FAILURE(run(true, whole));
                ASSERT_NO_FATAL_FAILURE(run(false, walked));
                ASSERT_EQ(walked.exposures.size(), 3u);
                // Compares every path and date exactly, without a tolerance. The index picks the
                // same set in both results, since sets come out in name order.
                for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(walked.exposures[c].values, whole.exposures[c].values);
                ASSERT_EQ(walked.xva_values.size(), whole.xva_values.size());
                for (std::size_t k = 0; k < whole.xva_values.size(); ++k) {
                    EXPECT_EQ(walked.xva_values[k].measure, whole.xva_values[k].measure);
                    EXPECT_EQ(walked.xva_values[k].value, whole.xva_values[k].value) << k;
                }
                // Orders by label, so the comparison does not depend on the order in which a run
                // lists its sensitivities. The list is taken by value, which leaves the result
                // itself as it was.
                auto sorted = [](std::vector<std::pair<std::string, double>> v) {
                    std::sort(v.begin(), v.end());
                    return v;
                };
                const auto a = sorted(walked.sensitivities), b = sorted(whole.sensitivities);
                // Equal lengths must hold before the loop, which indexes both lists by the size of
                // the first.
                ASSERT_EQ(a.size(), b.size());
                for (std::size_t k = 0; k < a.size(); ++k) {
                    EXPECT_EQ(a[k].first, b[k].first);
                    // Bit for bit: the same sums in the same order.
                    EXPECT_EQ(a[k].second, b[k].second) << a[k].first;
                }
                // The run has risk to show: every kind of input moved something.
                for (const char* label : {"Swap_USD_SOFR_5Y", "DiscountFactor_EUR_ESTR_2027-01-15", "FX.EURUSD.spot",
                                          "FX.EURUSD.vol", "EU.CVA.recovery", "US.FVA.funding_spread"}) {
                    const auto it = std::find_if(a.begin(), a.end(), [&](const auto& p) { return p.first == label; });
                    // Stops before the iterator is read if the label is absent. Without these
                    // checks two empty or all-zero lists would also compare equal. Looking in one
                    // list is enough, as the loop above compares it with the other.
                    ASSERT_NE(it, a.end()) << label;
                    EXPECT_NE(it->second, 0.0) << label;
                }
            }
}

}  // namespace
}  // namespace ravelind
