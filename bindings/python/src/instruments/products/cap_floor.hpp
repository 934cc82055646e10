#pragma once
// The Python `CapFloor`: a strip of caplets or floorlets with one strike,
// scheduled by the library builder when the trade is built.

#include "instruments/products/product_frame.hpp"
#include "instruments/rates/cap_floor.hpp"

namespace ravelind::py::products {

struct CapFloorTerms {
    std::string identifier;
    Date start_date;
    Date maturity_date;
    double strike;
    double notional;
    Currency currency;
    MarketIndex market_index;
    CapFloorType cap_floor_type;
    Frequency frequency;
};

struct CapFloorDecl {
    using Terms = CapFloorTerms;
    static constexpr const char* name = "CapFloor";
    static constexpr const char* qualified_name = "ravelind.CapFloor";
    static constexpr const char* summary = "An interest-rate cap or floor.";
    static constexpr Build build = Build::Plain;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("start_date", &Terms::start_date),
        term("maturity_date", &Terms::maturity_date),
        term("strike", &Terms::strike),
        term("notional", &Terms::notional),
        term("currency", &Terms::currency),
        term("market_index", &Terms::market_index),
        term("cap_floor_type", &Terms::cap_floor_type),
        term("frequency", &Terms::frequency).defaults_to(Frequency::Quarterly),
    };
    // The index before the currency.
    static constexpr std::array<std::string_view, 6> order{"start_date", "maturity_date",  "market_index",
                                                           "currency",   "cap_floor_type", "frequency"};
};

extern template class ProductClass<CapFloorDecl>;
using CapFloorClass = ProductClass<CapFloorDecl>;

// The library trade of a position: the trade's notional, when it has one,
// replaces the cap's, on the builder (which requires one) and on the traded
// form, the only place the size is kept.
PyResult<CapFloorTrade> build_trade(const CapFloorTerms& terms, const Position& position);

}  // namespace ravelind::py::products
