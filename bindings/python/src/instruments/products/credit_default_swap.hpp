#pragma once
// The Python `CreditDefaultSwap`: protection on one credit name paid for by a
// running spread. No builder: valuation calls the library constructor, whose
// checks (dates, recovery) apply when a trade is built, not here.

#include "instruments/credit/credit_default_swap.hpp"
#include "instruments/products/product_frame.hpp"

namespace ravelind::py::products {

struct CreditDefaultSwapTerms {
    std::string identifier;
    Date start_date;
    Date maturity_date;
    double spread;
    Currency currency;
    // Always a credit index (see normalize).
    MarketIndex credit_index;
    MarketIndex discount_index;
    double recovery;
    Frequency premium_frequency;
    DayCounter day_counter;
};

struct CreditDefaultSwapDecl {
    using Terms = CreditDefaultSwapTerms;
    static constexpr const char* name = "CreditDefaultSwap";
    static constexpr const char* qualified_name = "ravelind.CreditDefaultSwap";
    static constexpr const char* summary = "A single-name credit default swap.";
    static constexpr Build build = Build::Plain;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("start_date", &Terms::start_date),
        term("maturity_date", &Terms::maturity_date),
        term("spread", &Terms::spread),
        term("currency", &Terms::currency),
        term("credit_index", &Terms::credit_index),
        term("discount_index", &Terms::discount_index),
        term("recovery", &Terms::recovery).number_default(0.4),
        term("premium_frequency", &Terms::premium_frequency).defaults_to(Frequency::Quarterly),
        term("day_counter", &Terms::day_counter).defaults_to(DayCounter::Actual360),
    };
    static constexpr std::array<std::string_view, 7> order{"credit_index", "discount_index", "currency",
                                                           "start_date",   "maturity_date",  "premium_frequency",
                                                           "day_counter"};

    // Any other index names the credit of its text form ("SOFR" reads as
    // the credit SOFR), so the terms always hold a credit index.
    static void normalize(Terms& terms) {
        if (terms.credit_index.kind() != MarketIndex::Kind::Credit)
            terms.credit_index = MarketIndex::credit(terms.credit_index.to_string());
    }
};

extern template class ProductClass<CreditDefaultSwapDecl>;
using CreditDefaultSwapClass = ProductClass<CreditDefaultSwapDecl>;

// The library trade: the swap as its constructor checks it, the trade's
// notional (1.0 when it has none), date and side.
PyResult<CdsTrade> build_trade(const CreditDefaultSwapTerms& terms, const Position& position);

}  // namespace ravelind::py::products
