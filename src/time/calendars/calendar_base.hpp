#pragma once
// What the market, null, weekends-only and joint calendars share: their
// holiday edits, the Saturday-and-Sunday weekend and the date lists.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "time/calendars/holiday.hpp"
#include "time/calendars/holiday_edits.hpp"
#include "time/calendars/is_calendar.hpp"
#include "time/calendars/year_days.hpp"

namespace ravelind {

// Which answer a calendar's date lists follow.
enum class ListRule : std::uint8_t {
    // Both lists follow is_business_day, so the edits count.
    Edited,
    // The holiday list counts the edits; the business-day list follows the
    // market rule alone.
    BusinessDaysByRule,
    // Both lists follow the market rule alone.
    ByRule,
};

// A calendar class declares `static constexpr EditRule edit_rule` and may
// declare `static constexpr ListRule list_rule` and its own `is_weekend`.
template <class Derived>
class CalendarBase : public IsCalendar<Derived> {
public:
    bool is_weekend(Weekday w) const { return w == Weekday::Saturday || w == Weekday::Sunday; }

    // The days from `from` to `to` that are not business days, in order;
    // weekend days only with include_weekends.
    std::vector<Date> holiday_list(const Date& from, const Date& to, bool include_weekends) const {
        std::vector<Date> out;
        for_each_day(from, to, [&](const Date& d) {
            const bool open = lists_follow() == ListRule::ByRule ? self().impl_is_business_day(d) : this->is_business_day(d);
            if (!open && (include_weekends || !self().is_weekend(d.weekday()))) out.push_back(d);
        });
        return out;
    }

    std::vector<Date> business_day_list(const Date& from, const Date& to) const {
        std::vector<Date> out;
        for_each_day(from, to, [&](const Date& d) {
            const bool open = lists_follow() == ListRule::Edited ? this->is_business_day(d) : self().impl_is_business_day(d);
            if (open) out.push_back(d);
        });
        return out;
    }

    // The business days of a year: the calendar's own rule for the year
    // (`impl_open_days`) with the edits.
    YearDays open_days(std::int32_t year) const {
        YearDays open = self().impl_open_days(year);
        this->edited_days(edits_, year, open);
        return open;
    }

    void add_holiday(const Date& d) { edits_.add(d, Derived::edit_rule); }
    void remove_holiday(const Date& d) { edits_.remove(d, Derived::edit_rule); }
    std::unordered_set<Date> added_holidays() const { return edits_.added; }
    std::unordered_set<Date> removed_holidays() const { return edits_.removed; }
    const HolidayEdits& edits() const { return edits_; }

    std::uint32_t easter_monday(std::int32_t year) const { return ravelind::easter_monday(year); }

    friend bool operator==(const CalendarBase&, const CalendarBase&) = default;

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
    static constexpr ListRule lists_follow() {
        if constexpr (requires { Derived::list_rule; }) return Derived::list_rule;
        else return ListRule::Edited;
    }
    template <class F>
    static void for_each_day(const Date& from, const Date& to, F&& f) {
        if (to < from) return;
        for (Date d = from;; d += 1) {
            f(d);
            if (d == to) break;
        }
    }

    HolidayEdits edits_;
};

}  // namespace ravelind
