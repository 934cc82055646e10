/*
 * Turns two dates into a day count and a year fraction under a chosen convention. The free
 * functions day_count and year_fraction dispatch on the enumerator, either to the helpers for
 * actual days and plain 30/360 or to the convention structs. No state is kept between calls. A new
 * enumerator needs a case in both switches and a row in the variants table, which the name lookup
 * reads.
 */
#include "time/day_counter.hpp"

#include "utils/text.hpp"

namespace ravelind {

namespace {

std::int64_t actual_days(const Date& start, const Date& end) { return end - start; }

double days_in_year(std::int32_t year) { return is_leap_year(year) ? 366.0 : 365.0; }

bool is_last_of_february(const Date& d) { return d.month() == 2 && d.day() == d.days_in_month(); }

// The parameters are signed 64-bit because Date returns unsigned months and days, whose
// differences would wrap. From November 2023 to February 2024, on equal days, the count is 360 +
// 30 * (2 - 11) = 90.
std::int64_t thirty360_count(std::int64_t y1, std::int64_t m1, std::int64_t d1, std::int64_t y2, std::int64_t m2,
                             std::int64_t d2) {
    return 360 * (y2 - y1) + 30 * (m2 - m1) + (d2 - d1);
}

std::int64_t thirty360(const Date& start, const Date& end) {
    std::int64_t d1 = start.day();
    std::int64_t d2 = end.day();
    if (d1 == 31) d1 = 30;
    // The end day depends on the start day as already adjusted: January 31 to March 31 counts 60,
    // but January 15 to March 31 keeps the 31 and counts 76.
    if (d2 == 31 && d1 == 30) d2 = 30;
    return thirty360_count(start.year(), start.month(), d1, end.year(), end.month(), d2);
}

// Counts of a year from its first day: forward part of the actual/actual split.
double actual_actual_forward(const Date& start, const Date& end) {
    const std::int32_t y1 = start.year();
    const std::int32_t y2 = end.year();
    // Within one year the plain quotient also handles reversed dates, giving a negative fraction.
    // Below this line y1 must be less than y2.
    if (y1 == y2) return static_cast<double>(actual_days(start, end)) / days_in_year(y1);
    const Date next_year_start = Date::from_ymd(y1 + 1, 1, 1);
    const Date end_year_start = Date::from_ymd(y2, 1, 1);
    const double head = static_cast<double>(actual_days(start, next_year_start)) / days_in_year(y1);
    // Full years between the two partial ones count as 1 each, whatever their length. From
    // 2023-07-01 to 2025-01-31 the sum is 184/365 + 1 + 30/365, about 1.5863.
    const double whole_years = static_cast<double>(y2 - y1 - 1);
    const double tail = static_cast<double>(actual_days(end_year_start, end)) / days_in_year(y2);
    return head + whole_years + tail;
}

}  // namespace

std::int64_t ActualActual::day_count(const Date& start, const Date& end) { return actual_days(start, end); }

double ActualActual::year_fraction(const Date& start, const Date& end) {
    // The split needs the earlier year first, so reversed years are swapped and the result
    // negated.
    if (start.year() > end.year()) return -actual_actual_forward(end, start);
    return actual_actual_forward(start, end);
}

std::int64_t Thirty360US::day_count(const Date& start, const Date& end) {
    std::int64_t d1 = start.day();
    std::int64_t d2 = end.day();
    if (d1 == 31) d1 = 30;
    // Looks at the start day before the February rule below changes it.
    if (d2 == 31 && d1 >= 30) d2 = 30;
    // With a start of 2023-02-28 and an end of 2023-03-31, the end stays 31 because the start was
    // still 28 above; the start then becomes 30 and the count is 30 + 1 = 31.
    if (is_last_of_february(start)) d1 = 30;
    if (is_last_of_february(end)) d2 = 30;
    return thirty360_count(start.year(), start.month(), d1, end.year(), end.month(), d2);
}

double Thirty360US::year_fraction(const Date& start, const Date& end) {
    return static_cast<double>(day_count(start, end)) / 360.0;
}

double Business252::year_fraction(const Date& start, const Date& end) {
    return static_cast<double>(day_count(start, end)) / 252.0;
}

std::int64_t day_count(DayCounter counter, const Date& start, const Date& end) {
    switch (counter) {
        // Both conventions count the same days and differ only in the divisor of the year
        // fraction.
        case DayCounter::Actual360:
        case DayCounter::Actual365: return actual_days(start, end);
        case DayCounter::Thirty360: return thirty360(start, end);
        case DayCounter::Thirty360US: return Thirty360US::day_count(start, end);
        case DayCounter::ActualActual: return ActualActual::day_count(start, end);
        case DayCounter::Business252: return Business252::day_count(start, end);
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    stop("DayCounter: value without a convention");
}

double year_fraction(DayCounter counter, const Date& start, const Date& end) {
    switch (counter) {
        case DayCounter::Actual360: return static_cast<double>(actual_days(start, end)) / 360.0;
        case DayCounter::Actual365: return static_cast<double>(actual_days(start, end)) / 365.0;
        case DayCounter::Thirty360: return static_cast<double>(thirty360(start, end)) / 360.0;
        case DayCounter::Thirty360US: return Thirty360US::year_fraction(start, end);
        case DayCounter::ActualActual: return ActualActual::year_fraction(start, end);
        case DayCounter::Business252: return Business252::year_fraction(start, end);
    }
    stop("DayCounter: value without a convention");
}

Result<DayCounter> day_counter_from_str(std::string_view text) {
    const std::string lower = ascii_lower(text);
    for (const auto& v : record::EnumTraits<DayCounter>::variants)
        if (ascii_lower(v.name) == lower) return v.value;
    return Unexpected(RVError::invalid_value(fmt::format("Invalid day counter: {}", text)));
}

std::string_view debug_name(DayCounter counter) { return record::variant_name(counter); }

}  // namespace ravelind
