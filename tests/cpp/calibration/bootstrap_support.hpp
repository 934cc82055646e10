/*
 * Turns short lists of identifier and mid pairs into what a bootstrap takes: a quote store, curve
 * configurations and a discount policy. A test passes the same list to the store and, through its
 * identifiers, to a configuration, so the names a curve asks for are the names the store holds.
 * The cross-currency set applies this to four dependent curves at once. Nothing here is solved or
 * checked.
 */
#pragma once
// Quotes, configurations and policies shared by the curve-construction tests.

#include <string>
#include <utility>
#include <vector>

#include "calibration/curve_configuration.hpp"
#include "calibration/multi_curve_bootstrapper.hpp"
#include "quotes/quote_store.hpp"

namespace ravelind::testing {

inline const Date reference = Date::from_ymd(2025, 1, 10);  // a Friday

// Sets just the mid level and leaves the other two empty, so curves built from these quotes have
// to be resolved at Level::Mid.
inline Quote make_quote(const std::string& identifier, double mid) {
    return Quote{QuoteDetails::parse(identifier).value(), QuoteLevels{mid, std::nullopt, std::nullopt}};
}

inline QuoteStore store(const std::vector<std::pair<std::string, double>>& quotes, Date date = reference) {
    QuoteStore s(date);
    for (const auto& [id, mid] : quotes) s.add_quote(make_quote(id, mid));
    return s;
}

// Fields other than the index and the quotes keep their defaults; a test that needs another day
// counter or no extrapolation changes the returned object before resolving it.
inline CurveConfiguration configuration(MarketIndex index, std::vector<std::string> quotes) {
    CurveConfiguration c(std::move(index));
    c.quotes = std::move(quotes);
    return c;
}

// Keeps the order of the list, which the tests rely on when they compare it with a curve's pillar
// labels.
inline std::vector<std::string> identifiers(const std::vector<std::pair<std::string, double>>& quotes) {
    std::vector<std::string> ids;
    for (const auto& q : quotes) ids.push_back(q.first);
    return ids;
}

inline BootstrapDiscountPolicy usd_policy() { return BootstrapDiscountPolicy(MarketIndex::Kind::SOFR, Currency::USD); }

// A SOFR curve: a one-day deposit and OIS out to the given tenors.
inline std::vector<std::pair<std::string, double>> sofr_quotes(const std::vector<std::string>& tenors) {
    std::vector<std::pair<std::string, double>> quotes{{"FixedRateDeposit_USD_SOFR_1D", 0.043}};
    // The rate follows the position in the list, not the tenor: {1Y, 2Y, 3Y, 5Y} gives 0.042,
    // 0.0413, 0.0406 and 0.0399, while 1Y as the fourth entry gets 0.0399.
    double rate = 0.042;
    for (const auto& tenor : tenors) {
        quotes.emplace_back("OIS_USD_SOFR_" + tenor, rate);
        rate -= 0.0007;
    }
    return quotes;
}

// EUR collateralised in USD from cross-currency quotes whose USD leg projects
// on TermSOFR3m (so that it is worth something on SOFR): float/float over EUR
// deposits on ESTR, or fix/float with ESTR from OIS discounted on the
// collateral curve. SOFR from OIS, TermSOFR3m from swaps on it.
struct CrossCurrencyQuotes {
    using Quotes = std::vector<std::pair<std::string, double>>;
    Quotes sofr = sofr_quotes({"1Y", "2Y", "3Y", "5Y"});
    Quotes term{{"Swap_USD_TermSOFR3m_1Y", 0.0445}, {"Swap_USD_TermSOFR3m_2Y", 0.0432},
                {"Swap_USD_TermSOFR3m_3Y", 0.0424}, {"Swap_USD_TermSOFR3m_5Y", 0.0415}};
    Quotes eur;
    Quotes basis;

    // The flag also turns the dependency round: float/float quotes need ESTR before the collateral
    // curve, whereas the ESTR swaps of the fix/float set need the collateral curve first.
    explicit CrossCurrencyQuotes(bool fix_float) {
        if (fix_float) {
            eur = {{"OIS_EUR_ESTR_1Y", 0.0255}, {"OIS_EUR_ESTR_2Y", 0.0248}, {"OIS_EUR_ESTR_3Y", 0.0243},
                   {"OIS_EUR_ESTR_5Y", 0.0238}};
            basis = {{"FixFloatCrossCurrencySwap_EUR_TermSOFR3m_USD_1Y", 0.0262},
                     {"FixFloatCrossCurrencySwap_EUR_TermSOFR3m_USD_2Y", 0.0255},
                     {"FixFloatCrossCurrencySwap_EUR_TermSOFR3m_USD_3Y", 0.025},
                     {"FixFloatCrossCurrencySwap_EUR_TermSOFR3m_USD_5Y", 0.0246}};
        } else {
            eur = {{"FixedRateDeposit_EUR_ESTR_3M", 0.026}, {"FixedRateDeposit_EUR_ESTR_1Y", 0.0255},
                   {"FixedRateDeposit_EUR_ESTR_2Y", 0.0249}, {"FixedRateDeposit_EUR_ESTR_3Y", 0.0246},
                   {"FixedRateDeposit_EUR_ESTR_5Y", 0.0244}};
            basis = {{"FloatFloatCrossCurrencySwap_EUR_ESTR_TermSOFR3m_USD_1Y", -0.0011},
                     {"FloatFloatCrossCurrencySwap_EUR_ESTR_TermSOFR3m_USD_2Y", -0.0013},
                     {"FloatFloatCrossCurrencySwap_EUR_ESTR_TermSOFR3m_USD_3Y", -0.0015},
                     {"FloatFloatCrossCurrencySwap_EUR_ESTR_TermSOFR3m_USD_5Y", -0.0017}};
        }
    }
    Quotes all() const {
        Quotes out;
        for (const Quotes* set : {&sofr, &term, &eur, &basis}) out.insert(out.end(), set->begin(), set->end());
        return out;
    }
    // The order is fixed for both variants, so with fix/float ESTR stands ahead of the collateral
    // curve it is discounted on, and the bootstrapper has to find the build order itself.
    std::vector<CurveConfiguration> configurations() const {
        return {configuration(MarketIndex::Kind::SOFR, identifiers(sofr)),
                configuration(MarketIndex::Kind::TermSOFR3m, identifiers(term)),
                configuration(MarketIndex::Kind::ESTR, identifiers(eur)),
                configuration(MarketIndex::collateral(Currency::EUR, Currency::USD), identifiers(basis))};
    }
};

}  // namespace ravelind::testing
