#pragma once
// A set of days of one year as bits, and the facts of a year its rules are
// read against: how calendars answer a whole year at once, so that walks and
// counts over many years cost a few operations per year rather than per day.

#include <array>
#include <cstdint>

#include "time/date.hpp"
#include "time/weekday.hpp"

namespace ravelind {

// Days are numbered by their day of the year, from 1.
class YearDays {
public:
    static constexpr std::uint32_t runs = 12;

    bool contains(std::uint32_t day) const { return (bits_[(day - 1) / 32] >> ((day - 1) % 32) & 1u) != 0; }
    void add(std::uint32_t day) { bits_[(day - 1) / 32] |= std::uint32_t{1} << ((day - 1) % 32); }
    void remove(std::uint32_t day) { bits_[(day - 1) / 32] &= ~(std::uint32_t{1} << ((day - 1) % 32)); }

    // Days 1 to `length`.
    static YearDays first_days(std::uint32_t length);

    // Bit b of run r is day 32 r + b + 1.
    std::uint32_t run(std::uint32_t r) const { return bits_[r]; }
    void set_run(std::uint32_t r, std::uint32_t bits) { bits_[r] = bits; }

    // How many days from `first` to `last`, both included, are in the set.
    std::uint32_t count(std::uint32_t first, std::uint32_t last) const;
    // The k-th day of the set (k from 1) counting up from `first`, or 0 when
    // fewer than k lie from `first` to `last`.
    std::uint32_t nth_up(std::uint32_t first, std::uint32_t last, std::uint32_t k) const;
    // The k-th day of the set counting down from `last`, or 0 when fewer than
    // k lie from `first` to `last`.
    std::uint32_t nth_down(std::uint32_t first, std::uint32_t last, std::uint32_t k) const;

    YearDays& operator&=(const YearDays& other);
    YearDays& operator|=(const YearDays& other);
    YearDays& operator-=(const YearDays& other);

    friend bool operator==(const YearDays&, const YearDays&) = default;

private:
    std::array<std::uint32_t, runs> bits_{};
};

// A year taken apart once: its length and the weekday of each of its days.
struct YearFacts {
    explicit YearFacts(std::int32_t year);

    std::int32_t year;
    std::uint32_t length;
    // The weekday of 1 January.
    Weekday first_weekday;

    Weekday weekday(std::uint32_t day) const {
        return static_cast<Weekday>((static_cast<std::uint32_t>(first_weekday) - 1 + day - 1) % 7 + 1);
    }
    std::uint32_t month_length(std::uint32_t month) const { return days_in_month(year, month); }
    // The day of the year of a valid month and day.
    std::uint32_t day_of_year(std::uint32_t month, std::uint32_t day) const;
    // Monday to Friday.
    YearDays weekdays() const;
};

// The date of a day of a representable year.
Date date_of_day(std::int32_t year, std::uint32_t day);

}  // namespace ravelind
