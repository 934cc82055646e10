/*
 * Builds fixed-rate bonds from Python terms and a position, over Dual for a trade and over double
 * for contingent claims. Both paths run build_bond, then demand a pricing anchor, then wrap the
 * bond in a trade; the claims path goes on to turn that trade into claims. The first step to fail
 * ends the call with its error.
 */
#include "instruments/products/fixed_rate_bond.hpp"

#include "instruments/fixedincome/make_fixed_rate_bond.hpp"
#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<FixedRateBondDecl>;

namespace {

// The builder gets no side; the schedule settings only when the bond holds them.
template <class T>
Result<FixedRateBond<T>> build_bond(const FixedRateBondTerms& terms, const Position& position) {
    MakeFixedRateBond<T> maker;
    maker.rate = terms.rate;
    // The same effective notional is put on the trade by both callers, so the bond and its trade
    // agree on size.
    maker.notional = position.effective_notional(terms.notional);
    maker.identifier = terms.identifier;
    maker.rate_definition = RateDefinition{terms.day_counter, terms.compounding, terms.rate_frequency};
    maker.start_date = terms.start_date;
    maker.maturity_date = terms.maturity_date;
    maker.payment_frequency = terms.payment_frequency;
    maker.payment_structure = terms.payment_structure;
    maker.currency = terms.currency;
    maker.discount_index = terms.discount_index;
    maker.calendar = terms.calendar;
    maker.business_day_convention = terms.business_day_convention;
    maker.date_generation_rule = terms.date_generation_rule;
    maker.end_of_month = terms.end_of_month;
    maker.first_coupon_date = terms.first_coupon_date;
    return maker.build();
}

// After the build, so that a builder error is reported first.
PyResult<BondPricingAnchor> required_anchor(const Position& position) {
    if (!position.pricing_anchor)
        return PyFail(Error::make(PyExc_ValueError, "bond Trade requires pricing_anchor"));
    // Reading the optional is valid only because the absent case has returned above.
    return *position.pricing_anchor;
}

}  // namespace

PyResult<FixedRateBondTrade<Dual>> build_trade_dual(const FixedRateBondTerms& terms, const Position& position) {
    auto bond = RV_TRY(converted(build_bond<Dual>(terms, position)));
    const auto anchor = RV_TRY(required_anchor(position));
    return FixedRateBondTrade<Dual>{std::move(bond),     anchor,        position.effective_notional(terms.notional),
                                    position.trade_date, position.settlement_date, position.side,
                                    position.spread_day_counter};
}

PyResult<std::vector<ContingentClaim>> claims(const FixedRateBondTerms& terms, const Position& position) {
    auto bond = RV_TRY(converted(build_bond<double>(terms, position)));
    const auto anchor = RV_TRY(required_anchor(position));
    // The settlement date and spread day counter stay unset here even when the position holds
    // them; build_trade_dual passes both on.
    const FixedRateBondTrade<double> trade{std::move(bond),     anchor,       position.effective_notional(terms.notional),
                                           position.trade_date, std::nullopt, position.side,
                                           std::nullopt};
    return converted(trade.into_contingent_claims(terms.identifier));
}

}  // namespace ravelind::py::products
