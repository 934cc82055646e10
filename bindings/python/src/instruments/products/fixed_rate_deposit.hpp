#pragma once
// The Python `FixedRateDeposit`: one fixed-rate leg between two dates.

#include "instruments/fixedincome/fixed_rate_deposit.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "instruments/products/product_frame.hpp"

namespace ravelind::py::products {

struct FixedRateDepositTerms {
    std::string identifier;
    Date start_date;
    Date maturity_date;
    double notional;
    double rate;
    Currency currency;
    std::optional<MarketIndex> discount_index;
    DayCounter day_counter;
    Compounding compounding;
    Frequency rate_frequency;
};

struct FixedRateDepositDecl {
    using Terms = FixedRateDepositTerms;
    static constexpr const char* name = "FixedRateDeposit";
    static constexpr const char* qualified_name = "ravelind.FixedRateDeposit";
    static constexpr const char* summary = "A fixed-rate deposit.";
    static constexpr Build build = Build::Dual;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    // The rate compounds annually by default, where the swaps' rates are semiannual.
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("start_date", &Terms::start_date),
        term("maturity_date", &Terms::maturity_date),
        term("notional", &Terms::notional),
        term("rate", &Terms::rate),
        term("currency", &Terms::currency),
        term("discount_index", &Terms::discount_index),
        term("day_counter", &Terms::day_counter).defaults_to(DayCounter::Actual360),
        term("compounding", &Terms::compounding).defaults_to(Compounding::Simple),
        term("rate_frequency", &Terms::rate_frequency).defaults_to(Frequency::Annual),
    };
    static constexpr std::array<std::string_view, 7> order{
        "start_date", "maturity_date", "currency", "discount_index", "day_counter", "compounding", "rate_frequency",
    };
};

extern template class ProductClass<FixedRateDepositDecl>;
using FixedRateDepositClass = ProductClass<FixedRateDepositDecl>;

// The library trade of a position: the trade's notional, when it has one,
// replaces the deposit's, and its side reaches the builder.
PyResult<FixedRateDepositTrade<Dual>> build_trade_dual(const FixedRateDepositTerms& terms, const Position& position);
PyResult<std::vector<ContingentClaim>> claims(const FixedRateDepositTerms& terms, const Position& position);

}  // namespace ravelind::py::products
