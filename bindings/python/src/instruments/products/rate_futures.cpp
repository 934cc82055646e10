#include "instruments/products/rate_futures.hpp"

#include "instruments/products/product_frame_impl.hpp"
#include "instruments/rates/make_rate_futures.hpp"

namespace ravelind::py::products {

template class ProductClass<RateFuturesDecl>;

// No rate definition is given: the builder takes the index's own, and its
// default contract size when the product has none.
PyResult<RateFuturesTrade> build_trade(const RateFuturesTerms& terms, const Position& position) {
    MakeRateFutures maker;
    maker.identifier = terms.identifier;
    maker.market_index = terms.market_index;
    maker.futures_price = terms.futures_price;
    maker.start_date = terms.start_date;
    maker.end_date = terms.end_date;
    maker.contract_size = terms.contract_size;
    auto futures = RV_TRY(converted(maker.build()));
    // The library trade's size field counts contracts.
    return RateFuturesTrade{std::move(futures), position.num_contracts, position.trade_date, position.side};
}

}  // namespace ravelind::py::products
