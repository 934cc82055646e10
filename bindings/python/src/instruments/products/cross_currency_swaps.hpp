/*
 * Describes two products to the shared ProductClass template, which makes the Python classes from
 * them. Each description pairs a plain struct of terms with a Decl, whose tuple ties an argument
 * name to a struct member and to its default, if it has one, and whose order array fixes the
 * sequence in which named arguments are converted. Once filled, the terms go with a position to
 * build_trade_dual or claims, where overloading on the terms' type selects the swap to build.
 */
#pragma once
// The Python cross-currency swaps: `CrossCurrencySwap` (two floating legs)
// and `FixFloatCrossCurrencySwap` (a fixed domestic leg against a floating
// foreign one). Each leg has its own notional in its own currency; a trade's
// `domestic_notional` and `foreign_notional` replace them, its `notional`
// never does.

#include "instruments/claims/contingent_claim.hpp"
#include "instruments/products/product_frame.hpp"
#include "instruments/rates/cross_currency_swap.hpp"

namespace ravelind::py::products {

// The two notionals are independent amounts, say 1,000,000 USD against 900,000 EUR; no exchange
// rate is held from which one could be derived from the other.
struct CrossCurrencySwapTerms {
    std::string identifier;
    Date start_date;
    Date maturity_date;
    double domestic_notional;
    double foreign_notional;
    Currency domestic_currency;
    Currency foreign_currency;
    MarketIndex domestic_market_index;
    MarketIndex foreign_market_index;
    double domestic_spread;
    double foreign_spread;
    Frequency domestic_leg_frequency;
    Frequency foreign_leg_frequency;
};

// Everything here is static and known at compile time, so no object of this type is needed. The
// strings in order refer to terms by name and must be spelled as in the tuple.
struct CrossCurrencySwapDecl {
    using Terms = CrossCurrencySwapTerms;
    static constexpr const char* name = "CrossCurrencySwap";
    static constexpr const char* qualified_name = "ravelind.CrossCurrencySwap";
    static constexpr const char* summary = "A float-vs-float cross-currency swap.";
    // Goes with the build_trade_dual overload for these terms; a product marked Build::Plain
    // declares build_trade instead.
    static constexpr Build build = Build::Dual;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    // The spreads are numbers, never absent: None is refused.
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("start_date", &Terms::start_date).undocumented(),
        term("maturity_date", &Terms::maturity_date).undocumented(),
        term("domestic_notional", &Terms::domestic_notional),
        term("foreign_notional", &Terms::foreign_notional),
        term("domestic_currency", &Terms::domestic_currency).undocumented(),
        term("foreign_currency", &Terms::foreign_currency).undocumented(),
        term("domestic_market_index", &Terms::domestic_market_index).undocumented(),
        term("foreign_market_index", &Terms::foreign_market_index).undocumented(),
        term("domestic_spread", &Terms::domestic_spread).number_default(0.0),
        term("foreign_spread", &Terms::foreign_spread).number_default(0.0),
        term("domestic_leg_frequency", &Terms::domestic_leg_frequency).defaults_to(Frequency::Semiannual),
        term("foreign_leg_frequency", &Terms::foreign_leg_frequency).defaults_to(Frequency::Semiannual),
    };
    // Follows the tuple, leaving out the identifier, the two notionals and the two spreads: 13
    // terms less 5 gives the array size of 8. A name beyond that size does not compile, but one
    // too few leaves an empty string_view at the end, so change the size with the list.
    static constexpr std::array<std::string_view, 8> order{
        "start_date",            "maturity_date",        "domestic_currency",      "foreign_currency",
        "domestic_market_index", "foreign_market_index", "domestic_leg_frequency", "foreign_leg_frequency",
    };
};

// Only one index is held, as the domestic leg pays a fixed rate and needs none.
struct FixFloatCrossCurrencySwapTerms {
    std::string identifier;
    Date start_date;
    Date maturity_date;
    double domestic_notional;
    double foreign_notional;
    double fixed_rate;
    Currency domestic_currency;
    Currency foreign_currency;
    MarketIndex floating_index;
    // Optional, unlike the spreads of the float-float swap: None stays distinct from 0.0 all the
    // way to the builder.
    std::optional<double> spread;
    DayCounter day_counter;
    Compounding compounding;
    // Completes the definition of fixed_rate together with day_counter and compounding. It sets no
    // payment dates: the two leg frequencies below are separate terms and may differ from it.
    Frequency rate_frequency;
    Frequency domestic_leg_frequency;
    Frequency foreign_leg_frequency;
};

struct FixFloatCrossCurrencySwapDecl {
    using Terms = FixFloatCrossCurrencySwapTerms;
    static constexpr const char* name = "FixFloatCrossCurrencySwap";
    static constexpr const char* qualified_name = "ravelind.FixFloatCrossCurrencySwap";
    static constexpr const char* summary = "A fixed-vs-float cross-currency swap.";
    static constexpr Build build = Build::Dual;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    // The fixed rate's definition and the leg frequencies never come from
    // the index's conventions.
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("start_date", &Terms::start_date),
        term("maturity_date", &Terms::maturity_date),
        term("domestic_notional", &Terms::domestic_notional),
        term("foreign_notional", &Terms::foreign_notional),
        term("fixed_rate", &Terms::fixed_rate),
        term("domestic_currency", &Terms::domestic_currency),
        term("foreign_currency", &Terms::foreign_currency),
        term("floating_index", &Terms::floating_index),
        term("spread", &Terms::spread),
        term("day_counter", &Terms::day_counter).defaults_to(DayCounter::Actual360),
        term("compounding", &Terms::compounding).defaults_to(Compounding::Simple),
        term("rate_frequency", &Terms::rate_frequency).defaults_to(Frequency::Semiannual),
        term("domestic_leg_frequency", &Terms::domestic_leg_frequency).defaults_to(Frequency::Semiannual),
        term("foreign_leg_frequency", &Terms::foreign_leg_frequency).defaults_to(Frequency::Semiannual),
    };
    // The identifier, both notionals, the fixed rate and the spread are left out, so 15 terms give
    // 10 names.
    static constexpr std::array<std::string_view, 10> order{
        "start_date",  "maturity_date",  "domestic_currency",      "foreign_currency",     "floating_index",
        "day_counter", "compounding",    "rate_frequency",         "domestic_leg_frequency", "foreign_leg_frequency",
    };
};

// Keeps each including file from instantiating the class itself; the single explicit instantiation
// is in the .cpp. A further Decl declared this way needs its own line there too, or linking fails.
extern template class ProductClass<CrossCurrencySwapDecl>;
extern template class ProductClass<FixFloatCrossCurrencySwapDecl>;
using CrossCurrencySwapClass = ProductClass<CrossCurrencySwapDecl>;
using FixFloatCrossCurrencySwapClass = ProductClass<FixFloatCrossCurrencySwapDecl>;

// The library trades of a position: the trade's domestic and foreign
// notionals, each when it has one, replace the swap's, and its side reaches
// the builder. The differentiable form for valuation, the legs' claims for XVA.
PyResult<FloatFloatCrossCurrencySwapTrade<Dual>> build_trade_dual(const CrossCurrencySwapTerms& terms,
                                                                  const Position& position);
// Takes the notionals and side from the position; the trade date, which the traded form carries,
// is not passed on to the claims.
PyResult<std::vector<ContingentClaim>> claims(const CrossCurrencySwapTerms& terms, const Position& position);
PyResult<FixFloatCrossCurrencySwapTrade<Dual>> build_trade_dual(const FixFloatCrossCurrencySwapTerms& terms,
                                                                const Position& position);
PyResult<std::vector<ContingentClaim>> claims(const FixFloatCrossCurrencySwapTerms& terms, const Position& position);

}  // namespace ravelind::py::products
