#pragma once
// The Python `FloatingRateNote`: one floating leg on a notional.

#include "instruments/fixedincome/floating_rate_note.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "instruments/products/product_frame.hpp"

namespace ravelind::py::products {

struct FloatingRateNoteTerms {
    std::string identifier;
    Date start_date;
    Date maturity_date;
    double notional;
    // Always present, unlike the swaps' spreads.
    double spread;
    Currency currency;
    MarketIndex forward_index;
    Frequency payment_frequency;
    PaymentStructure payment_structure;
};

struct FloatingRateNoteDecl {
    using Terms = FloatingRateNoteTerms;
    static constexpr const char* name = "FloatingRateNote";
    static constexpr const char* qualified_name = "ravelind.FloatingRateNote";
    static constexpr const char* summary = "A floating-rate note.";
    static constexpr Build build = Build::Dual;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("start_date", &Terms::start_date),
        term("maturity_date", &Terms::maturity_date),
        term("notional", &Terms::notional),
        term("spread", &Terms::spread),
        term("currency", &Terms::currency),
        term("forward_index", &Terms::forward_index),
        term("payment_frequency", &Terms::payment_frequency).defaults_to(Frequency::Quarterly),
        term("payment_structure", &Terms::payment_structure).defaults_to(PaymentStructure::Bullet),
    };
    // The index before the currency, although the signature has them the other way.
    static constexpr std::array<std::string_view, 6> order{
        "start_date", "maturity_date", "forward_index", "currency", "payment_frequency", "payment_structure",
    };
};

extern template class ProductClass<FloatingRateNoteDecl>;
using FloatingRateNoteClass = ProductClass<FloatingRateNoteDecl>;

// The library trade of a position: the trade's notional, when it has one,
// replaces the note's, and its side reaches the builder.
PyResult<FloatingRateNoteTrade<Dual>> build_trade_dual(const FloatingRateNoteTerms& terms, const Position& position);
PyResult<std::vector<ContingentClaim>> claims(const FloatingRateNoteTerms& terms, const Position& position);

}  // namespace ravelind::py::products
