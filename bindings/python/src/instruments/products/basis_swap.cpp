/*
 * Turns the terms of a basis swap and a position into library objects. Both public functions go
 * through one builder template, so the trade and the claims rest on the same notional, spreads and
 * side; they differ in the number type, `Dual` for the trade and plain `double` for the claims.
 */
#include "instruments/products/basis_swap.hpp"

#include "instruments/products/product_frame_impl.hpp"
#include "instruments/rates/make_basis_swap.hpp"

namespace ravelind::py::products {

// Pairs with the extern declaration in the header; the members are instantiated here, where the
// frame's implementation is included.
template class ProductClass<BasisSwapDecl>;

namespace {

// The trade's side chooses which leg is paid: a short position receives the
// pay leg and pays the receive leg.
template <class T>
Result<BasisSwap<T>> build_basis_swap(const BasisSwapTerms& terms, const Position& position) {
    MakeBasisSwap<T> maker;
    maker.identifier = terms.identifier;
    maker.start_date = terms.start_date;
    maker.maturity_date = terms.maturity_date;
    maker.notional = position.effective_notional(terms.notional);
    maker.currency = terms.currency;
    maker.pay_market_index = terms.pay_market_index;
    maker.receive_market_index = terms.receive_market_index;
    maker.pay_spread = terms.pay_spread;
    maker.receive_spread = terms.receive_spread;
    maker.pay_leg_frequency = terms.pay_leg_frequency;
    maker.receive_leg_frequency = terms.receive_leg_frequency;
    // The pay and receive fields above are copied as given; swapping them here as well would apply
    // the side twice.
    maker.side = position.side;
    return maker.build();
}

}  // namespace

PyResult<BasisSwapTrade<Dual>> build_trade_dual(const BasisSwapTerms& terms, const Position& position) {
    auto swap = RV_TRY(converted(build_basis_swap<Dual>(terms, position)));
    // Uses the same effective notional as the builder, so the trade and its swap agree.
    return BasisSwapTrade<Dual>{std::move(swap), position.effective_notional(terms.notional), position.trade_date,
                                position.side};
}

PyResult<std::vector<ContingentClaim>> claims(const BasisSwapTerms& terms, const Position& position) {
    const auto swap = RV_TRY(converted(build_basis_swap<double>(terms, position)));
    return converted(
        into_contingent_claims(std::vector<Leg<double>>(swap.legs().begin(), swap.legs().end()), terms.identifier));
}

}  // namespace ravelind::py::products
