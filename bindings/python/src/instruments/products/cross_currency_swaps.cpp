/*
 * Builds library cross-currency swaps from Python terms and a position, in two number types. The
 * build_swap overload picked by the terms' type fills the matching builder; traded runs it over
 * Dual and wraps the swap as a trade, while leg_claims runs it over double and turns the legs into
 * contingent claims. The public functions only choose between these two paths. A failed build
 * returns its error before a trade or claim is made.
 */
#include "instruments/products/cross_currency_swaps.hpp"

#include "instruments/products/product_frame_impl.hpp"
#include "instruments/rates/make_cross_currency_swap.hpp"

namespace ravelind::py::products {

template class ProductClass<CrossCurrencySwapDecl>;
template class ProductClass<FixFloatCrossCurrencySwapDecl>;

namespace {

// Everything the swaps do not hold stays unset: the calendar and schedule
// conventions are the builders' own.
template <class T>
Result<FloatFloatCrossCurrencySwap<T>> build_swap(const CrossCurrencySwapTerms& terms, const Position& position) {
    MakeFloatFloatCrossCurrencySwap<T> maker;
    maker.identifier = terms.identifier;
    maker.start_date = terms.start_date;
    maker.maturity_date = terms.maturity_date;
    // Each leg's notional is replaced on its own: with 100 and 90 in the terms and only a foreign
    // 80 on the position, the builder gets 100 and 80.
    maker.domestic_notional = position.effective_domestic_notional(terms.domestic_notional);
    maker.foreign_notional = position.effective_foreign_notional(terms.foreign_notional);
    maker.domestic_spread = terms.domestic_spread;
    maker.foreign_spread = terms.foreign_spread;
    maker.domestic_currency = terms.domestic_currency;
    maker.foreign_currency = terms.foreign_currency;
    maker.domestic_market_index = terms.domestic_market_index;
    maker.foreign_market_index = terms.foreign_market_index;
    maker.domestic_leg_frequency = terms.domestic_leg_frequency;
    maker.foreign_leg_frequency = terms.foreign_leg_frequency;
    // The claims path has no trade around the swap, so the builder is the only way the side
    // reaches it.
    maker.side = position.side;
    return maker.build();
}

template <class T>
Result<FixFloatCrossCurrencySwap<T>> build_swap(const FixFloatCrossCurrencySwapTerms& terms,
                                                const Position& position) {
    MakeFixFloatCrossCurrencySwap<T> maker;
    maker.identifier = terms.identifier;
    maker.start_date = terms.start_date;
    maker.maturity_date = terms.maturity_date;
    maker.domestic_notional = position.effective_domestic_notional(terms.domestic_notional);
    maker.foreign_notional = position.effective_foreign_notional(terms.foreign_notional);
    maker.fixed_rate = terms.fixed_rate;
    // An absent spread is handed on as absent, not as 0.0, which leaves its meaning to the
    // builder.
    maker.spread = terms.spread;
    maker.rate_definition = RateDefinition{terms.day_counter, terms.compounding, terms.rate_frequency};
    maker.domestic_leg_frequency = terms.domestic_leg_frequency;
    maker.foreign_leg_frequency = terms.foreign_leg_frequency;
    maker.floating_index = terms.floating_index;
    maker.domestic_currency = terms.domestic_currency;
    maker.foreign_currency = terms.foreign_currency;
    maker.side = position.side;
    return maker.build();
}

// The traded form over `Dual` numbers: the swap with the effective notionals.
template <class Trade, class Terms>
PyResult<Trade> traded(const Terms& terms, const Position& position) {
    auto swap = RV_TRY(converted(build_swap<Dual>(terms, position)));
    // The notionals are worked out again from the same terms and position, so the trade carries
    // the figures the builder was given; change one place and the other must follow.
    return Trade{std::move(swap), position.effective_domestic_notional(terms.domestic_notional),
                 position.effective_foreign_notional(terms.foreign_notional), position.trade_date, position.side};
}

// Both legs' claims, in the builder's leg order, named by the identifier.
template <class Terms>
PyResult<std::vector<ContingentClaim>> leg_claims(const Terms& terms, const Position& position) {
    const auto swap = RV_TRY(converted(build_swap<double>(terms, position)));
    // The legs are copied into a new vector, since the swap is const and cannot give them up.
    return converted(
        into_contingent_claims(std::vector<Leg<double>>(swap.legs().begin(), swap.legs().end()), terms.identifier));
}

}  // namespace

PyResult<FloatFloatCrossCurrencySwapTrade<Dual>> build_trade_dual(const CrossCurrencySwapTerms& terms,
                                                                  const Position& position) {
    return traded<FloatFloatCrossCurrencySwapTrade<Dual>>(terms, position);
}

PyResult<std::vector<ContingentClaim>> claims(const CrossCurrencySwapTerms& terms, const Position& position) {
    return leg_claims(terms, position);
}

PyResult<FixFloatCrossCurrencySwapTrade<Dual>> build_trade_dual(const FixFloatCrossCurrencySwapTerms& terms,
                                                                const Position& position) {
    return traded<FixFloatCrossCurrencySwapTrade<Dual>>(terms, position);
}

PyResult<std::vector<ContingentClaim>> claims(const FixFloatCrossCurrencySwapTerms& terms, const Position& position) {
    return leg_claims(terms, position);
}

}  // namespace ravelind::py::products
