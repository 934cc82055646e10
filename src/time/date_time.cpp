/*
 * Builds UTC instants from components, RFC 3339 text or a strftime-style format, and prints them
 * back. Each route ends in a UTC date, a second of the day and nanoseconds. Text with a local date
 * and time goes through from_local, which removes the offset, while a parsed timestamp is split
 * directly because it already counts in UTC. A leap second is stored as the second before it with
 * nanoseconds from 1e9 on, an encoding the RFC 3339 reader and to_string must share. Bad input
 * comes back as an error, but a format that cannot be rendered stops.
 */
#include "time/date_time.hpp"

#include "time/strftime.hpp"

namespace ravelind {

namespace {

constexpr std::int64_t seconds_per_day = 86400;
constexpr std::uint32_t nanos_per_second = 1000000000;

Unexpected parse_failure(DateParseFailure failure) { return Unexpected(RVError::date_parsing(failure)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over an RFC 3339 text; each read fails as the date facility does.
class Rfc3339Reader {
public:
    explicit Rfc3339Reader(std::string_view text) : rest_(text) {}

    // Reads exactly `count` digits: for a two-digit month, "7-" fails as Invalid at the dash and
    // "7" at the end of the text as TooShort. Digits read before a failure stay consumed, so a
    // reader is of no further use after an error.
    Result<std::int64_t> digits(std::size_t count) {
        std::int64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (rest_.empty()) return parse_failure(DateParseFailure::TooShort);
            if (!is_digit(rest_.front())) return parse_failure(DateParseFailure::Invalid);
            value = value * 10 + (rest_.front() - '0');
            rest_.remove_prefix(1);
        }
        return value;
    }

    // Consumes one character out of a set, not a string to be matched whole: "Tt " takes a single
    // separator of any of the three kinds.
    Result<void> expect(std::string_view accepted) {
        if (rest_.empty()) return parse_failure(DateParseFailure::TooShort);
        if (accepted.find(rest_.front()) == std::string_view::npos) return parse_failure(DateParseFailure::Invalid);
        rest_.remove_prefix(1);
        return {};
    }

    // Digits after the decimal point; digits beyond the ninth are read and dropped.
    Result<std::uint32_t> fraction() {
        // A missing fraction is valid and counts as zero, so the caller need not look for the
        // point first.
        if (rest_.empty() || rest_.front() != '.') return 0u;
        rest_.remove_prefix(1);
        std::size_t n = 0;
        std::uint32_t nanos = 0;
        while (n < rest_.size() && is_digit(rest_[n])) {
            if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(rest_[n] - '0');
            ++n;
        }
        if (n == 0) return rest_.empty() ? parse_failure(DateParseFailure::TooShort)
                                         : parse_failure(DateParseFailure::Invalid);
        // Scales a short fraction to nanoseconds: ".5" reads as 5 with n = 1, and eight
        // multiplications make it 500000000. From nine digits on the loop does nothing, so a
        // longer fraction is cut, not rounded.
        for (std::size_t k = n; k < 9; ++k) nanos *= 10;
        rest_.remove_prefix(n);
        return nanos;
    }

    // "Z", "z" or a numeric offset +hh:mm / -hh:mm, in seconds east of UTC.
    Result<std::int64_t> offset() {
        if (rest_.empty()) return parse_failure(DateParseFailure::TooShort);
        if (rest_.front() == 'Z' || rest_.front() == 'z') {
            rest_.remove_prefix(1);
            return std::int64_t{0};
        }
        if (rest_.front() != '+' && rest_.front() != '-') return parse_failure(DateParseFailure::Invalid);
        const bool negative = rest_.front() == '-';
        rest_.remove_prefix(1);
        const auto hours = RV_TRY(digits(2));
        RV_CHECK(expect(":"));
        const auto minutes = RV_TRY(digits(2));
        if (hours > 23 || minutes > 59) return parse_failure(DateParseFailure::OutOfRange);
        // "-05:30" gives 5 * 3600 + 30 * 60 = 19800 and returns -19800; from_local subtracts it,
        // which moves the UTC time later.
        const std::int64_t total = hours * 3600 + minutes * 60;
        return negative ? -total : total;
    }

    bool at_end() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

}  // namespace

Result<DateTime> DateTime::make(std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                                std::uint32_t minute, std::uint32_t second) {
    const auto date = Date::try_from_ymd(year, month, day);
    // Second 60 is refused here, unlike in the RFC 3339 reader, so the nanoseconds can start at
    // zero.
    if (!date || hour > 23 || minute > 59 || second > 59)
        return Unexpected(RVError::invalid_value("Invalid UTC date or time components"));
    return DateTime(*date, hour * 3600 + minute * 60 + second, 0);
}

Result<DateTime> DateTime::from_date(const Date& date, std::uint32_t hour, std::uint32_t minute,
                                     std::uint32_t second) {
    if (hour > 23 || minute > 59 || second > 59)
        return Unexpected(RVError::invalid_value("Invalid UTC time components"));
    return DateTime(date, hour * 3600 + minute * 60 + second, 0);
}

Result<DateTime> DateTime::from_local(const Date& date, std::uint32_t seconds_of_day, std::uint32_t nanosecond,
                                      std::int64_t offset_seconds) {
    const std::int64_t total = date.days() * seconds_per_day + seconds_of_day - offset_seconds;
    std::int64_t days = total / seconds_per_day;
    std::int64_t seconds = total % seconds_per_day;
    // Division truncates toward zero, so an instant before 1970 can leave a negative remainder;
    // borrowing a day brings it back to 0 to 86399. For 1970-01-01 00:30 at +01:00 the total is
    // -1800, which becomes day -1 and second 84600, that is 1969-12-31 23:30.
    if (seconds < 0) {
        seconds += seconds_per_day;
        days -= 1;
    }
    // Removing the offset can push a date at the edge of the range past it, so the result is
    // checked even though the local date was valid.
    const auto utc_date = Date::try_from_days(days);
    if (!utc_date) return parse_failure(DateParseFailure::OutOfRange);
    return DateTime(*utc_date, static_cast<std::uint32_t>(seconds), nanosecond);
}

Result<DateTime> DateTime::from_str(std::string_view text) {
    Rfc3339Reader in(text);
    const auto year = RV_TRY(in.digits(4));
    RV_CHECK(in.expect("-"));
    const auto month = RV_TRY(in.digits(2));
    RV_CHECK(in.expect("-"));
    const auto day = RV_TRY(in.digits(2));
    RV_CHECK(in.expect("Tt "));
    const auto hour = RV_TRY(in.digits(2));
    RV_CHECK(in.expect(":"));
    const auto minute = RV_TRY(in.digits(2));
    RV_CHECK(in.expect(":"));
    const auto second = RV_TRY(in.digits(2));
    auto nanos = RV_TRY(in.fraction());
    const auto offset = RV_TRY(in.offset());
    if (!in.at_end()) return parse_failure(DateParseFailure::TooLong);
    // These limits come after the whole text is read, so a malformed text is reported as such
    // before an impossible value; only the offset checks its own limits earlier. Hour 24 is
    // refused, and second 60 is accepted in any minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return parse_failure(DateParseFailure::OutOfRange);
    // Day 31 passes the limits above for every month; a date such as 02-30 is caught only here.
    const auto date = Date::try_from_ymd(year, month, day);
    if (!date) return parse_failure(DateParseFailure::OutOfRange);
    std::int64_t seconds_of_day = hour * 3600 + minute * 60 + second;
    // 23:59:60.5 becomes second 86399 with 1500000000 nanoseconds. Without the step back it would
    // be second 86400, which from_local would carry into the next day.
    if (second == 60) {
        // A leap second is the last second of the minute with nanoseconds from 1e9 on.
        seconds_of_day -= 1;
        nanos += nanos_per_second;
    }
    return from_local(*date, static_cast<std::uint32_t>(seconds_of_day), nanos, offset);
}

Result<DateTime> DateTime::from_str(std::string_view text, std::string_view format) {
    const auto parsed = RV_TRY(strftime::parse(text, format));
    // The text is read as an instant seen at an offset: without one it is not an instant.
    if (!parsed.offset) return parse_failure(DateParseFailure::NotEnough);
    // A timestamp fixes the instant by itself: the offset has to be present but is not subtracted.
    if (parsed.timestamp) {
        // Rounds down to the day: for -1 the quotient is 0 and the remainder negative, so the day
        // is -1 and the second -1 + 86400 = 86399. An exact multiple such as -86400 has no
        // remainder and stays at day -1.
        const std::int64_t days = parsed.timestamp.value() / seconds_per_day -
                                  (parsed.timestamp.value() % seconds_per_day < 0 ? 1 : 0);
        const auto date = Date::try_from_days(days);
        if (!date) return parse_failure(DateParseFailure::OutOfRange);
        const auto seconds = static_cast<std::uint32_t>(*parsed.timestamp - days * seconds_per_day);
        return DateTime(*date, seconds, static_cast<std::uint32_t>(parsed.nanosecond.value_or(0)));
    }
    const auto date = RV_TRY(strftime::resolve_date(parsed));
    const auto time = RV_TRY(strftime::resolve_time(parsed));
    return from_local(date, time.hour * 3600 + time.minute * 60 + time.second, time.nanosecond, *parsed.offset);
}

std::string DateTime::to_str(std::string_view format) const {
    strftime::Fields fields;
    fields.date = date_;
    fields.time = strftime::TimeOfDay{hour(), minute(), second(), nanosecond_};
    fields.offset_seconds = 0;
    // Counts whole seconds only, so a leap second has the same timestamp as the second before it.
    fields.timestamp = date_.days() * seconds_per_day + seconds_of_day_;
    fields.zone_name = "UTC";
    auto text = strftime::format(fields, format);
    if (!text) stop("Invalid format string for a date-time: {}", format);
    return *text;
}

std::string DateTime::to_string() const {
    // During a leap second the second reads 60.
    const std::uint32_t shown_second = second() + nanosecond_ / nanos_per_second;
    const std::uint32_t fraction = nanosecond_ % nanos_per_second;
    std::string out = fmt::format("{}T{:02}:{:02}:{:02}", date_, hour(), minute(), shown_second);
    // Picks the shortest of the three widths that loses nothing: 500000000 prints as .500, 250000
    // as .000250 and 1500 as .000001500.
    if (fraction != 0) {
        if (fraction % 1000000 == 0) out += fmt::format(".{:03}", fraction / 1000000);
        else if (fraction % 1000 == 0) out += fmt::format(".{:06}", fraction / 1000);
        else out += fmt::format(".{:09}", fraction);
    }
    return out + "+00:00";
}

}  // namespace ravelind
