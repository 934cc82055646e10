/*
 * Compiles the Python class for credit default swaps and turns its terms and a position into a
 * library trade, returning the constructor's error if it refuses the terms.
 */
#include "instruments/products/credit_default_swap.hpp"

#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<CreditDefaultSwapDecl>;

PyResult<CdsTrade> build_trade(const CreditDefaultSwapTerms& terms, const Position& position) {
    auto swap = RV_TRY(converted(CreditDefaultSwap::make(terms.identifier, terms.credit_index, terms.discount_index,
                                                         terms.currency, terms.start_date, terms.maturity_date,
                                                         terms.premium_frequency, terms.day_counter, terms.spread,
                                                         terms.recovery)));
    // Only an absent notional becomes 1.0; a notional of 0.0 is kept.
    return CdsTrade{std::move(swap), position.notional.value_or(1.0), position.trade_date, position.side};
}

}  // namespace ravelind::py::products
