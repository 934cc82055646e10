#pragma once
// The Python `SteppedCouponBond`: a callable bond whose coupons and
// outstanding notional follow positional schedules, the last entry of each
// repeating through maturity, with an optional issuer call schedule. It
// builds only the differentiable trade, which a lattice bond pricer values.

#include <optional>
#include <vector>

#include "instruments/cashflows/cashflow_type.hpp"
#include "instruments/fixedincome/call_schedule.hpp"
#include "instruments/fixedincome/stepped_coupon_bond.hpp"
#include "instruments/products/product_frame.hpp"

namespace ravelind::py::products {

struct SteppedCouponBondTerms {
    std::string identifier;
    Date start_date;
    Date maturity_date;
    double notional;
    Currency currency;
    // Plain coupon templates, made differentiable for each build.
    std::vector<CashflowType<double>> coupons;
    std::vector<double> notional_percentages;
    // In the order given; the library bond sorts and checks them.
    std::vector<CallScheduleEntry> call_schedule;
    double units;
    Frequency payment_frequency;
    // Absent: each coupon keeps its own rate definition.
    std::optional<DayCounter> coupon_day_counter;
    // The schedule settings below reach the builder only when given.
    std::optional<Calendar> calendar;
    std::optional<BusinessDayConvention> business_day_convention;
    std::optional<DateGenerationRule> date_generation_rule;
    std::optional<bool> end_of_month;
    std::optional<Date> first_coupon_date;
    std::optional<Date> next_to_last_coupon_date;
    std::optional<BusinessDayConvention> termination_date_convention;
};

struct SteppedCouponBondDecl {
    using Terms = SteppedCouponBondTerms;
    static constexpr const char* name = "SteppedCouponBond";
    static constexpr const char* qualified_name = "ravelind.SteppedCouponBond";
    static constexpr const char* summary = "A callable bond with positional coupon and outstanding-notional schedules.";
    static constexpr Build build = Build::Dual;
    static constexpr const char* to_dict_doc =
        "to_dict($self)\n--\n\nReturns constructor fields with native nested coupon and call schemas.";
    static constexpr auto terms = std::tuple{
        term("identifier", &Terms::identifier).undocumented(),
        term("start_date", &Terms::start_date),
        term("maturity_date", &Terms::maturity_date),
        term("notional", &Terms::notional),
        term("currency", &Terms::currency),
        term("coupons", &Terms::coupons),
        term("notional_percentages", &Terms::notional_percentages),
        term("call_schedule", &Terms::call_schedule).defaults_to({}),
        term("units", &Terms::units).number_default(100.0),
        term("payment_frequency", &Terms::payment_frequency).defaults_to(Frequency::Semiannual),
        term("coupon_day_counter", &Terms::coupon_day_counter),
        term("calendar", &Terms::calendar),
        term("business_day_convention", &Terms::business_day_convention),
        term("date_generation_rule", &Terms::date_generation_rule),
        term("end_of_month", &Terms::end_of_month),
        term("first_coupon_date", &Terms::first_coupon_date),
        term("next_to_last_coupon_date", &Terms::next_to_last_coupon_date),
        term("termination_date_convention", &Terms::termination_date_convention),
    };

    // The coupons refuse an empty list as they are read; the percentages
    // then, before any call entry or date is converted.
    static bool has_percentages(const std::vector<double>& percentages) { return !percentages.empty(); }
    static constexpr auto check =
        products::check("notional_percentages cannot be empty", &has_percentages, "notional_percentages");

    static constexpr std::array<std::string_view, 14> order{
        "coupons",           "(check)",
        "call_schedule",     "start_date",
        "maturity_date",     "currency",
        "payment_frequency", "coupon_day_counter",
        "calendar",          "business_day_convention",
        "date_generation_rule", "first_coupon_date",
        "next_to_last_coupon_date", "termination_date_convention",
    };
};

extern template class ProductClass<SteppedCouponBondDecl>;
using SteppedCouponBondClass = ProductClass<SteppedCouponBondDecl>;

// The library trade of a position: the trade's notional, when it has one,
// replaces the bond's and the percentages apply to it; the trade must carry
// a pricing anchor, which is checked after the bond builds.
PyResult<SteppedCouponBondTrade> build_trade_dual(const SteppedCouponBondTerms& terms, const Position& position);

}  // namespace ravelind::py::products
