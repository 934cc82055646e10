#include "instruments/products/cap_floor.hpp"

#include "instruments/products/product_frame_impl.hpp"
#include "instruments/rates/make_cap_floor.hpp"

namespace ravelind::py::products {

template class ProductClass<CapFloorDecl>;

// No calendar, conventions or rate definition: the builder schedules on the
// null calendar and the caplets carry no day counter of their own.
PyResult<CapFloorTrade> build_trade(const CapFloorTerms& terms, const Position& position) {
    const double notional = position.effective_notional(terms.notional);
    MakeCapFloor maker;
    maker.identifier = terms.identifier;
    maker.strike = terms.strike;
    maker.notional = notional;
    maker.start_date = terms.start_date;
    maker.maturity_date = terms.maturity_date;
    maker.market_index = terms.market_index;
    maker.currency = terms.currency;
    maker.cap_floor_type = terms.cap_floor_type;
    maker.frequency = terms.frequency;
    auto cap = RV_TRY(converted(maker.build()));
    return CapFloorTrade{std::move(cap), notional, position.trade_date, position.side};
}

}  // namespace ravelind::py::products
