/*
 * Turns rule rows into holidays along two paths. For one date, names_holiday asks
 * HolidayRule::names of the rows until one matches; for a whole year, mark_holidays has
 * HolidayRule::mark add the named days to a set, which open_weekdays takes off the weekdays. Each
 * path has its own switch over the rule kinds, so a change to a kind must be made in both, or the
 * two answers drift apart. The observance, equinox and Easter arithmetic is shared.
 */
#include "time/calendars/holiday.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "time/calendars/holiday_rule.hpp"
#include "utils/integer.hpp"

namespace ravelind {

namespace {

// Counts for a common year; easter_monday adds the leap day itself.
constexpr std::array<std::uint32_t, 12> days_before_month{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Days from the row's date H to the date it is observed on, when H is a
// Saturday or a Sunday.
std::int64_t observance_shift(Observance o, Weekday w) {
    const bool saturday = w == Weekday::Saturday;
    const bool sunday = w == Weekday::Sunday;
    switch (o) {
        case Observance::NoShift: return 0;
        case Observance::NextMonday: return saturday ? 2 : sunday ? 1 : 0;
        case Observance::SundayToMonday: return sunday ? 1 : 0;
        case Observance::TwoDaysLater: return saturday || sunday ? 2 : 0;
    }
    return 0;
}

Date row_date(std::int32_t year, std::int32_t month, std::int32_t day) {
    // Rows hold signed numbers, so values below 1 are stopped before the casts could wrap a
    // negative into a huge unsigned one.
    if (month < 1 || day < 1) stop("Invalid date: {}-{}-{}", year, month, day);
    return Date::from_ymd(year, static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day));
}

bool row_contains(const Holiday& h, const detail::DateFacts& f) {
    switch (h.kind) {
        case HolidayKind::FixedDate: {
            const Date fixed = row_date(f.year, h.month_or_offset, h.day);
            if (fixed == f.date) return true;
            const std::int64_t shift = observance_shift(static_cast<Observance>(h.parameter), fixed.weekday());
            // The weekend date itself was accepted above, so an observed holiday names both days.
            return shift != 0 && f.date - fixed == shift;
        }
        case HolidayKind::WeekdayOnOrAfter: {
            const Date start = row_date(f.year, h.month_or_offset, h.day);
            // Days forward to the sought weekday, 0 to 6; adding 7 keeps the remainder from going
            // negative. For Monday on or after 18 May 2024, a Saturday, delta is 2, giving 20 May.
            const std::int64_t delta = (h.parameter - static_cast<int>(start.weekday()) + 7) % 7;
            return f.date - start == delta;
        }
        case HolidayKind::EasterOffset:
            return static_cast<std::int64_t>(f.date.day_of_year()) ==
                   static_cast<std::int64_t>(easter_monday(f.year)) - 1 + h.month_or_offset;
    }
    return false;
}

// Japan's equinox approximation: floor(C + 0.242194 (Y - 1980) - (L(Y) - 480))
// with L(Y) the count of leap rules up to Y.
std::uint32_t equinox_day(std::int32_t year, std::int32_t constant_e4) {
    const double constant = constant_e4 / 10000.0;
    const std::int64_t leaps = floor_div(year, 4) - floor_div(year, 100) + floor_div(year, 400);
    // The leap term is zero in 1980. With 208431 and 2024, leaps is 491, so 20.8431 + 10.6565 - 11
    // = 20.4996 gives day 20.
    const double day = std::floor(constant + 0.242194 * static_cast<double>(year - 1980) - static_cast<double>(leaps - 480));
    // Zero matches no day of a month, and the test avoids converting a negative double to
    // unsigned, which is undefined.
    return day < 1 ? 0 : static_cast<std::uint32_t>(day);
}

}  // namespace

std::uint32_t easter_monday(std::int32_t year) {
    // Anonymous Gregorian computus (Meeus/Jones/Butcher); floor division and
    // non-negative remainders keep it valid for years before 1 and after 9999.
    const std::int64_t y = year;
    const std::int64_t a = floor_mod(y, 19);
    const std::int64_t b = floor_div(y, 100);
    const std::int64_t c = floor_mod(y, 100);
    const std::int64_t d = floor_div(b, 4);
    const std::int64_t e = floor_mod(b, 4);
    const std::int64_t f = floor_div(b + 8, 25);
    const std::int64_t g = floor_div(b - f + 1, 3);
    const std::int64_t h = floor_mod(19 * a + b - d - g + 15, 30);
    const std::int64_t i = floor_div(c, 4);
    const std::int64_t k = floor_mod(c, 4);
    const std::int64_t l = floor_mod(32 + 2 * e + 2 * i - h - k, 7);
    const std::int64_t m = floor_div(a + 11 * h + 22 * l, 451);
    const std::int64_t n = h + l - 7 * m + 114;
    // n packs month and day in steps of 31: for 2024 it is 123, so month 3 and day 30 + 1 = 31.
    const auto month = static_cast<std::uint32_t>(floor_div(n, 31));
    const auto day = static_cast<std::uint32_t>(floor_mod(n, 31) + 1);
    const std::uint32_t leap = is_leap_year(y) ? 1 : 0;
    // Easter falls after February, so a leap year always adds its day: 2024 gives 59 + 1 + 31 + 1
    // = 92, which is 1 April.
    return days_before_month[month - 1] + leap + day + 1;  // Easter Sunday plus one
}

bool Holiday::contains(const Date& date) const { return row_contains(*this, detail::DateFacts(date)); }

namespace detail {

// The year is widened before it is multiplied, so that the key of a very large year does not
// overflow 32 bits.
DateFacts::DateFacts(const Date& d)
    : date(d),
      year(d.year()),
      month(d.month()),
      day(d.day()),
      weekday(d.weekday()),
      key(static_cast<std::int64_t>(d.year()) * 10000 + d.month() * 100 + d.day()) {}

bool is_listed(std::span<const std::int32_t> dates, std::int64_t key) {
    return std::binary_search(dates.begin(), dates.end(), key);
}

bool HolidayRule::names(const DateFacts& f, unsigned market) const {
    // Both year limits are inclusive. Calendars without markets use market 0, which the default
    // mask admits.
    if (f.year < from_year || f.year > until_year || ((markets >> market) & 1u) == 0) return false;
    switch (kind) {
        case RuleKind::Row: return row_contains(row, f);
        case RuleKind::Window:
            return f.month == month && f.day >= first && f.day <= last && (weekdays & weekday_bit(f.weekday)) != 0;
        case RuleKind::Equinox: return f.month == month && f.day == equinox_day(f.year, constant_e4);
        case RuleKind::Listed: return is_listed(dates, f.key);
    }
    return false;
}

bool names_holiday(std::span<const HolidayRule> rules, const DateFacts& facts, unsigned market) {
    return std::ranges::any_of(rules, [&](const HolidayRule& r) { return r.names(facts, market); });
}

void HolidayRule::mark(const YearFacts& y, unsigned market, YearDays& days) const {
    if (y.year < from_year || y.year > until_year || ((markets >> market) & 1u) == 0) return;
    const auto mark_day = [&](std::int64_t day) {
        // A shift or offset leading out of the year is dropped, as in names, which places the row
        // in the date's own year: 31 December on a Sunday does not close 1 January.
        if (day >= 1 && day <= y.length) days.add(static_cast<std::uint32_t>(day));
    };
    switch (kind) {
        case RuleKind::Row:
            switch (row.kind) {
                case HolidayKind::FixedDate: {
                    const Date fixed = row_date(y.year, row.month_or_offset, row.day);
                    mark_day(fixed.day_of_year());
                    const std::int64_t shift = observance_shift(static_cast<Observance>(row.parameter), fixed.weekday());
                    if (shift != 0) mark_day(fixed.day_of_year() + shift);
                    return;
                }
                case HolidayKind::WeekdayOnOrAfter: {
                    const Date start = row_date(y.year, row.month_or_offset, row.day);
                    mark_day(start.day_of_year() + (row.parameter - static_cast<int>(start.weekday()) + 7) % 7);
                    return;
                }
                case HolidayKind::EasterOffset:
                    mark_day(static_cast<std::int64_t>(easter_monday(y.year)) - 1 + row.month_or_offset);
                    return;
            }
            return;
        case RuleKind::Window:
            // In names such a month simply matches no date, so nothing is marked.
            if (month < 1 || month > 12) return;
            // Clamped to the real days of the month, so a window reaching past its end adds
            // nothing from the next month.
            for (std::uint32_t day = std::max(first, 1u); day <= std::min(last, y.month_length(month)); ++day) {
                const std::uint32_t ordinal = y.day_of_year(month, day);
                if ((weekdays & weekday_bit(y.weekday(ordinal))) != 0) days.add(ordinal);
            }
            return;
        case RuleKind::Equinox: {
            if (month < 1 || month > 12) return;
            const std::uint32_t day = equinox_day(y.year, constant_e4);
            if (day >= 1 && day <= y.month_length(month)) days.add(y.day_of_year(month, day));
            return;
        }
        case RuleKind::Listed: {
            const std::int64_t base = static_cast<std::int64_t>(y.year) * 10000;
            // The keys of one year are contiguous in the sorted list: for 2024, from 20240000 to
            // below 20250000.
            const auto from = std::lower_bound(dates.begin(), dates.end(), base);
            for (auto it = from; it != dates.end() && *it < base + 10000; ++it) {
                const std::int64_t rest = *it - base;
                const auto m = static_cast<std::uint32_t>(rest / 100);
                const auto d = static_cast<std::uint32_t>(rest % 100);
                // A key that is no real date, which names could never match, is skipped.
                if (m >= 1 && m <= 12 && d >= 1 && d <= y.month_length(m)) days.add(y.day_of_year(m, d));
            }
            return;
        }
    }
}

// Adds to what the set already holds, so several tables can be gathered into one.
void mark_holidays(std::span<const HolidayRule> rules, const YearFacts& year, unsigned market, YearDays& days) {
    for (const HolidayRule& r : rules) r.mark(year, market, days);
}

YearDays open_weekdays(std::span<const HolidayRule> rules, const YearFacts& year, unsigned market) {
    YearDays closed;
    mark_holidays(rules, year, market, closed);
    YearDays open = year.weekdays();
    open -= closed;
    return open;
}

}  // namespace detail

}  // namespace ravelind
