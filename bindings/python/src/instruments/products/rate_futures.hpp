#pragma once
// The Python `RateFutures`: an exchange-traded futures position on the rate
// of an index over one period, sized by the trade's number of contracts.

#include "instruments/rates/rate_futures.hpp"
#include "instruments/products/product_frame.hpp"

namespace ravelind::py::products {

struct RateFuturesTerms {
    std::string identifier;
    Date start_date;
    Date end_date;
    double futures_price;
    MarketIndex market_index;
    // Absent until the builder supplies its own default.
    std::optional<double> contract_size;
};

struct RateFuturesDecl {
    using Terms = RateFuturesTerms;
    static constexpr const char* name = "RateFutures";
    static constexpr const char* qualified_name = "ravelind.RateFutures";
    static constexpr const char* summary = "An exchange-traded interest-rate futures position.";
    static constexpr Build build = Build::Plain;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("start_date", &Terms::start_date),
        term("end_date", &Terms::end_date),
        term("futures_price", &Terms::futures_price),
        term("market_index", &Terms::market_index),
        term("contract_size", &Terms::contract_size),
    };
    // The index before the dates.
    static constexpr std::array<std::string_view, 3> order{"market_index", "start_date", "end_date"};
};

extern template class ProductClass<RateFuturesDecl>;
using RateFuturesClass = ProductClass<RateFuturesDecl>;

// The library trade of a position: sized by the trade's number of
// contracts; the trade's notional plays no part.
PyResult<RateFuturesTrade> build_trade(const RateFuturesTerms& terms, const Position& position);

}  // namespace ravelind::py::products
