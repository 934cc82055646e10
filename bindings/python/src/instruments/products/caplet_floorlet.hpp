#pragma once
// The Python `CapletFloorlet`: one option on one fixing of an index. It has
// no notional: the trade sizes it. Its library form is filled field by
// field, so building it cannot fail.

#include "instruments/products/product_frame.hpp"
#include "instruments/rates/caplet_floorlet.hpp"

namespace ravelind::py::products {

struct CapletFloorletTerms {
    std::string identifier;
    Date fixing_date;
    Date start_accrual_date;
    Date end_accrual_date;
    Date payment_date;
    Strike strike;
    Currency currency;
    MarketIndex market_index;
    CapletFloorletType payoff_type;
};

struct CapletFloorletDecl {
    using Terms = CapletFloorletTerms;
    static constexpr const char* name = "CapletFloorlet";
    static constexpr const char* qualified_name = "ravelind.CapletFloorlet";
    static constexpr const char* summary = "A single caplet or floorlet.";
    static constexpr Build build = Build::Plain;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("fixing_date", &Terms::fixing_date),
        term("start_accrual_date", &Terms::start_accrual_date),
        term("end_accrual_date", &Terms::end_accrual_date),
        term("payment_date", &Terms::payment_date),
        term("strike", &Terms::strike),
        term("currency", &Terms::currency),
        term("market_index", &Terms::market_index),
        term("payoff_type", &Terms::payoff_type),
    };
    // The index and currency before the dates, the strike last.
    static constexpr std::array<std::string_view, 8> order{
        "market_index",   "currency",     "fixing_date", "start_accrual_date", "end_accrual_date",
        "payment_date",   "payoff_type",  "strike",
    };
};

extern template class ProductClass<CapletFloorletDecl>;
using CapletFloorletClass = ProductClass<CapletFloorletDecl>;

// The library trade of a position: the trade's notional, else 1.0.
PyResult<CapletFloorletTrade> build_trade(const CapletFloorletTerms& terms, const Position& position);

}  // namespace ravelind::py::products
