/*
 * Compiles the Python class for equity forwards and makes the library trade by filling a builder
 * from the terms, then adding the position's size, date and side.
 */
#include "instruments/products/equity_forward.hpp"

#include "instruments/equity/make_equity_forward.hpp"
#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<EquityForwardDecl>;

PyResult<EquityForwardTrade> build_trade(const EquityForwardTerms& terms, const Position& position) {
    MakeEquityForward maker;
    maker.identifier = terms.identifier;
    maker.market_index = terms.market_index;
    maker.delivery_date = terms.delivery_date;
    maker.strike = terms.strike;
    maker.day_counter = terms.day_counter;
    maker.currency = terms.currency;
    // A builder error returns here, before the trade is made.
    auto forward = RV_TRY(converted(maker.build()));
    return EquityForwardTrade{std::move(forward), position.notional.value_or(1.0), position.trade_date, position.side};
}

}  // namespace ravelind::py::products
