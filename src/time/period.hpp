#pragma once
// A signed length of calendar time in one unit: tenors, lags, time steps.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

enum class TimeUnit : std::uint8_t { Days, Weeks, Months, Years };

// "Days", "Weeks", "Months", "Years".
std::string_view debug_name(TimeUnit unit);
char unit_letter(TimeUnit unit);

struct Period {
    std::int32_t length = 0;
    TimeUnit units = TimeUnit::Days;

    constexpr Period() = default;
    constexpr Period(std::int32_t length, TimeUnit units) : length(length), units(units) {}

    // "6M", "1Y6M" (summed into 18M), "-2W"; errors are PeriodOperation.
    static Result<Period> from_str(std::string_view text);
    // The same parser, for callers that parse period texts inside their own grammars.
    static Result<Period> parse_impl(std::string_view text);

    // "6M": the length followed by the unit letter.
    std::string to_string() const;
    // "Period { length: 6, units: Months }".
    std::string debug() const;

    friend constexpr bool operator==(const Period&, const Period&) = default;
    // Signed length first, then unit (Days < Weeks < Months < Years): the key
    // order of node maps, so 1M < 1Y < 2Y < 3M and 12M differs from 1Y.
    friend constexpr auto operator<=>(const Period&, const Period&) = default;
};

// Period addition: same units add; years with months give months; weeks with
// days give days; a zero left operand yields the right one; other pairs fail.
Result<Period> add(const Period& left, const Period& right);

template <>
struct record::TextTraits<Period> {
    static Result<Period> parse(std::string_view text) { return Period::parse_impl(text); }
    static std::string text(const Period& p) { return p.to_string(); }
    static constexpr std::string_view expected = "a string in the format like 1Y or 1Y6M";
};

template <>
struct record::EnumTraits<TimeUnit> {
    static constexpr std::string_view name = "TimeUnit";
    static constexpr std::array<EnumVariant<TimeUnit>, 4> variants{{
        {"Days", TimeUnit::Days},
        {"Weeks", TimeUnit::Weeks},
        {"Months", TimeUnit::Months},
        {"Years", TimeUnit::Years},
    }};
};

}  // namespace ravelind

