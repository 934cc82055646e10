#pragma once
// An instant in UTC to the nanosecond; every input offset is normalised away.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "time/date.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

class DateTime {
public:
    // Midnight of the empty date: a placeholder, as `Date()` is.
    DateTime() = default;

    // InvalidValue "Invalid UTC date or time components" unless the date
    // exists and the time is 00:00:00 to 23:59:59.
    static Result<DateTime> make(std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                                 std::uint32_t minute, std::uint32_t second);
    // InvalidValue "Invalid UTC time components"; the date is taken as given.
    static Result<DateTime> from_date(const Date& date, std::uint32_t hour, std::uint32_t minute,
                                      std::uint32_t second);
    // RFC 3339 with any offset ("Z" or +hh:mm); DateParsing errors.
    static Result<DateTime> from_str(std::string_view text);
    // A strftime-style format that must yield an offset; DateParsing errors.
    static Result<DateTime> from_str(std::string_view text, std::string_view format);

    // Formats in UTC; offsets print as zero and %Z as UTC. Stops on a format
    // that cannot be rendered.
    std::string to_str(std::string_view format) const;
    // RFC 3339 in UTC: fraction only when not zero (3, 6 or 9 digits), offset +00:00.
    std::string to_string() const;

    std::int32_t year() const { return date_.year(); }
    std::uint32_t month() const { return date_.month(); }
    std::uint32_t day() const { return date_.day(); }
    std::uint32_t hour() const { return seconds_of_day_ / 3600; }
    std::uint32_t minute() const { return (seconds_of_day_ / 60) % 60; }
    std::uint32_t second() const { return seconds_of_day_ % 60; }
    // From 1,000,000,000 on during a leap second.
    std::uint32_t nanosecond() const { return nanosecond_; }
    const Date& date() const { return date_; }
    std::uint32_t seconds_of_day() const { return seconds_of_day_; }

    friend bool operator==(const DateTime&, const DateTime&) = default;
    friend auto operator<=>(const DateTime&, const DateTime&) = default;

private:
    DateTime(const Date& date, std::uint32_t seconds_of_day, std::uint32_t nanosecond)
        : date_(date), seconds_of_day_(seconds_of_day), nanosecond_(nanosecond) {}
    // The UTC instant of a local date and time seen at an offset east of UTC.
    static Result<DateTime> from_local(const Date& date, std::uint32_t seconds_of_day, std::uint32_t nanosecond,
                                       std::int64_t offset_seconds);

    Date date_;
    std::uint32_t seconds_of_day_ = 0;
    std::uint32_t nanosecond_ = 0;
};

template <>
struct record::TextTraits<DateTime> {
    static Result<DateTime> parse(std::string_view text) { return DateTime::from_str(text); }
    static std::string text(const DateTime& t) { return t.to_string(); }
    static constexpr std::string_view expected = "a string";
};

}  // namespace ravelind

template <>
struct fmt::formatter<ravelind::DateTime> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const ravelind::DateTime& t, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(t.to_string(), ctx);
    }
};
