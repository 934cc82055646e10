#pragma once
// The calendar value the library holds, copies and passes around: one of the
// market calendars, the null and weekends-only calendars or a joint calendar.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "time/calendars/australia.hpp"
#include "time/calendars/brazil.hpp"
#include "time/calendars/canada.hpp"
#include "time/calendars/chile.hpp"
#include "time/calendars/china.hpp"
#include "time/calendars/denmark.hpp"
#include "time/calendars/is_calendar.hpp"
#include "time/calendars/japan.hpp"
#include "time/calendars/joint_calendar.hpp"
#include "time/calendars/new_zealand.hpp"
#include "time/calendars/norway.hpp"
#include "time/calendars/null_calendar.hpp"
#include "time/calendars/south_africa.hpp"
#include "time/calendars/south_korea.hpp"
#include "time/calendars/sweden.hpp"
#include "time/calendars/switzerland.hpp"
#include "time/calendars/target.hpp"
#include "time/calendars/united_kingdom.hpp"
#include "time/calendars/united_states.hpp"
#include "time/calendars/weekends_only.hpp"
#include "utils/record.hpp"

namespace ravelind {

class Calendar : public IsCalendar<Calendar> {
public:
    using Held = std::variant<Australia, Canada, Switzerland, NewZealand, Norway, Sweden, Denmark, SouthKorea,
                              SouthAfrica, China, NullCalendar, WeekendsOnly, TARGET, UnitedStates, Brazil, Chile,
                              UnitedKingdom, Japan, JointCalendar>;

    template <class C>
        requires std::is_constructible_v<Held, C&&> && (!std::is_same_v<std::remove_cvref_t<C>, Calendar>)
    Calendar(C&& calendar) : held_(std::forward<C>(calendar)) {}

    // A calendar by name, ASCII case-insensitively ("UnitedStates(Nyse)",
    // "jointcalendar(joinholidays,target,japan)"); InvalidValue otherwise.
    static Result<Calendar> try_from(std::string_view text);

    const Held& held() const { return held_; }
    template <class C>
    const C* get_if() const {
        return std::get_if<C>(&held_);
    }

    // The shared answer, the held calendar's edits and rule read in one dispatch.
    bool is_business_day(const Date& d) const;
    bool impl_is_business_day(const Date& d) const;
    // The business days of a year, edits included, read like is_business_day.
    YearDays open_days(std::int32_t year) const;
    std::string impl_name() const;
    bool is_weekend(Weekday w) const;
    std::vector<Date> holiday_list(const Date& from, const Date& to, bool include_weekends) const;
    std::vector<Date> business_day_list(const Date& from, const Date& to) const;
    void add_holiday(const Date& d);
    void remove_holiday(const Date& d);
    std::unordered_set<Date> added_holidays() const { return edits().added; }
    std::unordered_set<Date> removed_holidays() const { return edits().removed; }
    std::uint32_t easter_monday(std::int32_t year) const;
    const HolidayEdits& edits() const;

    friend bool operator==(const Calendar&, const Calendar&) = default;

private:
    Held held_;
};

namespace detail {
// The calendar of one accepted name without parentheses nesting (the table
// of Calendar::try_from), given lower-cased; nothing for any other text.
std::optional<Calendar> named_calendar(std::string_view lowered);
}  // namespace detail

// The record form is the name text; reading parses it, so holiday edits are
// not part of the record.
template <>
struct record::TextTraits<Calendar> {
    static Result<Calendar> parse(std::string_view text) { return Calendar::try_from(text); }
    static std::string text(const Calendar& c) { return c.impl_name(); }
    static constexpr std::string_view expected = "a calendar name";
};

}  // namespace ravelind

template <>
struct fmt::formatter<ravelind::Calendar> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const ravelind::Calendar& c, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(c.impl_name(), ctx);
    }
};
