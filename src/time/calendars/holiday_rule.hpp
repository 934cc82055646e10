#pragma once
// The one rule engine of the market calendars: each market is a constant
// table of rule rows, and a date is a holiday when any row valid for its
// year and market names it.

#include <cstdint>
#include <limits>
#include <span>

#include "time/calendars/holiday.hpp"
#include "time/calendars/year_days.hpp"
#include "time/date.hpp"

namespace ravelind::detail {

// A date taken apart once, so that a table is read without recomputing them.
struct DateFacts {
    explicit DateFacts(const Date& d);
    Date date;
    std::int32_t year;
    std::uint32_t month;
    std::uint32_t day;
    Weekday weekday;
    // year * 10000 + month * 100 + day, the key of the dated lists.
    std::int64_t key;
};

constexpr std::uint8_t weekday_bit(Weekday w) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(w)); }
constexpr std::uint8_t any_weekday = 0xFE;

enum class RuleKind : std::uint8_t {
    Row,      // a Holiday row
    Window,   // a day of the month from `first` to `last` falling on one of `weekdays`
    Equinox,  // the equinox day of the month by the Japanese approximation
    Listed,   // a date of a sorted list of year*10000+month*100+day keys
};

struct HolidayRule {
    RuleKind kind = RuleKind::Row;
    Holiday row{};
    std::uint32_t month = 0;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint8_t weekdays = any_weekday;
    // Equinox: the constant of the approximation in units of 1e-4 (208431 is 20.8431).
    std::int32_t constant_e4 = 0;
    std::span<const std::int32_t> dates{};
    std::int32_t from_year = std::numeric_limits<std::int32_t>::min();
    std::int32_t until_year = std::numeric_limits<std::int32_t>::max();
    // Bit i set: the rule holds for the market of value i.
    std::uint8_t markets = 0xFF;

    constexpr HolidayRule from(std::int32_t year) const {
        HolidayRule r = *this;
        r.from_year = year;
        return r;
    }
    constexpr HolidayRule until(std::int32_t year) const {
        HolidayRule r = *this;
        r.until_year = year;
        return r;
    }
    constexpr HolidayRule years(std::int32_t first_year, std::int32_t last_year) const {
        return from(first_year).until(last_year);
    }
    template <class Market>
    constexpr HolidayRule only(Market market) const {
        return only_in(static_cast<std::uint8_t>(1u << static_cast<unsigned>(market)));
    }
    // The markets whose bits are set.
    constexpr HolidayRule only_in(std::uint8_t market_bits) const {
        HolidayRule r = *this;
        r.markets = market_bits;
        return r;
    }

    bool names(const DateFacts& facts, unsigned market) const;
    // Adds every day of the year the rule names for the market: exactly the
    // days `names` is true for, with the same stops.
    void mark(const YearFacts& year, unsigned market, YearDays& days) const;
};

// The bits of a set of markets, for `only_in`.
template <class... Market>
constexpr std::uint8_t market_bits(Market... markets) {
    return static_cast<std::uint8_t>(((1u << static_cast<unsigned>(markets)) | ...));
}

// Row builders, so that each table reads as one rule per line.
constexpr HolidayRule row(Holiday h) { return {.kind = RuleKind::Row, .row = h}; }
constexpr HolidayRule fixed(std::int32_t month, std::int32_t day, Observance o = Observance::NoShift) {
    return row(Holiday::fixed(month, day, o));
}
constexpr HolidayRule on_or_after(Weekday w, std::int32_t month, std::int32_t day) {
    return row(Holiday::on_or_after(w, month, day));
}
constexpr HolidayRule easter(std::int32_t offset) { return row(Holiday::easter(offset)); }
// Days `first` to `last` of the month that fall on one of the weekdays.
constexpr HolidayRule window(std::uint32_t month, std::uint32_t first, std::uint32_t last, std::uint8_t weekdays) {
    return {.kind = RuleKind::Window, .month = month, .first = first, .last = last, .weekdays = weekdays};
}
// The day of the month, whatever its weekday.
constexpr HolidayRule every(std::uint32_t month, std::uint32_t day) { return window(month, day, day, any_weekday); }
// The day of the month in the years it falls on the given weekday.
constexpr HolidayRule when(std::uint32_t month, std::uint32_t day, Weekday w) {
    return window(month, day, day, weekday_bit(w));
}
// One dated closing.
constexpr HolidayRule once(std::int32_t year, std::uint32_t month, std::uint32_t day) {
    return every(month, day).years(year, year);
}
constexpr HolidayRule equinox(std::uint32_t month, std::int32_t constant_e4) {
    return {.kind = RuleKind::Equinox, .month = month, .constant_e4 = constant_e4};
}
constexpr HolidayRule listed(std::span<const std::int32_t> dates) { return {.kind = RuleKind::Listed, .dates = dates}; }

// Whether any rule of the table valid for the market names the date.
bool names_holiday(std::span<const HolidayRule> rules, const DateFacts& facts, unsigned market = 0);

// Adds every day of the year that a rule of the table valid for the market names.
void mark_holidays(std::span<const HolidayRule> rules, const YearFacts& year, unsigned market, YearDays& days);
// The weekdays of the year that no rule of the table names: the year of a
// calendar that is closed on weekends and on the table's holidays.
YearDays open_weekdays(std::span<const HolidayRule> rules, const YearFacts& year, unsigned market = 0);

// Binary search of a sorted list of date keys.
bool is_listed(std::span<const std::int32_t> dates, std::int64_t key);

constexpr bool is_weekend_day(Weekday w) { return w == Weekday::Saturday || w == Weekday::Sunday; }

}  // namespace ravelind::detail
