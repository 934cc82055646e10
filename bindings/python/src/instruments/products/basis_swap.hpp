/*
 * Declares the terms of a basis swap and the table that ties each Python parameter name to its
 * field. `ProductClass` is instantiated over that declaration to give the Python class, and the
 * two free functions turn the same terms, together with a position, into a trade or into
 * contingent claims.
 */
#pragma once
// The Python `BasisSwap`: two floating legs of one currency on two indices.

#include "instruments/rates/basis_swap.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "instruments/products/product_frame.hpp"

namespace ravelind::py::products {

struct BasisSwapTerms {
    std::string identifier;
    Date start_date;
    Date maturity_date;
    double notional;
    Currency currency;
    MarketIndex pay_market_index;
    MarketIndex receive_market_index;
    // An empty spread is handed to the builder as empty, not replaced by zero here.
    std::optional<double> pay_spread;
    std::optional<double> receive_spread;
    Frequency pay_leg_frequency;
    Frequency receive_leg_frequency;
};

struct BasisSwapDecl {
    using Terms = BasisSwapTerms;
    static constexpr const char* name = "BasisSwap";
    static constexpr const char* qualified_name = "ravelind.BasisSwap";
    static constexpr const char* summary = "A float-vs-float single-currency basis swap.";
    static constexpr Build build = Build::Dual;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    // Each name is paired with a member pointer, so a new field needs an entry here and a line in
    // the builder that copies it. The two frequencies default to quarterly.
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("start_date", &Terms::start_date),
        term("maturity_date", &Terms::maturity_date),
        term("notional", &Terms::notional),
        term("currency", &Terms::currency),
        term("pay_market_index", &Terms::pay_market_index),
        term("receive_market_index", &Terms::receive_market_index),
        term("pay_spread", &Terms::pay_spread),
        term("receive_spread", &Terms::receive_spread),
        term("pay_leg_frequency", &Terms::pay_leg_frequency).defaults_to(Frequency::Quarterly),
        term("receive_leg_frequency", &Terms::receive_leg_frequency).defaults_to(Frequency::Quarterly),
    };
    // Names seven of the eleven terms; the identifier, the notional and the two spreads are left
    // out. The size is fixed by hand: an eighth name would not compile without raising it, and a
    // missing one would leave an empty name at the end.
    static constexpr std::array<std::string_view, 7> order{
        "start_date",           "maturity_date",     "currency",             "pay_market_index",
        "receive_market_index", "pay_leg_frequency", "receive_leg_frequency",
    };
};

extern template class ProductClass<BasisSwapDecl>;
using BasisSwapClass = ProductClass<BasisSwapDecl>;

// The library trade of a position: the trade's notional, when it has one,
// replaces the basis swap's, and its side reaches the builder.
PyResult<BasisSwapTrade<Dual>> build_trade_dual(const BasisSwapTerms& terms, const Position& position);
PyResult<std::vector<ContingentClaim>> claims(const BasisSwapTerms& terms, const Position& position);

}  // namespace ravelind::py::products
