#pragma once
// Shortest texts of doubles that read back to the same number.

#include <string>

namespace ravelind {

// Positional digits, never an exponent, no ".0" for whole numbers: "100",
// "0.044", "-0", "0.0000001"; "NaN", "inf", "-inf".
std::string plain_double_text(double x);

// With at least one decimal when 1e-4 <= |x| < 1e16 or x is zero ("100.0",
// "0.0001", "-0.0"), else mantissa and exponent without a plus sign ("1e-7",
// "1.5e16"); "NaN", "inf", "-inf".
std::string debug_double_text(double x);

}  // namespace ravelind
