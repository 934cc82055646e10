#pragma once
// Tests that record on the calling thread's tape: a fixture that records on
// a fresh tape for its life, the tape's length, and a number's plain adjoint.

#include <gtest/gtest.h>

#include <cstddef>

#include "ad/dual.hpp"

namespace ravelind::tape_testing {

inline std::size_t tape_len() {
    return TapeHolder::with_tape([](Tape& t) { return t.len(); });
}
inline double plain_adjoint(const Dual& x) { return x.adjoint().value().val.val; }

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override { start_recording_fwd(); }
    void TearDown() override {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

}  // namespace ravelind::tape_testing
