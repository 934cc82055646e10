#pragma once
// The frame every product maker shares. A maker is a value with one optional
// slot per setting; it declares once its name, its date slots (each with the
// tenor slot that may stand for it) and its required settings in the order
// they are checked, and the frame runs the checks that open every `build`:
//   1. unresolved: a tenor slot holds a value (UnresolvedProduct
//      "{name} has unresolved date tenors. ...");
//   2. empty dates: a date slot holds the empty date (InvalidValue
//      "{name} dates must not be empty"); an unset date is not empty;
//   3. required settings: the first one unset (ValueNotSet, its display name);
//      a notional, once set, must also be finite (InvalidValue "Notional must
//      be finite", the one check every maker runs on its notional).
// It also offers `is_resolved` and the resolution of tenors against a
// reference date. A maker's own `build` then does the product's construction.
//
// Declaring a maker M (`struct M : maker::Frame<M>` gives it `is_resolved`,
// `resolve_dates` and `build_using`):
//   template <> struct maker::MakerTraits<M> {
//       static constexpr std::string_view name = "MakeThing";
//       static constexpr std::array date_slots{maker::date_slot("Start date", &M::start_date, &M::start_tenor), ...};
//       static constexpr auto required = std::tuple{maker::notional(&M::notional), maker::required(...), ...};
//       // Optional: the settings tenors are resolved on.
//       static constexpr maker::ResolutionSettings<M> resolution{&M::calendar, &M::convention, &M::end_of_month};
//       // Optional: other inputs that keep the maker unresolved (tenor lists).
//       static bool pending(const M&);
//       // Optional: an own unresolved rule and message replacing step 1.
//       static Result<void> unresolved(const M&);
//       // Optional, with `pending`: resolves those other inputs.
//       static Result<void> resolve_pending(M&, const Date& reference_date, const Calendar&, BusinessDayConvention, bool end_of_month);
//   };

#include <array>
#include <cmath>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/instrument.hpp"
#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/error.hpp"

namespace ravelind::maker {

template <class M>
struct DateSlot {
    // The setting's name in resolution messages.
    std::string_view name;
    std::optional<Date> M::*date;
    // Null for a date that has no tenor form.
    std::optional<Period> M::*tenor = nullptr;
};

template <class M, class V>
struct Required {
    std::string_view display_name;
    std::optional<V> M::*member;
    // What a set value must also satisfy, or null.
    Result<void> (*check)(const V&) = nullptr;
};

// The check every maker runs on a notional it holds: NaN and infinite
// notionals would value to NaN prices and sensitivities.
inline Result<void> check_notional(const double& notional) {
    if (!std::isfinite(notional)) return Unexpected(RVError::invalid_value("Notional must be finite"));
    return {};
}

template <class M>
constexpr DateSlot<M> date_slot(std::string_view name, std::optional<Date> M::*date,
                                std::optional<Period> M::*tenor = nullptr) {
    return {name, date, tenor};
}

template <class M, class V>
constexpr Required<M, V> required(std::string_view display_name, std::optional<V> M::*member) {
    return {display_name, member};
}

// The "Notional" setting, required and finite.
template <class M>
constexpr Required<M, double> notional(std::optional<double> M::*member) {
    return {"Notional", member, &check_notional};
}

template <class M>
struct MakerTraits;

template <class M>
concept HasPending = requires(const M& m) {
    { MakerTraits<M>::pending(m) } -> std::same_as<bool>;
};

template <class M>
concept HasOwnUnresolved = requires(const M& m) {
    { MakerTraits<M>::unresolved(m) } -> std::same_as<Result<void>>;
};

template <class M>
std::string unresolved_message() {
    return fmt::format(
        "{} has unresolved date tenors. Supply the corresponding absolute dates or call maker.build_using(&context)",
        MakerTraits<M>::name);
}

template <class M>
std::string empty_dates_message() {
    return fmt::format("{} dates must not be empty", MakerTraits<M>::name);
}

template <class M>
bool holds_tenor(const M& m) {
    for (const auto& slot : MakerTraits<M>::date_slots)
        if (slot.tenor != nullptr && (m.*slot.tenor).has_value()) return true;
    if constexpr (HasPending<M>) return MakerTraits<M>::pending(m);
    return false;
}

// One setting of a maker without a `build` of its own (whose product its
// Python class assembles), or ValueNotSet with the setting's display name.
template <class V>
Result<V> required_setting(const std::optional<V>& setting, std::string_view display_name) {
    if (!setting) return Unexpected(RVError::value_not_set(std::string(display_name)));
    return *setting;
}

// Step 1.
template <class M>
Result<void> check_resolved(const M& m) {
    if constexpr (HasOwnUnresolved<M>) {
        return MakerTraits<M>::unresolved(m);
    } else {
        if (holds_tenor(m)) return Unexpected(RVError::unresolved_product(unresolved_message<M>()));
        return {};
    }
}

// Step 2.
template <class M>
Result<void> check_dates_not_empty(const M& m) {
    for (const auto& slot : MakerTraits<M>::date_slots)
        if (const auto& date = m.*slot.date; date && date->is_empty())
            return Unexpected(RVError::invalid_value(empty_dates_message<M>()));
    return {};
}

// Step 3.
template <class M>
Result<void> check_required(const M& m) {
    Result<void> result;
    const auto check = [&](const auto& setting) {
        if (!result) return;
        const auto& value = m.*setting.member;
        if (!value.has_value()) result = Unexpected(RVError::value_not_set(std::string(setting.display_name)));
        else if (setting.check) result = setting.check(*value);
    };
    std::apply([&](const auto&... setting) { (check(setting), ...); }, MakerTraits<M>::required);
    return result;
}

// Steps 1 to 3, in order.
template <class M>
Result<void> check_settings(const M& m) {
    RV_CHECK(check_resolved(m));
    RV_CHECK(check_dates_not_empty(m));
    return check_required(m);
}

// Whether `build` gets past its first step.
template <class M>
bool is_resolved(const M& m) {
    return check_resolved(m).has_value();
}

// Replaces every tenor slot that holds a value by the date `resolve_date`
// gives for it against the reference date; a slot with both a date and a
// tenor fails there. Dates given as dates are left as they are.
template <class M>
Result<void> resolve_dates(M& m, const Date& reference_date, const Calendar& calendar,
                           BusinessDayConvention convention, bool end_of_month) {
    for (const auto& slot : MakerTraits<M>::date_slots) {
        if (slot.tenor == nullptr || !(m.*slot.tenor).has_value()) continue;
        m.*slot.date = RV_TRY(resolve_date(m.*slot.date, m.*slot.tenor, reference_date, slot.name, calendar,
                                           convention, end_of_month));
        (m.*slot.tenor).reset();
    }
    if constexpr (requires { MakerTraits<M>::resolve_pending(m, reference_date, calendar, convention, end_of_month); })
        RV_CHECK(MakerTraits<M>::resolve_pending(m, reference_date, calendar, convention, end_of_month));
    return {};
}

// A resolved copy of the maker, built.
template <class M>
auto build_using(M m, const Date& reference_date, const Calendar& calendar, BusinessDayConvention convention,
                 bool end_of_month) -> decltype(m.build()) {
    RV_CHECK(resolve_dates(m, reference_date, calendar, convention, end_of_month));
    return m.build();
}

// The settings a maker resolves its tenors on; any left null stands for the
// null calendar, unadjusted, no end-of-month.
template <class M>
struct ResolutionSettings {
    std::optional<Calendar> M::*calendar = nullptr;
    std::optional<BusinessDayConvention> M::*business_day_convention = nullptr;
    std::optional<bool> M::*end_of_month = nullptr;
};

template <class M>
concept HasResolutionSettings = requires {
    { MakerTraits<M>::resolution } -> std::convertible_to<ResolutionSettings<M>>;
};

// The members every maker has over the frame: `is_resolved`, then
// `resolve_dates` and `build_using` against a reference date, resolving on the
// settings `MakerTraits<M>::resolution` names when it is declared. A maker
// with its own resolution rule declares its own `resolve_dates`;
// `build_using` calls it.
template <class M>
struct Frame {
    bool is_resolved() const { return maker::is_resolved(static_cast<const M&>(*this)); }

    Result<void> resolve_dates(const Date& reference_date) {
        M& m = static_cast<M&>(*this);
        Calendar calendar = NullCalendar{};
        BusinessDayConvention convention = BusinessDayConvention::Unadjusted;
        bool end_of_month = false;
        if constexpr (HasResolutionSettings<M>) {
            constexpr ResolutionSettings<M> settings = MakerTraits<M>::resolution;
            if constexpr (settings.calendar != nullptr)
                if (const auto& given = m.*settings.calendar) calendar = *given;
            if constexpr (settings.business_day_convention != nullptr)
                convention = (m.*settings.business_day_convention).value_or(convention);
            if constexpr (settings.end_of_month != nullptr) end_of_month = (m.*settings.end_of_month).value_or(false);
        }
        return maker::resolve_dates(m, reference_date, calendar, convention, end_of_month);
    }

    // A resolved copy of the maker, built; the maker is left unchanged.
    template <class Self = M>
    auto build_using(const Date& reference_date) const -> decltype(std::declval<const Self&>().build()) {
        Self resolved(static_cast<const Self&>(*this));
        RV_CHECK(resolved.resolve_dates(reference_date));
        return resolved.build();
    }
};

}  // namespace ravelind::maker

// The two `with_` forms of one setting: on a temporary maker (moved through)
// and on a kept one (a changed copy). The setting's slot is replaced.
#define RAVELIND_MAKER_SETTING(Maker, member, Type)            \
    Maker with_##member(Type value) && {                       \
        this->member = std::move(value);                       \
        return std::move(*this);                               \
    }                                                          \
    Maker with_##member(Type value) const& {                   \
        Maker copy(*this);                                     \
        copy.member = std::move(value);                        \
        return copy;                                           \
    }
