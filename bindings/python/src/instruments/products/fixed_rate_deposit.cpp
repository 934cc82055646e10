/*
 * Turns the terms of a Python deposit and a position into library objects, by two routes that
 * share one builder template. The trade route builds with `Dual` numbers, the claims route with
 * plain doubles and then converts the deposit's leg into contingent claims. Both take the side and
 * the effective notional from the position, and both hand a builder failure back as a Python
 * error.
 */
#include "instruments/products/fixed_rate_deposit.hpp"

#include "instruments/fixedincome/make_fixed_rate_deposit.hpp"
#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<FixedRateDepositDecl>;

namespace {

// An absent discount index stays unset, so neither the deposit nor its leg has one.
template <class T>
Result<FixedRateDeposit<T>> build_deposit(const FixedRateDepositTerms& terms, const Position& position) {
    MakeFixedRateDeposit<T> maker;
    maker.identifier = terms.identifier;
    maker.start_date = terms.start_date;
    maker.maturity_date = terms.maturity_date;
    maker.notional = position.effective_notional(terms.notional);
    maker.rate = terms.rate;
    maker.rate_definition = RateDefinition{terms.day_counter, terms.compounding, terms.rate_frequency};
    maker.currency = terms.currency;
    maker.discount_index = terms.discount_index;
    maker.side = position.side;
    return maker.build();
}

}  // namespace

PyResult<FixedRateDepositTrade<Dual>> build_trade_dual(const FixedRateDepositTerms& terms, const Position& position) {
    auto deposit = RV_TRY(converted(build_deposit<Dual>(terms, position)));
    // The notional is resolved by the same call as in the builder, so the trade and the deposit
    // inside it carry one amount.
    return FixedRateDepositTrade<Dual>{std::move(deposit), position.effective_notional(terms.notional),
                                       position.trade_date, position.side};
}

PyResult<std::vector<ContingentClaim>> claims(const FixedRateDepositTerms& terms, const Position& position) {
    const auto deposit = RV_TRY(converted(build_deposit<double>(terms, position)));
    return converted(into_contingent_claims(deposit.leg(), terms.identifier));
}

}  // namespace ravelind::py::products
