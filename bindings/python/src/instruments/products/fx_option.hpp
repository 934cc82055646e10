#pragma once
// The Python `FxOption`: a European call or put on the pair of its base and
// quote currency, struck at a fixed rate.

#include "instruments/fx/fx_european_option.hpp"
#include "instruments/products/product_frame.hpp"

namespace ravelind::py::products {

struct FxOptionTerms {
    std::string identifier;
    Date expiry_date;
    double strike;
    OptionType option_type;
    Currency base_currency;
    Currency quote_currency;
};

struct FxOptionDecl {
    using Terms = FxOptionTerms;
    static constexpr const char* name = "FxOption";
    static constexpr const char* qualified_name = "ravelind.FxOption";
    static constexpr const char* summary = "A European FX option.";
    static constexpr Build build = Build::Plain;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("expiry_date", &Terms::expiry_date),
        term("strike", &Terms::strike),
        term("option_type", &Terms::option_type),
        term("base_currency", &Terms::base_currency),
        term("quote_currency", &Terms::quote_currency),
    };
    static constexpr std::array<std::string_view, 4> order{"expiry_date", "option_type", "base_currency",
                                                           "quote_currency"};
};

extern template class ProductClass<FxOptionDecl>;
using FxOptionClass = ProductClass<FxOptionDecl>;

// The library trade of a position: the trade's notional, else 1.0. The pair
// of the two currencies is made by the checked `FxPair::make`, so an option
// on one currency fails here, not later in its pricer.
PyResult<FxEuropeanOptionTrade> build_trade(const FxOptionTerms& terms, const Position& position);

}  // namespace ravelind::py::products
