/*
 * Checks the two text forms of a double, plain_double_text and debug_double_text, first against
 * exact expected strings and then by parsing the text back to the same value.
 */
#include "utils/float_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ravelind {
namespace {

TEST(FloatText, PlainAndDebugForms) {
    struct Case {
        double x;
        // Null skips the plain check, used where that text would be a very long run of zeros.
        const char* plain;
        const char* debug;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Only the debug form switches to an exponent: 0.0001 stays positional but 0.00001 becomes
    // 1e-5, and 9999999999999998.0 stays while 1e16 switches. It also keeps ".0" on whole numbers.
    const Case cases[] = {
        {100.0, "100", "100.0"},
        {1.0, "1", "1.0"},
        {0.0, "0", "0.0"},
        {-0.0, "-0", "-0.0"},
        {0.044000000000000004, "0.044000000000000004", "0.044000000000000004"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "0.00001", "1e-5"},
        {1e-7, "0.0000001", "1e-7"},
        {-2.5e-300, nullptr, "-2.5e-300"},
        {1.5e16, "15000000000000000", "1.5e16"},
        {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
        {1e16, "10000000000000000", "1e16"},
        {-123.456, "-123.456", "-123.456"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {std::nan(""), "NaN", "NaN"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        if (c.plain) {
            EXPECT_EQ(plain_double_text(c.x), c.plain);
        }
        EXPECT_EQ(debug_double_text(c.x), c.debug);
    }
}

TEST(FloatText, TextsReadBackExactly) {
    // Includes the smallest subnormal and the largest finite double, where lost digits would show
    // first.
    const double values[] = {1.0 / 3.0, 2.0 / 3.0 * 1e-9, 6.02214076e23, 5e-324, 1.7976931348623157e308, 0.1};
    for (double x : values) {
        SCOPED_TRACE(debug_double_text(x));
        EXPECT_EQ(std::strtod(plain_double_text(x).c_str(), nullptr), x);
        EXPECT_EQ(std::strtod(debug_double_text(x).c_str(), nullptr), x);
    }
}

}  // namespace
}  // namespace ravelind
