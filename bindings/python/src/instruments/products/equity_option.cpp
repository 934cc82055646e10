#include "instruments/products/equity_option.hpp"

#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<EquityOptionDecl>;

// No builder: the option is made directly, its day counter at the first
// value, Actual360, as the product has no such term.
PyResult<EquityEuropeanOptionTrade> build_trade(const EquityOptionTerms& terms, const Position& position) {
    EquityEuropeanOption option(terms.strike, terms.identifier, terms.market_index, terms.expiry_date,
                                terms.option_type, DayCounter::Actual360, terms.currency);
    return EquityEuropeanOptionTrade{std::move(option), position.notional.value_or(1.0), position.trade_date,
                                     position.side};
}

}  // namespace ravelind::py::products
