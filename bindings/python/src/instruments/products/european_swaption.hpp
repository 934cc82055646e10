#pragma once
// The Python `EuropeanSwaption`: the option to enter, at expiry, a swap of a
// fixed rate (the strike) against an index until the maturity date.

#include <cmath>

#include "instruments/products/product_frame.hpp"
#include "instruments/rates/european_swaption.hpp"

namespace ravelind::py::products {

struct EuropeanSwaptionTerms {
    std::string identifier;
    Date expiry_date;
    Date maturity_date;
    double strike;
    double notional;
    Currency currency;
    MarketIndex market_index;
    SwaptionType swaption_type;
    DayCounter day_counter;
    Compounding compounding;
    Frequency rate_frequency;
    Frequency fixed_leg_frequency;
    Frequency floating_leg_frequency;
    std::optional<Calendar> calendar;
};

struct EuropeanSwaptionDecl {
    using Terms = EuropeanSwaptionTerms;
    static constexpr const char* name = "EuropeanSwaption";
    static constexpr const char* qualified_name = "ravelind.EuropeanSwaption";
    static constexpr const char* summary = "European option to enter a payer or receiver fixed/floating swap at expiry.";
    static constexpr Build build = Build::Dual;
    static constexpr const char* to_dict_doc = default_to_dict_doc;
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("expiry_date", &Terms::expiry_date).undocumented(),
        term("maturity_date", &Terms::maturity_date).undocumented(),
        term("strike", &Terms::strike).undocumented(),
        term("notional", &Terms::notional).undocumented(),
        term("currency", &Terms::currency),
        term("market_index", &Terms::market_index),
        term("swaption_type", &Terms::swaption_type).defaults_to(SwaptionType::Payer).undocumented(),
        term("day_counter", &Terms::day_counter).defaults_to(DayCounter::Actual360),
        term("compounding", &Terms::compounding).defaults_to(Compounding::Simple),
        term("rate_frequency", &Terms::rate_frequency).defaults_to(Frequency::Annual),
        term("fixed_leg_frequency", &Terms::fixed_leg_frequency).defaults_to(Frequency::Annual),
        term("floating_leg_frequency", &Terms::floating_leg_frequency).defaults_to(Frequency::Quarterly),
        term("calendar", &Terms::calendar),
    };

    // Zero and negative zero are notionals; a strike may be any finite rate.
    static bool well_formed(double strike, double notional, Date expiry, Date maturity) {
        return std::isfinite(strike) && std::isfinite(notional) && !(notional < 0.0) && expiry < maturity;
    }
    static constexpr auto check =
        products::check("swaption requires finite strike, non-negative finite notional, and maturity after expiry",
                        &well_formed, "strike", "notional", "expiry_date", "maturity_date");

    // The dates, then the combined check, then the rest.
    static constexpr std::array<std::string_view, 12> order{
        "expiry_date",         "maturity_date",       check_step,       "currency",
        "market_index",        "swaption_type",       "day_counter",    "compounding",
        "rate_frequency",      "fixed_leg_frequency", "floating_leg_frequency", "calendar",
    };
};

extern template class ProductClass<EuropeanSwaptionDecl>;
using EuropeanSwaptionClass = ProductClass<EuropeanSwaptionDecl>;

// The library trade of a position: the swaption is built on a unit notional
// and no side; the trade's notional (else the swaption's) and its side ride
// on the traded form only, so the size applies once.
PyResult<EuropeanSwaptionTrade<Dual>> build_trade_dual(const EuropeanSwaptionTerms& terms, const Position& position);

}  // namespace ravelind::py::products
