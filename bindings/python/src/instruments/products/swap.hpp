#pragma once
// The Python `Swap`: a fixed leg against a floating leg on one index.

#include "instruments/rates/swap.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "instruments/products/product_frame.hpp"

namespace ravelind::py::products {

struct SwapTerms {
    std::string identifier;
    Date start_date;
    Date maturity_date;
    double notional;
    double fixed_rate;
    Currency currency;
    MarketIndex market_index;
    std::optional<double> spread;
    DayCounter day_counter;
    Compounding compounding;
    Frequency rate_frequency;
    Frequency fixed_leg_frequency;
    Frequency floating_leg_frequency;
};

struct SwapDecl {
    using Terms = SwapTerms;
    static constexpr const char* name = "Swap";
    static constexpr const char* qualified_name = "ravelind.Swap";
    static constexpr const char* summary = "A vanilla fixed-vs-floating interest rate swap.";
    static constexpr Build build = Build::Dual;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    // The fixed rate's definition and the leg frequencies never come from
    // the index's conventions.
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("start_date", &Terms::start_date).undocumented(),
        term("maturity_date", &Terms::maturity_date).undocumented(),
        term("notional", &Terms::notional).undocumented(),
        term("fixed_rate", &Terms::fixed_rate).undocumented(),
        term("currency", &Terms::currency).undocumented(),
        term("market_index", &Terms::market_index).undocumented(),
        term("spread", &Terms::spread),
        term("day_counter", &Terms::day_counter).defaults_to(DayCounter::Actual360),
        term("compounding", &Terms::compounding).defaults_to(Compounding::Simple),
        term("rate_frequency", &Terms::rate_frequency).defaults_to(Frequency::Semiannual),
        term("fixed_leg_frequency", &Terms::fixed_leg_frequency).defaults_to(Frequency::Semiannual),
        term("floating_leg_frequency", &Terms::floating_leg_frequency).defaults_to(Frequency::Semiannual),
    };
    static constexpr std::array<std::string_view, 9> order{
        "start_date",  "maturity_date",  "currency",           "market_index",          "day_counter",
        "compounding", "rate_frequency", "fixed_leg_frequency", "floating_leg_frequency",
    };
};

extern template class ProductClass<SwapDecl>;
using SwapClass = ProductClass<SwapDecl>;

// The library trade of a position in the swap: the trade's notional, when it
// has one, replaces the swap's, and its side reaches the builder. The
// differentiable form for valuation, the plain one for XVA claims.
PyResult<SwapTrade<Dual>> build_trade_dual(const SwapTerms& terms, const Position& position);
PyResult<std::vector<ContingentClaim>> claims(const SwapTerms& terms, const Position& position);

}  // namespace ravelind::py::products
