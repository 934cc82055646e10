/*
 * Builds a floating-rate note from its Python terms and a position, once for each number type:
 * `Dual` for the trade, double for the contingent claims. The position supplies the side and may
 * replace the notional, while the other fields come from the terms. A builder failure leaves
 * either entry point as a Python error, before a trade or claim is made.
 */
#include "instruments/products/floating_rate_note.hpp"

#include "instruments/fixedincome/make_floating_rate_note.hpp"
#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<FloatingRateNoteDecl>;

namespace {

// The note holds no discount index, calendar or conventions: the builder's
// defaults apply.
template <class T>
Result<FloatingRateNote<T>> build_note(const FloatingRateNoteTerms& terms, const Position& position) {
    MakeFloatingRateNote<T> maker;
    maker.identifier = terms.identifier;
    maker.start_date = terms.start_date;
    maker.maturity_date = terms.maturity_date;
    maker.notional = position.effective_notional(terms.notional);
    maker.spread = terms.spread;
    maker.forward_index = terms.forward_index;
    maker.payment_frequency = terms.payment_frequency;
    maker.payment_structure = terms.payment_structure;
    maker.currency = terms.currency;
    maker.side = position.side;
    return maker.build();
}

}  // namespace

PyResult<FloatingRateNoteTrade<Dual>> build_trade_dual(const FloatingRateNoteTerms& terms, const Position& position) {
    auto note = RV_TRY(converted(build_note<Dual>(terms, position)));
    // The same notional rule as in `build_note`, so the note and its trade cannot differ in
    // amount.
    return FloatingRateNoteTrade<Dual>{std::move(note), position.effective_notional(terms.notional),
                                       position.trade_date, position.side};
}

PyResult<std::vector<ContingentClaim>> claims(const FloatingRateNoteTerms& terms, const Position& position) {
    const auto note = RV_TRY(converted(build_note<double>(terms, position)));
    return converted(into_contingent_claims(note.leg(), terms.identifier));
}

}  // namespace ravelind::py::products
