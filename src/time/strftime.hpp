#pragma once
// Our own strftime-style formatter and parser. A caller's format text is
// never handed to the C library: every specifier is interpreted here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind::strftime {

struct TimeOfDay {
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t nanosecond = 0;
};

// What a format may print: a date, optionally a time of day, an offset from
// UTC in seconds, the Unix timestamp (for %s) and a zone name (for %Z; the
// offset is printed there when no name is given).
struct Fields {
    Date date;
    std::optional<TimeOfDay> time;
    std::optional<std::int32_t> offset_seconds;
    std::optional<std::int64_t> timestamp;
    std::optional<std::string_view> zone_name = std::nullopt;
};

// The formatted text, or nothing when the format is not valid or asks for
// fields that are not given (a time of a date, say).
std::optional<std::string> format(const Fields& fields, std::string_view format);

// The fields read from a text; each is set at most once (a second, different
// value makes the input impossible).
struct Parsed {
    std::optional<std::int64_t> year, year_div_100, year_mod_100;
    std::optional<std::int64_t> isoyear, isoyear_div_100, isoyear_mod_100;
    std::optional<std::int64_t> month, day, ordinal;
    std::optional<std::int64_t> week_from_sun, week_from_mon, isoweek;
    std::optional<std::int64_t> weekday;  // 0 = Sunday ... 6 = Saturday
    std::optional<std::int64_t> hour_div_12, hour_mod_12;
    std::optional<std::int64_t> minute, second, nanosecond;
    std::optional<std::int64_t> timestamp;
    std::optional<std::int64_t> offset;  // seconds east of UTC
};

// Reads the text under the format; failures are DateParsing errors.
Result<Parsed> parse(std::string_view text, std::string_view format);

// The date the parsed fields describe: NotEnough when they do not determine
// one, Impossible when they contradict each other, OutOfRange when a field
// or the date is out of range.
Result<Date> resolve_date(const Parsed& parsed);
// The time of day of the parsed fields (hour and minute required).
Result<TimeOfDay> resolve_time(const Parsed& parsed);

// ISO 8601 week-based year and week number of a date.
struct IsoWeek {
    std::int64_t year;
    std::uint32_t week;
};
IsoWeek iso_week(const Date& d);

}  // namespace ravelind::strftime
