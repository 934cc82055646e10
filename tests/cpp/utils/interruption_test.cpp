// The polls of long loops: what they ask the installed check, how often, and
// how a stop stays in force for the rest of its scope.

#include "utils/interruption.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/interruption_check.hpp"

namespace ravelind {
namespace {

using interruption_testing::CountingCheck;
using std::chrono::steady_clock;

// The error a stopped poll is expected to return, compared by value below.
const RVError interrupted = RVError::evaluation("Interrupted");

TEST(Interruption, WithoutACheckEveryPollPasses) {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(check_interruption());
}

TEST(Interruption, AStopFailsThatPollAndEveryLaterOneWithoutAskingAgain) {
    // This check lets two askings pass and refuses the third.
    CountingCheck check(3);
    // With a zero interval each poll asks the check, so polls can be counted exactly.
    const ScopedInterruptionCheck installed(check, steady_clock::duration::zero());
    EXPECT_TRUE(check_interruption());
    EXPECT_TRUE(check_interruption());
    for (int i = 0; i < 3; ++i) {
        const auto polled = check_interruption();
        ASSERT_FALSE(polled);
        EXPECT_EQ(polled.error(), interrupted);
        EXPECT_EQ(polled.error().to_string(), "Evaluation error: Interrupted");
    }
    // Five polls but three askings: the last two were answered by the stop already in force.
    EXPECT_EQ(check.asked(), 3u);
}

TEST(Interruption, ACheckIsAskedOnceAnIntervalCountedFromTheFirstPoll) {
    CountingCheck check;
    const auto interval = std::chrono::milliseconds(20);
    const ScopedInterruptionCheck installed(check, interval);
    const auto start = steady_clock::now();
    while (steady_clock::now() - start < 5 * interval) ASSERT_TRUE(check_interruption());
    // Short calls are never asked; a long loop at most once an interval.
    EXPECT_GE(check.asked(), 1u);
    // The loop spans five intervals, 100 ms, and the first poll only starts the count, which
    // leaves askings near 20, 40, 60 and 80 ms. The lower bound is just one because a busy machine
    // may delay polls.
    EXPECT_LE(check.asked(), 4u);
}

TEST(Interruption, AnInnerScopeHasItsOwnCheckAndTheOuterOneComesBack) {
    // The outer check would refuse its very first asking, so a nested poll that reached it would
    // fail.
    CountingCheck outer(1), inner;
    const ScopedInterruptionCheck installed(outer, steady_clock::duration::zero());
    {
        // Leaving this block destroys the nested scope, which puts the outer check back in force.
        const ScopedInterruptionCheck nested(inner, steady_clock::duration::zero());
        EXPECT_TRUE(check_interruption());
        EXPECT_EQ(inner.asked(), 1u);
    }
    EXPECT_EQ(outer.asked(), 0u);
    EXPECT_FALSE(check_interruption());
    EXPECT_EQ(outer.asked(), 1u);
}

TEST(Interruption, AScopeBelongsToItsThread) {
    CountingCheck check(1);
    const ScopedInterruptionCheck installed(check, steady_clock::duration::zero());
    bool passed_elsewhere = false;
    // The new thread has no check installed, so its poll passes. Joining before the result is read
    // keeps the shared bool free of a race.
    std::thread([&] { passed_elsewhere = check_interruption().has_value(); }).join();
    EXPECT_TRUE(passed_elsewhere);
    EXPECT_EQ(check.asked(), 0u);
}

TEST(Interruption, AStopFlagStopsThePollsOfTheThreadsThatWatchIt) {
    StopFlag flag;
    EXPECT_FALSE(flag.stop_requested());
    flag.raise();
    std::thread([&] {
        // The scope is installed inside the thread because it covers only the thread that creates
        // it. The flag is already raised, so the first poll fails.
        const ScopedInterruptionCheck watching(flag, steady_clock::duration::zero());
        EXPECT_FALSE(check_interruption());
    }).join();
}

}  // namespace
}  // namespace ravelind
