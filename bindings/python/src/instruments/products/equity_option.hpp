#pragma once
// The Python `EquityOption`: a European call or put on one equity. Its
// currency (USD unless given) is the library option's: it picks the
// collateral curve and the conversion into the base currency.

#include "instruments/equity/equity_european_option.hpp"
#include "instruments/products/product_frame.hpp"

namespace ravelind::py::products {

struct EquityOptionTerms {
    std::string identifier;
    MarketIndex market_index;
    Date expiry_date;
    Strike strike;
    OptionType option_type;
    Currency currency;
};

struct EquityOptionDecl {
    using Terms = EquityOptionTerms;
    static constexpr const char* name = "EquityOption";
    static constexpr const char* qualified_name = "ravelind.EquityOption";
    static constexpr const char* summary = "A European equity option.";
    static constexpr Build build = Build::Plain;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("market_index", &Terms::market_index),
        term("expiry_date", &Terms::expiry_date),
        term("strike", &Terms::strike),
        term("option_type", &Terms::option_type),
        term("currency", &Terms::currency).defaults_to(Currency::USD),
    };
    // The currency last, after every term of the signature before it.
    static constexpr std::array<std::string_view, 5> order{"market_index", "expiry_date", "strike", "option_type",
                                                           "currency"};
};

extern template class ProductClass<EquityOptionDecl>;
using EquityOptionClass = ProductClass<EquityOptionDecl>;

// The library trade of a position: the trade's notional, else 1.0. It
// cannot fail.
PyResult<EquityEuropeanOptionTrade> build_trade(const EquityOptionTerms& terms, const Position& position);

}  // namespace ravelind::py::products
