/*
 * Builds the library trade of a European FX option from its terms and a position. The strike is
 * taken as an absolute rate, the currency pair is made before the option is built, and notional,
 * trade date and side go on the trade alone.
 */
#include "instruments/products/fx_option.hpp"

#include "instruments/fx/make_fx_european_option.hpp"
#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<FxOptionDecl>;

// The expiry tenor and the day counter stay unset (Actual360).
PyResult<FxEuropeanOptionTrade> build_trade(const FxOptionTerms& terms, const Position& position) {
    MakeFxEuropeanOption maker;
    maker.identifier = terms.identifier;
    maker.expiry_date = terms.expiry_date;
    maker.strike = Strike::absolute(terms.strike);
    maker.option_type = terms.option_type;
    maker.base_currency = terms.base_currency;
    maker.quote_currency = terms.quote_currency;
    maker.pair = RV_TRY(converted(FxPair::make(terms.base_currency, terms.quote_currency)));
    auto option = RV_TRY(converted(maker.build()));
    return FxEuropeanOptionTrade{std::move(option), position.notional.value_or(1.0), position.trade_date,
                                 position.side};
}

}  // namespace ravelind::py::products
