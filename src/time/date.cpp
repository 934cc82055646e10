/*
 * Converts between calendar dates, day counts from 1970 and the packed year and day of the year
 * that a Date holds, and builds date arithmetic on those conversions. Day and week moves go
 * through the day count, while month and year moves go through move_months, which clamps the day.
 * Construction funnels into try_from_ymd, where the ranges are checked. Date::advance reports a
 * failed move as an error value; the operators and date_ext::advance stop instead.
 */
#include "time/date.hpp"

#include <array>

#include "time/strftime.hpp"
#include "utils/integer.hpp"

namespace ravelind {

namespace {

// Civil-from-days and days-from-civil in 64 bits (proleptic Gregorian, day 0
// is 1970-01-01); era arithmetic keeps them exact over the whole range.
constexpr std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March here, so January and February belong to the year before and a
    // leap day comes last.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Taking 399 off a negative year turns truncating
    // division into floor division: year -1 falls in era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Month lengths from March on follow a linear formula: March gives 0 days before it, April
    // (153 + 2) / 5 = 31, May (306 + 2) / 5 = 61.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 1 March of year 0 to 1970-01-01.
    return era * 146097 + doe - 719468;
}

// 1 January of the years most dates fall in, looked up rather than worked out.
constexpr std::int32_t first_tabled_year = 1800;
constexpr std::size_t tabled_years = 600;
constexpr auto year_starts = [] {
    std::array<std::int32_t, tabled_years> out{};
    for (std::size_t i = 0; i < tabled_years; ++i)
        out[i] = static_cast<std::int32_t>(days_from_civil(first_tabled_year + static_cast<std::int64_t>(i), 1, 1));
    return out;
}();

struct Civil {
    std::int64_t year;
    std::uint32_t month;
    std::uint32_t day;
};

// The inverse of days_from_civil, using the same March-based years and eras.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing by 365. On the last day of an era, 146096, this
    // gives 145999 / 365 = 399; the plain division would give 400, one year too many.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
    // January and February go back to the calendar year that follows their March-based one.
    return {era * 400 + yoe + (m <= 2), m, d};
}

// Days before each month in a common year. The thirteenth entry ends the month search in civil()
// for December.
constexpr std::array<std::uint32_t, 13> cumulative_days{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

const std::int64_t first_day = days_from_civil(Date::min_year, 1, 1);
const std::int64_t last_day = days_from_civil(Date::max_year, 12, 31);

// Month and day straight from the packed day of the year.
Civil civil(const Date& d) {
    const std::int64_t year = d.year();
    std::uint32_t ordinal = d.day_of_year();
    if (ordinal <= 31) return {year, 1, ordinal};
    const std::uint32_t leap = is_leap_year(year) ? 1 : 0;
    // Day 60 is 29 February in a leap year but 1 March in a common one. After this line the leap
    // day is removed, so one table serves both kinds of year.
    if (ordinal <= 59 + leap) return {year, 2, ordinal - 31};
    ordinal -= leap;
    std::uint32_t month = 3;
    while (ordinal > cumulative_days[month]) ++month;
    return {year, month, ordinal - cumulative_days[month - 1]};
}

// Month moves keep the day of the month, clamped to the target month's end.
std::optional<Date> move_months(const Date& d, std::int64_t months) {
    const Civil c = civil(d);
    // Months are counted as one running number. From 31 January 2023, one month on gives 24277,
    // which is year 2023 and month 2, and the day is clamped to 28. Floor division keeps the month
    // in 1 to 12 for negative years too.
    const std::int64_t index = c.year * 12 + (c.month - 1) + months;
    const std::int64_t year = floor_div(index, 12);
    const auto month = static_cast<std::uint32_t>(index - year * 12 + 1);
    // Checked in 64 bits, before anything is narrowed to the year type of a Date.
    if (year < Date::min_year || year > Date::max_year) return std::nullopt;
    const std::uint32_t day = std::min(c.day, days_in_month(year, month));
    return Date::try_from_ymd(year, month, day);
}

Unexpected out_of_range() {
    return Unexpected(RVError::invalid_value("Date advancement is outside the supported date range"));
}

}  // namespace

bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must be 1 to 12, as it indexes the table unchecked; try_from_ymd tests it before
// calling.
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
    static constexpr std::array<std::uint32_t, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year)) return 29;
    return lengths[month - 1];
}

std::optional<Date> Date::try_from_ymd(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (year < min_year || year > max_year || month < 1 || month > 12 || day < 1) return std::nullopt;
    const auto m = static_cast<std::uint32_t>(month);
    if (day > ravelind::days_in_month(year, m)) return std::nullopt;
    // The table is for common years, so dates after February gain a day in leap years: 1 March is
    // 59 + 1 + 1 = 61.
    std::uint32_t ordinal = cumulative_days[m - 1] + static_cast<std::uint32_t>(day);
    if (m > 2 && is_leap_year(year)) ++ordinal;
    return Date(pack(static_cast<std::int32_t>(year), ordinal), 0);
}

Date Date::from_ymd(std::int32_t year, std::uint32_t month, std::uint32_t day) {
    auto d = try_from_ymd(year, month, day);
    if (!d) stop("Invalid date: {}-{}-{}", year, month, day);
    return *d;
}

std::optional<Date> Date::try_from_days(std::int64_t days) {
    // Rejecting the count first also keeps civil_from_days from overflowing when it adds its
    // offset to an extreme value.
    if (days < first_day || days > last_day) return std::nullopt;
    const Civil c = civil_from_days(days);
    return try_from_ymd(c.year, c.month, c.day);
}

std::int64_t Date::days() const {
    // A year before 1800 gives a negative difference that wraps to a huge unsigned value, so the
    // one comparison below rejects years on both sides of the table, which covers 1800 to 2399.
    const auto tabled = static_cast<std::size_t>(static_cast<std::int64_t>(year()) - first_tabled_year);
    if (tabled < tabled_years) return std::int64_t{year_starts[tabled]} + day_of_year() - 1;
    return days_from_civil(year(), 1, 1) + day_of_year() - 1;
}

std::uint32_t Date::month() const { return civil(*this).month; }

std::uint32_t Date::day() const { return civil(*this).day; }

// Adding 7 keeps the remainder from being negative before 1970: day -1 gives (-1 + 7 + 4) % 7 = 3,
// a Wednesday.
Weekday Date::weekday() const {
    // 1970-01-01 was a Thursday (code 5).
    const std::int64_t w = ((days() % 7) + 7 + 4) % 7;  // 0 = Sunday
    return static_cast<Weekday>(w + 1);
}

std::uint32_t Date::days_in_month() const { return ravelind::days_in_month(year(), month()); }

Date Date::end_of_month() const {
    const Civil c = civil(*this);
    return *try_from_ymd(c.year, c.month, ravelind::days_in_month(c.year, c.month));
}

Date Date::nth_weekday(std::int32_t n, Weekday weekday, std::uint32_t month, std::int32_t year) {
    const auto first_of_month = try_from_ymd(year, month, 1);
    if (!first_of_month) stop("Invalid date: {}-{}-{}", year, month, 1);
    const std::int64_t first = static_cast<std::int64_t>(first_of_month->weekday());
    const std::int64_t w = static_cast<std::int64_t>(weekday);
    // If the weekday falls before that of the 1st, its first occurrence is in the following week.
    // For a month starting on Wednesday (4), the third Friday (6) is 1 + 6 + 14 - 4 = 17, and the
    // first Monday (2) is 1 + 2 + 7 - 4 = 6.
    const std::int64_t skip = w >= first ? n - 1 : n;
    const std::int64_t day = 1 + w + 7 * skip - first;
    if (day < 0) stop("valid day for nth weekday");
    const auto d = try_from_ymd(year, month, day);
    // Also catches an occurrence the month does not have, such as a fifth one that would land on
    // day 32.
    if (!d) stop("valid date for nth weekday");
    return *d;
}

Result<Date> Date::advance(std::int32_t n, TimeUnit unit) const {
    if (is_empty()) return Unexpected(RVError::invalid_value("Cannot advance an empty date; supply a valid anchor date"));
    // The magnitude is unsigned so that the most negative count is exact, and
    // 7m and 12m are formed in 64 bits so they cannot wrap.
    const std::uint32_t m = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
    const std::int64_t sign = n < 0 ? -1 : 1;
    std::optional<Date> target;
    switch (unit) {
        case TimeUnit::Days: target = try_from_days(days() + sign * static_cast<std::int64_t>(m)); break;
        case TimeUnit::Weeks: target = try_from_days(days() + sign * 7 * static_cast<std::int64_t>(m)); break;
        case TimeUnit::Months: target = move_months(*this, sign * static_cast<std::int64_t>(m)); break;
        case TimeUnit::Years:
            // 357913941 is the largest count whose twelvefold still fits in 32 unsigned bits.
            if (m > 357913941u) return out_of_range();
            target = move_months(*this, sign * 12 * static_cast<std::int64_t>(m));
            break;
    }
    // An empty date is refused as a result too, so a successful advance does not hand one back.
    if (!target || target->is_empty()) return out_of_range();
    return *target;
}

Date Date::add_period(const Period& period) const { return date_ext::advance(*this, period.length, period.units); }

Date Date::operator-(const Period& p) const {
    // The most negative length has no positive counterpart in 32 bits, so negating it would
    // overflow.
    if (p.length == std::numeric_limits<std::int32_t>::min()) stop("valid period length");
    return date_ext::advance(*this, -p.length, p.units);
}

Date Date::operator+(std::int64_t count) const {
    // A count beyond any representable span cannot be a day count.
    constexpr std::int64_t max_span = 200'000'000;
    // Bounding the count first keeps the 64-bit sum below from overflowing.
    if (count > max_span || count < -max_span) stop("valid day count");
    auto d = try_from_days(days() + count);
    if (!d) stop("Date out of range");
    return *d;
}

Date Date::operator-(std::int64_t count) const {
    if (count == std::numeric_limits<std::int64_t>::min()) stop("valid day count");
    return *this + (-count);
}

Result<Date> Date::from_str(std::string_view text, std::string_view format) {
    const auto parsed = RV_TRY(strftime::parse(text, format));
    return strftime::resolve_date(parsed);
}

std::string Date::to_str(std::string_view format) const {
    auto text = strftime::format(strftime::Fields{*this, std::nullopt, std::nullopt, std::nullopt}, format);
    if (!text) stop("Invalid format string for a date: {}", format);
    return *text;
}

std::string Date::to_string() const {
    const std::int32_t y = year();
    const Civil c = civil(*this);
    // Four-digit years are formatted directly; other years take the slower route through the
    // general formatter.
    if (y >= 0 && y <= 9999) return fmt::format("{:04}-{:02}-{:02}", y, c.month, c.day);
    return to_str("%Y-%m-%d");
}

namespace date_ext {

std::uint32_t day_of_year(const Date& d) { return d.day_of_year(); }

Date end_of_month(const Date& d) { return d.end_of_month(); }

// Stops on failure where Date::advance returns an error, and holds week and year counts to tighter
// limits.
Date advance(const Date& d, std::int32_t n, TimeUnit unit) {
    switch (unit) {
        case TimeUnit::Days:
            return d + static_cast<std::int64_t>(n);
        case TimeUnit::Weeks: {
            const std::int64_t days = 7 * static_cast<std::int64_t>(n);
            // The limit applies to the count in days, so 7n must fit in 32 bits, not just n.
            if (!std::in_range<std::int32_t>(days)) stop("valid week count");
            return d + days;
        }
        case TimeUnit::Months: {
            if (n == std::numeric_limits<std::int32_t>::min()) stop("valid month count");
            auto t = move_months(d, n);
            if (!t) stop("Date out of range");
            return *t;
        }
        case TimeUnit::Years: {
            const std::int64_t months = 12 * static_cast<std::int64_t>(n);
            // Likewise tested after conversion: 12n months must fit in 32 bits.
            if (!std::in_range<std::int32_t>(months)) stop("valid year count");
            auto t = move_months(d, months);
            if (!t) stop("Date out of range");
            return *t;
        }
    }
    // Reached only for a unit value that matches none of the cases, since each of them returns or
    // stops.
    stop("Date out of range");
}

}  // namespace date_ext

}  // namespace ravelind
