#pragma once
// The date-rolling operations every calendar shares, written once over the
// things a calendar supplies: its holiday edits (`edits()`), its own
// business-day rule (`impl_is_business_day`) and the business days of a
// whole year by that rule with the edits applied (`open_days`), which walks
// and counts over many days read a year at a time.

#include <cstdint>
#include <cstdlib>

#include "time/business_day_convention.hpp"
#include "time/calendars/holiday_edits.hpp"
#include "time/calendars/year_days.hpp"
#include "time/date.hpp"
#include "time/period.hpp"

namespace ravelind {

template <class Derived>
class IsCalendar {
public:
    bool is_business_day(const Date& d) const {
        return edited_business_day(self().edits(), d, [&] { return self().impl_is_business_day(d); });
    }

    // Added holidays first, then removed ones, then the calendar's own rule:
    // a date in both sets is a holiday.
    template <class Rule>
    static bool edited_business_day(const HolidayEdits& e, const Date& d, const Rule& rule) {
        if (!e.added.empty() && e.added.contains(d)) return false;
        if (!e.removed.empty() && e.removed.contains(d)) return true;
        return rule();
    }
    // The same precedence over a year of the calendar's own business days.
    static void edited_days(const HolidayEdits& e, std::int32_t year, YearDays& open) {
        for (const Date& d : e.removed)
            if (d.year() == year) open.add(d.day_of_year());
        for (const Date& d : e.added)
            if (d.year() == year) open.remove(d.day_of_year());
    }

    // Whether the next business day after the date lies in another month.
    bool is_end_of_month(const Date& d) const { return next_business_day(d + 1).month() != d.month(); }

    // include_first speaks of `from` and include_last of `to`, whichever is
    // earlier; the count is negative when `to` precedes `from`.
    std::int64_t business_days_between(const Date& from, const Date& to, bool include_first, bool include_last) const {
        if (from == to) return include_first && include_last && self().is_business_day(from) ? 1 : 0;
        if (from < to)
            return count_between(include_first ? from : from + 1, to) + (include_last && self().is_business_day(to));
        return -(count_between(include_last ? to : to + 1, from) + (include_first && self().is_business_day(from)));
    }

    Date adjust(const Date& d, BusinessDayConvention convention) const {
        if (d.is_empty()) stop("null date");
        switch (convention) {
            case BusinessDayConvention::Unadjusted: return d;
            case BusinessDayConvention::Following: return next_business_day(d);
            case BusinessDayConvention::Preceding: return previous_business_day(d);
            case BusinessDayConvention::ModifiedFollowing: {
                const Date f = next_business_day(d);
                return f.month() != d.month() ? previous_business_day(d) : f;
            }
            case BusinessDayConvention::HalfMonthModifiedFollowing: {
                const Date f = next_business_day(d);
                if (f.month() != d.month() || (d.day() <= 15 && f.day() >= 16)) return previous_business_day(d);
                return f;
            }
            case BusinessDayConvention::ModifiedPreceding: {
                const Date p = previous_business_day(d);
                return p.month() != d.month() ? next_business_day(d) : p;
            }
            case BusinessDayConvention::Nearest: {
                if (self().is_business_day(d)) return d;
                // On a tie the later day wins, so the later candidate is asked first.
                for (std::int64_t k = 1;; ++k) {
                    if (const Date later = d + k; self().is_business_day(later)) return later;
                    if (const Date earlier = d - k; self().is_business_day(earlier)) return earlier;
                }
            }
        }
        return d;
    }

    Result<Date> advance(const Date& d, std::int32_t n, TimeUnit unit, BusinessDayConvention convention,
                         bool end_of_month) const {
        const Date moved = RV_TRY(d.advance(n, unit));
        if (unit == TimeUnit::Days) {
            if (n == 0) return d;
            const std::int64_t wanted = std::llabs(static_cast<std::int64_t>(n));
            return n > 0 ? business_day_after(d, wanted) : business_day_before(d, wanted);
        }
        if (end_of_month && (unit == TimeUnit::Months || unit == TimeUnit::Years) && is_end_of_month(d))
            return previous_business_day(moved.end_of_month());
        return adjust(moved, convention);
    }

    // The shared operations hold no state of their own.
    friend constexpr bool operator==(const IsCalendar&, const IsCalendar&) { return true; }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }

    Date next_business_day(Date d) const {
        while (!self().is_business_day(d)) d += 1;
        return d;
    }
    Date previous_business_day(Date d) const {
        while (!self().is_business_day(d)) d -= 1;
        return d;
    }
    // Business days in [first, end).
    std::int64_t count_between(const Date& first, const Date& end) const {
        if (!(first < end)) return 0;
        const Date last = end - 1;
        std::int64_t count = 0;
        for (std::int32_t year = first.year(); year <= last.year(); ++year) {
            const std::uint32_t from = year == first.year() ? first.day_of_year() : 1;
            const std::uint32_t to = year == last.year() ? last.day_of_year() : year_length(year);
            count += self().open_days(year).count(from, to);
        }
        return count;
    }

    static std::uint32_t year_length(std::int32_t year) { return is_leap_year(year) ? 366 : 365; }

    // The n-th business day after the date, read a year at a time; past the
    // last representable date, the error of stepping beyond it.
    Result<Date> business_day_after(const Date& d, std::int64_t n) const {
        std::int32_t year = d.year();
        std::uint32_t first = d.day_of_year() + 1;
        for (;; ++year, first = 1) {
            const std::uint32_t last = year_length(year);
            if (first <= last) {
                const YearDays open = self().open_days(year);
                const std::uint32_t found = open.count(first, last);
                if (found >= n) return date_of_day(year, open.nth_up(first, last, static_cast<std::uint32_t>(n)));
                n -= found;
            }
            if (year == Date::max_year) return date_of_day(year, last).advance(1, TimeUnit::Days);
        }
    }

    // The n-th business day before the date. The earliest date is the empty
    // date, which no walk may reach.
    Result<Date> business_day_before(const Date& d, std::int64_t n) const {
        std::int32_t year = d.year();
        std::uint32_t last = d.day_of_year() - 1;
        for (;; --year, last = year_length(year)) {
            const std::uint32_t first = year == Date::min_year ? 2 : 1;
            if (first <= last) {
                const YearDays open = self().open_days(year);
                const std::uint32_t found = open.count(first, last);
                if (found >= n) return date_of_day(year, open.nth_down(first, last, static_cast<std::uint32_t>(n)));
                n -= found;
            }
            if (year == Date::min_year) return date_of_day(year, first).advance(-1, TimeUnit::Days);
        }
    }
};

}  // namespace ravelind
