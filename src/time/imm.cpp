/*
 * Converts between IMM dates, the third Wednesdays of months, and two-character codes made of a
 * month letter and the last digit of the year. A code does not name its decade, so reading one
 * needs a reference date, and an empty reference stops. The next_* functions step to a later IMM
 * date, over all months or only the main cycle of March, June, September and December.
 */
#include "time/imm.hpp"

#include <array>

namespace ravelind {

namespace {

// Month letters of the futures codes, January first.
constexpr std::string_view month_letters = "FGHJKMNQUVXZ";
constexpr std::string_view main_cycle_letters = "HMUZ";

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

Date third_wednesday(std::uint32_t month, std::int32_t year) { return Date::nth_weekday(3, Weekday::Wednesday, month, year); }

void require_reference(const Date& date) {
    if (date.is_empty()) stop("No reference date provided");
}

}  // namespace

bool IMM::is_imm_date(const Date& date) {
    // The first Wednesday falls on day 1 to 7, so the third falls on 15 to 21, and no other
    // Wednesday does.
    return date.weekday() == Weekday::Wednesday && date.day() >= 15 && date.day() <= 21;
}

bool IMM::is_imm_code(std::string_view code, bool main_cycle) {
    if (code.size() != 2 || !is_ascii(code[0]) || !is_ascii(code[1])) return false;
    if (code[1] < '0' || code[1] > '9') return false;
    const std::string_view letters = main_cycle ? main_cycle_letters : month_letters;
    return letters.find(ascii_upper(code[0])) != std::string_view::npos;
}

std::string IMM::code(const Date& date) {
    if (!is_imm_date(date)) stop("{} is not an IMM date", date);
    // The table starts at January, hence month - 1: 2024-03-20 gives index 2 and the code "H4".
    return fmt::format("{}{}", month_letters[date.month() - 1], date.year() % 10);
}

Date IMM::date(std::string_view code, const Date& reference) {
    require_reference(reference);
    const std::size_t month_index =
        code.empty() ? std::string_view::npos : month_letters.find(ascii_upper(code[0]));
    if (month_index == std::string_view::npos) stop("Invalid IMM month letter");
    if (code.size() < 2) stop("Invalid IMM year number: cannot parse integer from empty string");
    if (code[1] < '0' || code[1] > '9') stop("Invalid IMM year number: invalid digit found in string");
    const auto month = static_cast<std::uint32_t>(month_index + 1);
    std::int32_t year = code[1] - '0';
    // Before 1910 a final 0 can only mean 1910 within a reference decade.
    if (year == 0 && reference.year() < 1910) year = 10;
    // Places the digit in the reference's decade. With a reference of 2024-06-01, "H4" first gives
    // March 2024, which has passed, so the step of ten years below yields March 2034. A candidate
    // equal to the reference is kept.
    year += 10 * (reference.year() / 10);
    const Date candidate = third_wednesday(month, year);
    if (candidate < reference) return third_wednesday(month, year + 10);
    return candidate;
}

Date IMM::next_date(const Date& date, bool main_cycle) {
    require_reference(date);
    const std::uint32_t step = main_cycle ? 3 : 1;
    Date from = date;
    for (;;) {
        std::uint32_t month = from.month();
        std::int32_t year = from.year();
        // Moves on to the next month of the cycle when this one is outside it or its third
        // Wednesday must be over: on the main cycle April gives (4 / 3) * 3 + 3 = 6, and December
        // 22 gives 15, which wraps to March of the next year.
        if (month % step != 0 || from.day() > 21) {
            month = (month / step) * step + step;
            if (month > 12) {
                month -= 12;
                year += 1;
            }
        }
        const Date candidate = third_wednesday(month, year);
        if (candidate > date) return candidate;
        // The candidate was in the date's own month and not later than the date. Day 22 forces the
        // month forward, so the second pass succeeds: from 2024-03-20 the main cycle reaches
        // 2024-06-19.
        from = Date::from_ymd(year, month, 22);
    }
}

std::string IMM::next_code(const Date& date, bool main_cycle) { return code(next_date(date, main_cycle)); }

Date IMM::next_date_with_code(std::string_view code, bool main_cycle, const Date& reference) {
    // "H4" read from 2024-01-01 is 2024-03-20, so the result is 2024-06-19 on the main cycle and
    // 2024-04-17 otherwise.
    return next_date(date(code, reference) + std::int64_t{1}, main_cycle);
}

}  // namespace ravelind
