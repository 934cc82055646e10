#pragma once
// The Python `FxForward`: base against quote currency on a delivery date at a
// forward price or forward points; non-deliverable when it has a fixing date
// and a settlement currency.

#include "instruments/fx/fx_forward.hpp"
#include "instruments/products/product_frame.hpp"

namespace ravelind::py::products {

struct FxForwardTerms {
    std::string identifier;
    Date delivery_date;
    Currency base_currency;
    Currency quote_currency;
    std::optional<double> forward_price;
    std::optional<double> forward_points;
    // Absent: the builder's Actual360 applies.
    std::optional<DayCounter> day_counter;
    std::optional<Date> fixing_date;
    std::optional<Currency> settlement_currency;
};

struct FxForwardDecl {
    using Terms = FxForwardTerms;
    static constexpr const char* name = "FxForward";
    static constexpr const char* qualified_name = "ravelind.FxForward";
    static constexpr const char* summary = "A deliverable or non-deliverable FX forward.";
    static constexpr Build build = Build::Plain;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("delivery_date", &Terms::delivery_date),
        term("base_currency", &Terms::base_currency),
        term("quote_currency", &Terms::quote_currency),
        term("forward_price", &Terms::forward_price),
        term("forward_points", &Terms::forward_points),
        term("day_counter", &Terms::day_counter),
        term("fixing_date", &Terms::fixing_date),
        term("settlement_currency", &Terms::settlement_currency),
    };
    static constexpr std::array<std::string_view, 6> order{"delivery_date", "base_currency", "quote_currency",
                                                           "day_counter",   "fixing_date",   "settlement_currency"};
};

extern template class ProductClass<FxForwardDecl>;
using FxForwardClass = ProductClass<FxForwardDecl>;

// The library trade of a position: the trade's notional, else 1.0. A
// fixing date without a settlement currency, or the other way round, is
// refused before the builder runs: valued as deliverable it would be
// another contract.
PyResult<FxForwardTrade> build_trade(const FxForwardTerms& terms, const Position& position);

}  // namespace ravelind::py::products
