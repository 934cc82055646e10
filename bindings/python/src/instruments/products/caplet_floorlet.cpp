#include "instruments/products/caplet_floorlet.hpp"

#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<CapletFloorletDecl>;

// The day counter stays unset, as on the caplets of a cap.
PyResult<CapletFloorletTrade> build_trade(const CapletFloorletTerms& terms, const Position& position) {
    CapletFloorlet caplet(terms.identifier, terms.strike, terms.market_index, terms.fixing_date,
                          terms.start_accrual_date, terms.end_accrual_date, terms.payment_date, terms.payoff_type,
                          std::nullopt, terms.currency);
    return CapletFloorletTrade{std::move(caplet), position.notional.value_or(1.0), position.trade_date, position.side};
}

}  // namespace ravelind::py::products
