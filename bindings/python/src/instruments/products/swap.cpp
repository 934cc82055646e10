/*
 * Turns a swap's terms and a position into library objects. Both entry points share one builder,
 * run with dual numbers for the trade and with plain doubles for the claims, then wrap its swap
 * with the position's notional, trade date and side. A build that fails leaves through RV_TRY
 * before any trade is made.
 */
#include "instruments/products/swap.hpp"

#include "instruments/products/product_frame_impl.hpp"
#include "instruments/rates/make_swap.hpp"

namespace ravelind::py::products {

// The header declares this instantiation extern, so this line has to supply it; without it, users
// of SwapClass would not link.
template class ProductClass<SwapDecl>;

namespace {

// Everything the swap does not hold stays unset: the calendar, conventions
// and floating day counter come from the index's swap conventions.
template <class T>
Result<Swap<T>> build_swap(const SwapTerms& terms, const Position& position) {
    MakeSwap<T> maker;
    maker.identifier = terms.identifier;
    maker.start_date = terms.start_date;
    maker.maturity_date = terms.maturity_date;
    // The trade wrappers below repeat this call, so that swap and trade carry the same notional;
    // change them together.
    maker.notional = position.effective_notional(terms.notional);
    maker.fixed_rate = terms.fixed_rate;
    maker.spread = terms.spread;
    maker.currency = terms.currency;
    maker.market_index = terms.market_index;
    maker.rate_definition = RateDefinition{terms.day_counter, terms.compounding, terms.rate_frequency};
    maker.fixed_leg_frequency = terms.fixed_leg_frequency;
    maker.floating_leg_frequency = terms.floating_leg_frequency;
    maker.side = position.side;
    return maker.build();
}

}  // namespace

PyResult<SwapTrade<Dual>> build_trade_dual(const SwapTerms& terms, const Position& position) {
    auto swap = RV_TRY(converted(build_swap<Dual>(terms, position)));
    return SwapTrade<Dual>{std::move(swap), position.effective_notional(terms.notional), position.trade_date,
                           position.side};
}

PyResult<std::vector<ContingentClaim>> claims(const SwapTerms& terms, const Position& position) {
    auto swap = RV_TRY(converted(build_swap<double>(terms, position)));
    const SwapTrade<double> trade{std::move(swap), position.effective_notional(terms.notional), position.trade_date,
                                  position.side};
    return converted(trade.into_contingent_claims());
}

}  // namespace ravelind::py::products
