#pragma once
// The calendar date of the library: proleptic Gregorian, one packed 32-bit
// value whose integer order is calendar order.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "time/period.hpp"
#include "time/weekday.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

class Date {
public:
    static constexpr std::int32_t min_year = -262143;
    static constexpr std::int32_t max_year = 262142;

    // The empty date: the earliest representable date, standing for a missing date.
    constexpr Date() : packed_(pack(min_year, 1)) {}
    static constexpr Date empty() { return Date(); }

    // Stops with "Invalid date: {}-{}-{}" when (year, month, day) is not a date.
    static Date from_ymd(std::int32_t year, std::uint32_t month, std::uint32_t day);
    // The date, or nothing when (year, month, day) is not a representable date.
    static std::optional<Date> try_from_ymd(std::int64_t year, std::int64_t month, std::int64_t day);
    // Days since 1970-01-01; nothing outside the representable range.
    static std::optional<Date> try_from_days(std::int64_t days);
    // The n-th weekday of a month (n counts from 1); stops when there is none.
    static Date nth_weekday(std::int32_t n, Weekday weekday, std::uint32_t month, std::int32_t year);

    // Parses with a strftime-style format; failures are DateParsing errors.
    static Result<Date> from_str(std::string_view text, std::string_view format);
    // Formats with a strftime-style format; stops on a format a date cannot render.
    std::string to_str(std::string_view format) const;
    // "%Y-%m-%d".
    std::string to_string() const;

    std::int32_t year() const { return packed_ >> 9; }
    std::uint32_t month() const;
    std::uint32_t day() const;
    Weekday weekday() const;
    std::uint32_t day_of_year() const { return static_cast<std::uint32_t>(packed_ & 0x1FF); }
    std::uint32_t days_in_month() const;
    Date end_of_month() const;
    bool is_empty() const { return *this == empty(); }
    // Days since 1970-01-01.
    std::int64_t days() const;
    std::int32_t packed() const { return packed_; }

    // Moves by n units, reporting failures: an empty date, or a target outside
    // the range (or on the empty date), are InvalidValue errors.
    Result<Date> advance(std::int32_t n, TimeUnit unit) const;
    // Moves by the period; stops on failure.
    Date add_period(const Period& period) const;

    Date operator+(const Period& p) const { return add_period(p); }
    Date operator-(const Period& p) const;
    Date operator+(std::int64_t days) const;
    Date operator-(std::int64_t days) const;
    Date& operator+=(std::int64_t days) { return *this = *this + days; }
    Date& operator-=(std::int64_t days) { return *this = *this - days; }
    // Whole days from `other` to this date.
    std::int64_t operator-(const Date& other) const { return days() - other.days(); }

    friend constexpr bool operator==(const Date&, const Date&) = default;
    friend constexpr auto operator<=>(const Date&, const Date&) = default;

private:
    static constexpr std::int32_t pack(std::int32_t year, std::uint32_t ordinal) {
        return year * 512 + static_cast<std::int32_t>(ordinal);
    }
    explicit constexpr Date(std::int32_t packed, int) : packed_(packed) {}
    std::int32_t packed_;
};

bool is_leap_year(std::int64_t year);
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);

// The stopping operations on a date value, used where the caller guarantees
// a representable result.
namespace date_ext {
std::uint32_t day_of_year(const Date& d);
Date end_of_month(const Date& d);
// Days and weeks move n or 7n days; months and years move n or 12n months,
// clamping the day to the end of the target month. Stops on misuse.
Date advance(const Date& d, std::int32_t n, TimeUnit unit);
}  // namespace date_ext

template <>
struct record::TextTraits<Date> {
    static Result<Date> parse(std::string_view text) { return Date::from_str(text, "%Y-%m-%d"); }
    static std::string text(const Date& d) { return d.to_string(); }
    static constexpr std::string_view expected = "a string";
};

}  // namespace ravelind

template <>
struct std::hash<ravelind::Date> {
    std::size_t operator()(const ravelind::Date& d) const noexcept { return std::hash<std::int32_t>{}(d.packed()); }
};

