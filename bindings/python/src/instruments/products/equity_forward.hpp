#pragma once
// The Python `EquityForward`: one equity bought or sold at a strike on a
// delivery date; its position size belongs to the trade.

#include <cmath>

#include "instruments/equity/equity_forward.hpp"
#include "instruments/products/product_frame.hpp"

namespace ravelind::py::products {

struct EquityForwardTerms {
    std::string identifier;
    MarketIndex market_index;
    Date delivery_date;
    double strike;
    Currency currency;
    DayCounter day_counter;
};

struct EquityForwardDecl {
    using Terms = EquityForwardTerms;
    static constexpr const char* name = "EquityForward";
    static constexpr const char* qualified_name = "ravelind.EquityForward";
    static constexpr const char* summary = "Equity forward contract; its position size belongs to `Trade`.";
    static constexpr Build build = Build::Plain;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("market_index", &Terms::market_index),
        term("delivery_date", &Terms::delivery_date).undocumented(),
        term("strike", &Terms::strike).undocumented(),
        term("currency", &Terms::currency),
        term("day_counter", &Terms::day_counter).defaults_to(DayCounter::Actual360),
    };

    static bool finite_strike(double strike) { return std::isfinite(strike); }
    static constexpr auto check = products::check("strike must be finite", &finite_strike, "strike");

    // The strike is judged before any other argument is converted.
    static constexpr std::array<std::string_view, 5> order{check_step, "market_index", "delivery_date", "currency",
                                                           "day_counter"};
};

extern template class ProductClass<EquityForwardDecl>;
using EquityForwardClass = ProductClass<EquityForwardDecl>;

// The library trade of a position: the trade's notional, else 1.0.
PyResult<EquityForwardTrade> build_trade(const EquityForwardTerms& terms, const Position& position);

}  // namespace ravelind::py::products
