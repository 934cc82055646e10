#pragma once
// Integer division rounding toward negative infinity, for calendar
// arithmetic that must hold for years before 1.

#include <cstdint>

namespace ravelind {

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The remainder that has the sign of the divisor.
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - b * floor_div(a, b); }

}  // namespace ravelind
