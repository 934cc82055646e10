#pragma once
// Day-count conventions: two dates into a number of days and a year fraction.

#include <concepts>
#include <cstdint>
#include <string_view>

#include "time/date.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

enum class DayCounter : std::uint8_t {
    Actual360,
    Actual365,
    Thirty360,
    Thirty360US,
    ActualActual,
    Business252,
};

// The interface of the convention types that are not computed inline.
template <class C>
concept DayCount = requires(const Date& a, const Date& b) {
    { C::day_count(a, b) } -> std::same_as<std::int64_t>;
    { C::year_fraction(a, b) } -> std::same_as<double>;
};

// Actual days in each calendar year over the length of that year.
struct ActualActual {
    static std::int64_t day_count(const Date& start, const Date& end);
    static double year_fraction(const Date& start, const Date& end);
};

// US (ISDA bond basis) 30/360 with the end-of-February rules.
struct Thirty360US {
    static std::int64_t day_count(const Date& start, const Date& end);
    static double year_fraction(const Date& start, const Date& end);
};

// Business days of the Brazilian settlement calendar over 252.
struct Business252 {
    static std::int64_t day_count(const Date& start, const Date& end);
    static double year_fraction(const Date& start, const Date& end);
};

static_assert(DayCount<ActualActual> && DayCount<Thirty360US> && DayCount<Business252>);

std::int64_t day_count(DayCounter counter, const Date& start, const Date& end);
double year_fraction(DayCounter counter, const Date& start, const Date& end);

// Case-insensitive text names ("actual365"); InvalidValue otherwise.
Result<DayCounter> day_counter_from_str(std::string_view text);
// The variant name, "Thirty360US".
std::string_view debug_name(DayCounter counter);

template <>
struct record::EnumTraits<DayCounter> {
    static constexpr std::string_view name = "DayCounter";
    static constexpr std::array<EnumVariant<DayCounter>, 6> variants{{
        {"Actual360", DayCounter::Actual360},
        {"Actual365", DayCounter::Actual365},
        {"Thirty360", DayCounter::Thirty360},
        {"Thirty360US", DayCounter::Thirty360US},
        {"ActualActual", DayCounter::ActualActual},
        {"Business252", DayCounter::Business252},
    }};
};

}  // namespace ravelind
