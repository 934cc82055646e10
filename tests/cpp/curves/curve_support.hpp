/*
 * Gives the yield-curve tests short ways to make dates, read numbers and expect internal faults,
 * and brings the tape helpers into one namespace.
 */
#pragma once
// Shared pieces of the yield-curve tests.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "../support/tape_recording.hpp"
#include "ad/dual.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind::curve_test {

inline Date d(std::int32_t y, std::uint32_t m, std::uint32_t day) { return Date::from_ymd(y, m, day); }

// The two overloads let one typed test read a result whether it is a double or a Dual.
inline double value(double x) { return x; }
inline double value(const Dual& x) { return x.value(); }

using tape_testing::plain_adjoint;
using tape_testing::RecordingTest;
using tape_testing::tape_len;

// Runs `f`, which must stop with exactly `message`.
inline void expect_stop(const std::function<void()>& f, const std::string& message) {
    // An exception of another type is not caught here and passes on to the test framework.
    try {
        f();
        ADD_FAILURE() << "no internal fault; expected: " << message;
    } catch (const InternalFault& fault) {
        EXPECT_EQ(std::string(fault.what()), message);
    }
}

}  // namespace ravelind::curve_test
