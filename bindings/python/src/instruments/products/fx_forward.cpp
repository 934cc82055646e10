/*
 * Builds the library trade of an FX forward in one pass. The terms fill the builder, the fixing
 * date and settlement currency select the form of settlement, and the position then adds notional,
 * trade date and side to the trade alone.
 */
#include "instruments/products/fx_forward.hpp"

#include "instruments/fx/make_fx_forward.hpp"
#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<FxForwardDecl>;

// Both tenors stay unset: the builder never resolves one.
PyResult<FxForwardTrade> build_trade(const FxForwardTerms& terms, const Position& position) {
    MakeFxForward maker;
    maker.identifier = terms.identifier;
    maker.delivery_date = terms.delivery_date;
    maker.base_currency = terms.base_currency;
    maker.quote_currency = terms.quote_currency;
    maker.forward_price = terms.forward_price;
    maker.forward_points = terms.forward_points;
    maker.day_counter = terms.day_counter;
    if (terms.fixing_date.has_value() != terms.settlement_currency.has_value())
        return PyFail(conversion::rv_err(
            RVError::invalid_value("fixing_date and settlement_currency must be given together")));
    // The test above leaves both terms set or both absent, so the date alone decides and the
    // currency can be dereferenced.
    if (terms.fixing_date)
        maker.settlement = NonDeliverableSettlement{*terms.settlement_currency, *terms.fixing_date};
    else
        maker.settlement = DeliverableSettlement{};
    auto forward = RV_TRY(converted(maker.build()));
    return FxForwardTrade{std::move(forward), position.notional.value_or(1.0), position.trade_date, position.side};
}

}  // namespace ravelind::py::products
