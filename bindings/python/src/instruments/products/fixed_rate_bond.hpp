#pragma once
// The Python `FixedRateBond`: one leg of fixed coupons, repaid at maturity
// or amortised by its payment structure.

#include "instruments/fixedincome/fixed_rate_bond.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "instruments/products/product_frame.hpp"

namespace ravelind::py::products {

struct FixedRateBondTerms {
    std::string identifier;
    Date start_date;
    Date maturity_date;
    double notional;
    double rate;
    Currency currency;
    std::optional<MarketIndex> discount_index;
    DayCounter day_counter;
    Compounding compounding;
    Frequency rate_frequency;
    Frequency payment_frequency;
    PaymentStructure payment_structure;
    // The schedule settings below reach the builder only when given.
    std::optional<Calendar> calendar;
    std::optional<BusinessDayConvention> business_day_convention;
    std::optional<DateGenerationRule> date_generation_rule;
    std::optional<bool> end_of_month;
    std::optional<Date> first_coupon_date;
};

struct FixedRateBondDecl {
    using Terms = FixedRateBondTerms;
    static constexpr const char* name = "FixedRateBond";
    static constexpr const char* qualified_name = "ravelind.FixedRateBond";
    static constexpr const char* summary = "A fixed-rate bullet (or amortizing) bond.";
    static constexpr Build build = Build::Dual;
    static constexpr const char* to_dict_doc =
        "to_dict($self)\n--\n\nSerializes bond contract terms for constructor round trips.";
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("start_date", &Terms::start_date),
        term("maturity_date", &Terms::maturity_date),
        term("notional", &Terms::notional),
        term("rate", &Terms::rate),
        term("currency", &Terms::currency),
        term("discount_index", &Terms::discount_index),
        term("day_counter", &Terms::day_counter).defaults_to(DayCounter::Actual360),
        term("compounding", &Terms::compounding).defaults_to(Compounding::Simple),
        term("rate_frequency", &Terms::rate_frequency).defaults_to(Frequency::Semiannual),
        term("payment_frequency", &Terms::payment_frequency).defaults_to(Frequency::Semiannual),
        term("payment_structure", &Terms::payment_structure).defaults_to(PaymentStructure::Bullet),
        term("calendar", &Terms::calendar),
        term("business_day_convention", &Terms::business_day_convention),
        term("date_generation_rule", &Terms::date_generation_rule),
        term("end_of_month", &Terms::end_of_month),
        term("first_coupon_date", &Terms::first_coupon_date),
    };
    static constexpr std::array<std::string_view, 13> order{
        "start_date",        "maturity_date",     "currency", "discount_index",          "day_counter",
        "compounding",       "rate_frequency",    "payment_frequency", "payment_structure", "calendar",
        "business_day_convention", "date_generation_rule", "first_coupon_date",
    };
};

extern template class ProductClass<FixedRateBondDecl>;
using FixedRateBondClass = ProductClass<FixedRateBondDecl>;

// The library trade of a position: the trade's notional, when it has one,
// replaces the bond's; the trade must carry a pricing anchor, which is
// checked after the bond builds. Claims take the trade's side.
PyResult<FixedRateBondTrade<Dual>> build_trade_dual(const FixedRateBondTerms& terms, const Position& position);
PyResult<std::vector<ContingentClaim>> claims(const FixedRateBondTerms& terms, const Position& position);

}  // namespace ravelind::py::products
