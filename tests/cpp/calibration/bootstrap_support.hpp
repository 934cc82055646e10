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

inline Quote make_quote(const std::string& identifier, double mid) {
    return Quote{QuoteDetails::parse(identifier).value(), QuoteLevels{mid, std::nullopt, std::nullopt}};
}

inline QuoteStore store(const std::vector<std::pair<std::string, double>>& quotes, Date date = reference) {
    QuoteStore s(date);
    for (const auto& [id, mid] : quotes) s.add_quote(make_quote(id, mid));
    return s;
}

inline CurveConfiguration configuration(MarketIndex index, std::vector<std::string> quotes) {
    CurveConfiguration c(std::move(index));
    c.quotes = std::move(quotes);
    return c;
}

inline std::vector<std::string> identifiers(const std::vector<std::pair<std::string, double>>& quotes) {
    std::vector<std::string> ids;
    for (const auto& q : quotes) ids.push_back(q.first);
    return ids;
}

inline BootstrapDiscountPolicy usd_policy() { return BootstrapDiscountPolicy(MarketIndex::Kind::SOFR, Currency::USD); }

// A SOFR curve: a one-day deposit and OIS out to the given tenors.
inline std::vector<std::pair<std::string, double>> sofr_quotes(const std::vector<std::string>& tenors) {
    std::vector<std::pair<std::string, double>> quotes{{"FixedRateDeposit_USD_SOFR_1D", 0.043}};
    double rate = 0.042;
    for (const auto& tenor : tenors) {
        quotes.emplace_back("OIS_USD_SOFR_" + tenor, rate);
        rate -= 0.0007;
    }
    return quotes;
}

}  // namespace ravelind::testing
