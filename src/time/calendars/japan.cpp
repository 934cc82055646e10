#include "time/calendars/japan.hpp"

#include <array>
#include <bit>

#include "time/calendars/holiday_rule.hpp"
#include "utils/integer.hpp"

namespace ravelind {

namespace {

using namespace detail;

constexpr auto monday = weekday_bit(Weekday::Monday);

// National holidays; 2020 and 2021 moved the summer holidays around the
// Olympic Games.
constexpr std::array national_holidays{
    every(1, 1),
    every(1, 15).until(1999),
    window(1, 8, 14, monday).from(2000),  // Coming of Age Day
    every(2, 11).from(1967),
    every(2, 23).from(2020),
    once(1989, 2, 24),
    equinox(3, 208431).from(1980),
    equinox(3, 208357).until(1979),
    every(4, 29),
    once(1959, 4, 10),
    every(5, 3),
    every(5, 5),
    every(5, 4).from(2007),
    once(2019, 5, 1),
    once(1993, 6, 9),
    once(2020, 7, 23),
    once(2020, 7, 24),
    once(2021, 7, 22),
    once(2021, 7, 23),
    window(7, 15, 21, monday).years(2003, 2019),  // Marine Day
    window(7, 15, 21, monday).from(2022),
    every(7, 20).years(1996, 2002),
    once(2020, 8, 10),
    once(2021, 8, 8),
    every(8, 11).years(2016, 2019),  // Mountain Day
    every(8, 11).from(2022),
    equinox(9, 232488).from(1980),
    equinox(9, 232588).until(1979),
    window(9, 15, 21, monday).from(2003),  // Respect for the Aged Day
    every(9, 15).years(1966, 2002),
    once(2019, 10, 22),
    every(10, 10).years(1966, 1999),
    window(10, 8, 14, monday).years(2000, 2019),  // Sports Day
    window(10, 8, 14, monday).from(2022),
    every(11, 3),
    every(11, 23),
    once(1990, 11, 12),
    every(12, 23).years(1989, 2018),
};

// Dates as year*10000+month*100+day: the law took effect on 20 July 1948.
constexpr std::int64_t law_in_force = 19480720;
constexpr std::int64_t bridge_rule_from = 19860101;
constexpr std::int64_t substitute_rule_from = 19730412;
constexpr std::int64_t chained_substitute_from = 20070101;

bool is_national_holiday(const DateFacts& f) { return f.key >= law_in_force && names_holiday(national_holidays, f); }
bool is_national_holiday(const Date& d) { return is_national_holiday(DateFacts(d)); }

bool is_bank_closing(const DateFacts& f) { return (f.month == 1 && f.day <= 3) || (f.month == 12 && f.day == 31); }

}  // namespace

bool Japan::national_holiday(const Date& d) { return is_national_holiday(d); }

bool Japan::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    if (is_weekend_day(f.weekday) || is_national_holiday(f) || is_bank_closing(f)) return false;
    // A day between two national holidays is itself a holiday.
    if (f.key >= bridge_rule_from && is_national_holiday(d - 1) && is_national_holiday(d + 1)) return false;
    if (f.key < substitute_rule_from) return true;
    // A national holiday on a Sunday moves to the next day that is not one;
    // from 2007 across a run of national holidays.
    Date previous = d - 1;
    if (f.key >= chained_substitute_from)
        while (previous.weekday() != Weekday::Sunday && is_national_holiday(previous)) previous -= 1;
    return !(previous.weekday() == Weekday::Sunday && is_national_holiday(previous));
}

namespace {

// The first day of the year on which a date key's rule holds: 1 in later
// years, past the year's end in earlier ones.
std::int64_t first_day_from(const YearFacts& y, std::int64_t key) {
    const std::int64_t key_year = key / 10000;
    if (y.year > key_year) return 1;
    if (y.year < key_year) return std::int64_t{y.length} + 1;
    return y.day_of_year(static_cast<std::uint32_t>(key / 100 % 100), static_cast<std::uint32_t>(key % 100));
}

YearDays national_holidays_of(std::int32_t year) {
    YearDays days;
    if (year < Date::min_year || year > Date::max_year) return days;
    const YearFacts y(year);
    mark_holidays(national_holidays, y, 0, days);
    for (std::int64_t day = 1; day < first_day_from(y, law_in_force) && day <= y.length; ++day)
        days.remove(static_cast<std::uint32_t>(day));
    return days;
}

}  // namespace

YearDays Japan::impl_open_days(std::int32_t year) const {
    const YearFacts y(year);
    const YearDays here = national_holidays_of(year);
    const Date first_day = Date::from_ymd(year, 1, 1);
    // Day k of the year; the days of the years either side are asked one by
    // one, as only the year's first and last days reach them.
    const auto national = [&](std::int64_t k) {
        if (k >= 1 && k <= y.length) return here.contains(static_cast<std::uint32_t>(k));
        const auto other = Date::try_from_days(first_day.days() + k - 1);
        return other && is_national_holiday(*other);
    };
    const auto is_sunday = [&](std::int64_t k) {
        return floor_mod(static_cast<std::int64_t>(y.first_weekday) - 1 + k - 1, 7) == 0;
    };
    const std::int64_t bridges_from = first_day_from(y, bridge_rule_from);
    const std::int64_t substitutes_from = first_day_from(y, substitute_rule_from);
    const std::int64_t chains_from = first_day_from(y, chained_substitute_from);

    YearDays open = y.weekdays();
    open -= here;
    for (std::uint32_t day : {1u, 2u, 3u, y.length}) open.remove(day);
    // A bridge day and a substitute day both follow a national holiday; what
    // closes one depends on the national holidays alone, so the days after
    // them are decided in any order.
    const auto decide = [&](std::uint32_t day) {
        const std::int64_t k = day;
        if (day > y.length || !open.contains(day)) return;
        bool closed = k >= bridges_from && national(k + 1);
        if (!closed && k >= substitutes_from) {
            std::int64_t previous = k - 1;
            if (k >= chains_from)
                while (!is_sunday(previous) && national(previous)) --previous;
            closed = is_sunday(previous) && national(previous);
        }
        if (closed) open.remove(day);
    };
    if (national(0)) decide(1);
    for (std::uint32_t r = 0; r < YearDays::runs; ++r)
        for (std::uint32_t bits = here.run(r); bits != 0; bits &= bits - 1)
            decide(r * 32 + static_cast<std::uint32_t>(std::countr_zero(bits)) + 2);
    return open;
}

}  // namespace ravelind
