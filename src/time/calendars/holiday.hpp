#pragma once
// Holiday rule rows and the date of Easter.

#include <cstdint>

#include "time/date.hpp"

namespace ravelind {

enum class HolidayKind : std::uint8_t { FixedDate, WeekdayOnOrAfter, EasterOffset };

// The day on which a fixed-date holiday falling on a weekend is also observed.
enum class Observance : std::uint8_t {
    NoShift,         // not moved
    NextMonday,      // Saturday and Sunday to Monday
    SundayToMonday,  // Sunday to Monday; Saturday not moved
    TwoDaysLater,    // Saturday to Monday, Sunday to Tuesday
};

// One rule row: a fixed date with its weekend observance, the first given
// weekday on or after a date, or a day counted from Easter Sunday.
struct Holiday {
    HolidayKind kind = HolidayKind::FixedDate;
    // FixedDate: the Observance code; WeekdayOnOrAfter: the weekday code sought.
    std::uint8_t parameter = 0;
    // Month 1 to 12, or for EasterOffset the signed days from Easter Sunday.
    std::int32_t month_or_offset = 0;
    std::int32_t day = 0;

    static constexpr Holiday fixed(std::int32_t month, std::int32_t day, Observance observance = Observance::NoShift) {
        return {HolidayKind::FixedDate, static_cast<std::uint8_t>(observance), month, day};
    }
    static constexpr Holiday on_or_after(Weekday weekday, std::int32_t month, std::int32_t day) {
        return {HolidayKind::WeekdayOnOrAfter, static_cast<std::uint8_t>(weekday), month, day};
    }
    static constexpr Holiday easter(std::int32_t offset) { return {HolidayKind::EasterOffset, 0, offset, 0}; }

    // Whether the row names the date. A fixed date or weekday rule whose
    // month and day do not exist in the date's year stops with "Invalid date".
    bool contains(const Date& date) const;

    friend constexpr bool operator==(const Holiday&, const Holiday&) = default;
};

// The day of the year (1 for 1 January) of Easter Monday, Gregorian computus
// with floor division, so that it holds for every year a date can carry.
std::uint32_t easter_monday(std::int32_t year);

}  // namespace ravelind
