/*
 * Stores a year's days as twelve 32-bit words and answers counts and searches a word at a time.
 * Range queries mask each word with run_mask, count its bits and look inside a word only once the
 * answer is known to lie there. YearFacts supplies the starting set of weekdays by cutting a
 * prepared pattern to the year's length.
 */
#include "time/calendars/year_days.hpp"

#include <bit>

namespace ravelind {

namespace {

// Bits from day `first` to day `last` of run r, both within the year.
std::uint32_t run_mask(std::uint32_t r, std::uint32_t first, std::uint32_t last) {
    const std::uint32_t begin = r * 32 + 1;
    const std::uint32_t end = begin + 31;
    if (last < begin || first > end) return 0;
    const std::uint32_t lo = first > begin ? first - begin : 0;
    const std::uint32_t hi = last < end ? last - begin : 31;
    // Shifting a 32-bit value by 32 is undefined, so a full upper part is written out. For days 5
    // to 10 of run 0, lo is 4 and hi is 9, which leaves bits 4 to 9.
    const std::uint32_t upto = hi == 31 ? ~std::uint32_t{0} : (std::uint32_t{1} << (hi + 1)) - 1;
    return upto & ~((std::uint32_t{1} << lo) - 1);
}

// The position of the k-th set bit (k from 1) of a word holding at least k.
std::uint32_t nth_bit(std::uint32_t bits, std::uint32_t k) {
    // Each pass clears the lowest set bit. For bits 10110 and k = 2, one pass leaves 10100 and the
    // answer is position 2.
    for (; k > 1; --k) bits &= bits - 1;
    return static_cast<std::uint32_t>(std::countr_zero(bits));
}

// Monday to Friday over 12 runs of a year that begins on each weekday.
constexpr auto weekday_runs = [] {
    // The patterns fill all 384 bits, past the end of any year; weekdays() masks off the excess.
    std::array<std::array<std::uint32_t, YearDays::runs>, 7> out{};
    for (std::uint32_t first = 0; first < 7; ++first)
        for (std::uint32_t i = 0; i < 32 * YearDays::runs; ++i) {
            const std::uint32_t weekday = (first + i) % 7;  // 0 = Sunday
            if (weekday != 0 && weekday != 6) out[first][i / 32] |= std::uint32_t{1} << (i % 32);
        }
    return out;
}();

}  // namespace

YearDays YearDays::first_days(std::uint32_t length) {
    YearDays out;
    for (std::uint32_t r = 0; r < runs; ++r) out.bits_[r] = run_mask(r, 1, length);
    return out;
}

std::uint32_t YearDays::count(std::uint32_t first, std::uint32_t last) const {
    if (first > last) return 0;
    std::uint32_t n = 0;
    // Days start at 1; a `first` of 0 would wrap around in the subtraction.
    for (std::uint32_t r = (first - 1) / 32; r <= (last - 1) / 32; ++r)
        n += static_cast<std::uint32_t>(std::popcount(bits_[r] & run_mask(r, first, last)));
    return n;
}

std::uint32_t YearDays::nth_up(std::uint32_t first, std::uint32_t last, std::uint32_t k) const {
    if (first > last || k == 0) return 0;
    for (std::uint32_t r = (first - 1) / 32; r <= (last - 1) / 32; ++r) {
        const std::uint32_t bits = bits_[r] & run_mask(r, first, last);
        const auto n = static_cast<std::uint32_t>(std::popcount(bits));
        // With every day set, first = 30 and k = 5, run 0 supplies three days and k drops to 2;
        // the second bit of run 1 then gives 32 + 1 + 1 = 34.
        if (n >= k) return r * 32 + nth_bit(bits, k) + 1;
        k -= n;
    }
    return 0;
}

std::uint32_t YearDays::nth_down(std::uint32_t first, std::uint32_t last, std::uint32_t k) const {
    if (first > last || k == 0) return 0;
    // The test compares before it decrements, so run 0 is still visited and the unsigned index is
    // not used after wrapping.
    for (std::uint32_t r = (last - 1) / 32 + 1; r-- > (first - 1) / 32;) {
        const std::uint32_t bits = bits_[r] & run_mask(r, first, last);
        const auto n = static_cast<std::uint32_t>(std::popcount(bits));
        // The k-th bit from the top is the (n - k + 1)-th from the bottom: with n = 3 and k = 1,
        // that is the third.
        if (n >= k) return r * 32 + nth_bit(bits, n - k + 1) + 1;
        k -= n;
    }
    return 0;
}

YearDays& YearDays::operator&=(const YearDays& other) {
    for (std::uint32_t r = 0; r < runs; ++r) bits_[r] &= other.bits_[r];
    return *this;
}

YearDays& YearDays::operator|=(const YearDays& other) {
    for (std::uint32_t r = 0; r < runs; ++r) bits_[r] |= other.bits_[r];
    return *this;
}

YearDays& YearDays::operator-=(const YearDays& other) {
    for (std::uint32_t r = 0; r < runs; ++r) bits_[r] &= ~other.bits_[r];
    return *this;
}

// from_ymd stops on a year outside the range of Date, so no YearFacts exists for one.
YearFacts::YearFacts(std::int32_t y)
    : year(y), length(is_leap_year(y) ? 366 : 365), first_weekday(Date::from_ymd(y, 1, 1).weekday()) {}

std::uint32_t YearFacts::day_of_year(std::uint32_t month, std::uint32_t day) const {
    static constexpr std::array<std::uint32_t, 12> before{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return before[month - 1] + day + (month > 2 && length == 366 ? 1 : 0);
}

YearDays YearFacts::weekdays() const {
    YearDays out;
    // Weekday codes run from Sunday = 1, while the patterns are indexed from Sunday = 0.
    const auto& pattern = weekday_runs[static_cast<std::uint32_t>(first_weekday) - 1];
    const YearDays year = YearDays::first_days(length);
    for (std::uint32_t r = 0; r < YearDays::runs; ++r) out.set_run(r, pattern[r] & year.run(r));
    return out;
}

Date date_of_day(std::int32_t year, std::uint32_t day) {
    return Date::from_ymd(year, 1, 1) + static_cast<std::int64_t>(day - 1);
}

}  // namespace ravelind
