/*
 * Builds a swaption trade over Dual numbers from Python terms and a position. The terms fill the
 * builder, and the size and side are added only to the trade that wraps its result.
 */
#include "instruments/products/european_swaption.hpp"

#include "instruments/products/product_frame_impl.hpp"
#include "instruments/rates/make_swaption.hpp"

namespace ravelind::py::products {

template class ProductClass<EuropeanSwaptionDecl>;

// No swap start is given: the underlying starts on the expiry date.
PyResult<EuropeanSwaptionTrade<Dual>> build_trade_dual(const EuropeanSwaptionTerms& terms, const Position& position) {
    MakeSwaption<Dual> maker;
    maker.identifier = terms.identifier;
    maker.strike = terms.strike;
    // With 5,000,000 in the terms and no notional on the position, the swaption keeps 1.0 and the
    // trade gets 5,000,000; giving the size here as well would apply it twice.
    maker.notional = 1.0;
    maker.currency = terms.currency;
    maker.expiry_date = terms.expiry_date;
    maker.maturity_date = terms.maturity_date;
    maker.market_index = terms.market_index;
    maker.swaption_type = terms.swaption_type;
    maker.rate_definition = RateDefinition{terms.day_counter, terms.compounding, terms.rate_frequency};
    maker.fixed_leg_frequency = terms.fixed_leg_frequency;
    maker.floating_leg_frequency = terms.floating_leg_frequency;
    maker.calendar = terms.calendar;
    auto swaption = RV_TRY(converted(maker.build()));
    return EuropeanSwaptionTrade<Dual>{std::move(swaption), position.effective_notional(terms.notional),
                                       position.trade_date, position.side};
}

}  // namespace ravelind::py::products
