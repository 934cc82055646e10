#pragma once
// The product kinds a maker knows: for each, the date parameters that may be
// given as tenors (each with the date it is counted from) and the rules of
// its resolution and construction. A product class whose name, or the name
// of one of its bases, is none of the kinds gets the default rules.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "time/business_day_convention.hpp"

namespace ravelind::py::makers {

// A date parameter, the tenor parameter that may stand for it, and the
// anchor the tenor is counted from: "reference" or an earlier date field.
struct DateField {
    std::string_view date;
    std::string_view tenor;
    std::string_view anchor;
    bool optional = false;
};

inline constexpr std::string_view reference_anchor = "reference";

// Where the calendar of an unnamed one comes from.
enum class CalendarDefault : std::uint8_t { Null, MarketIndex };
// How the product is made from the resolved parameters.
enum class Construction : std::uint8_t { CallClass, FromDict };

struct KindRules {
    std::string_view name;
    std::span<const DateField> date_fields;
    CalendarDefault calendar = CalendarDefault::Null;
    BusinessDayConvention convention = BusinessDayConvention::Unadjusted;
    // Optional dates left open default to their anchors (a caplet's fixing
    // and payment dates).
    bool dates_default_to_anchors = false;
    Construction construction = Construction::CallClass;
    // The loan: its first floating observation may need the market, so the
    // context reaches its constructor and `build` asks for the observation.
    bool initial_observation = false;
};

namespace detail {
inline constexpr DateField trade[] = {{"trade_date", "trade_tenor", reference_anchor}};
inline constexpr DateField fx_forward[] = {{"delivery_date", "delivery_tenor", reference_anchor},
                                           {"fixing_date", "fixing_tenor", reference_anchor, true}};
inline constexpr DateField equity_forward[] = {{"delivery_date", "delivery_tenor", reference_anchor}};
inline constexpr DateField option[] = {{"expiry_date", "expiry_tenor", reference_anchor}};
inline constexpr DateField rate_futures[] = {{"start_date", "start_tenor", reference_anchor},
                                             {"end_date", "tenor", "start_date"}};
inline constexpr DateField swaption[] = {{"expiry_date", "expiry_tenor", reference_anchor},
                                         {"maturity_date", "tenor", "expiry_date"}};
inline constexpr DateField caplet[] = {{"start_accrual_date", "start_tenor", reference_anchor},
                                       {"end_accrual_date", "tenor", "start_accrual_date"},
                                       {"fixing_date", "fixing_tenor", "start_accrual_date", true},
                                       {"payment_date", "payment_tenor", "end_accrual_date", true}};
inline constexpr DateField fixed_rate_bond[] = {{"start_date", "start_tenor", reference_anchor},
                                                {"maturity_date", "tenor", "start_date"},
                                                {"first_coupon_date", "first_coupon_tenor", "start_date", true}};
inline constexpr DateField stepped_coupon_bond[] = {
    {"start_date", "start_tenor", reference_anchor},
    {"maturity_date", "tenor", "start_date"},
    {"first_coupon_date", "first_coupon_tenor", "start_date", true},
    {"next_to_last_coupon_date", "next_to_last_coupon_tenor", "maturity_date", true}};
inline constexpr DateField standard[] = {{"start_date", "start_tenor", reference_anchor},
                                         {"maturity_date", "tenor", "start_date"}};
}  // namespace detail

inline constexpr std::array<KindRules, 20> kinds{{
    {"Swap", detail::standard, CalendarDefault::MarketIndex, BusinessDayConvention::ModifiedFollowing},
    {"BasisSwap", detail::standard},
    {"CrossCurrencySwap", detail::standard},
    {"FixFloatCrossCurrencySwap", detail::standard},
    {"FixedRateBond", detail::fixed_rate_bond},
    {"SteppedCouponBond", detail::stepped_coupon_bond},
    {"FloatingRateNote", detail::standard},
    {"FixedRateDeposit", detail::standard},
    {"Loan", detail::standard, CalendarDefault::Null, BusinessDayConvention::Unadjusted, false, Construction::CallClass, true},
    {"FxForward", detail::fx_forward},
    {"FxOption", detail::option},
    {"EquityOption", detail::option},
    {"EquityForward", detail::equity_forward},
    {"CreditDefaultSwap", detail::standard},
    {"CapFloor", detail::standard, CalendarDefault::Null, BusinessDayConvention::ModifiedFollowing},
    {"CapletFloorlet", detail::caplet, CalendarDefault::Null, BusinessDayConvention::Unadjusted, true},
    {"RateFutures", detail::rate_futures},
    {"EuropeanSwaption", detail::swaption, CalendarDefault::MarketIndex, BusinessDayConvention::ModifiedFollowing},
    {"ScriptedProduct", {}, CalendarDefault::Null, BusinessDayConvention::Unadjusted, false, Construction::FromDict},
    {"Trade", detail::trade},
}};

// The rules of a class outside the kinds (its name is its kind).
inline constexpr KindRules default_rules{"", detail::standard};

// The rules of a kind name, or null.
constexpr const KindRules* find_kind(std::string_view name) {
    for (const auto& rules : kinds)
        if (rules.name == name) return &rules;
    return nullptr;
}

}  // namespace ravelind::py::makers
