#pragma once
// Shared pieces of the yield-curve tests.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "ad/dual.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind::curve_test {

inline Date d(std::int32_t y, std::uint32_t m, std::uint32_t day) { return Date::from_ymd(y, m, day); }

inline double value(double x) { return x; }
inline double value(const Dual& x) { return x.value(); }

inline std::size_t tape_len() {
    return TapeHolder::with_tape([](Tape& t) { return t.len(); });
}
inline double plain_adjoint(const Dual& x) { return x.adjoint().value().val.val; }

// Records on a fresh tape for the life of the fixture.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override { start_recording_fwd(); }
    void TearDown() override {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

// Runs `f`, which must stop with exactly `message`.
inline void expect_stop(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no internal fault; expected: " << message;
    } catch (const InternalFault& fault) {
        EXPECT_EQ(std::string(fault.what()), message);
    }
}

}  // namespace ravelind::curve_test
