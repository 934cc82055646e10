#include "ad/dual.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace ravelind {
namespace {

std::size_t tape_len() {
    return TapeHolder::with_tape([](Tape& t) { return t.len(); });
}
std::size_t tape_blocks() {
    return TapeHolder::with_tape([](Tape& t) { return t.arena().block_count(); });
}
double plain_adjoint(const Dual& x) { return x.adjoint().value().val.val; }

// Each test starts from an empty recording tape and leaves it idle and empty.
class TapeTest : public ::testing::Test {
protected:
    void SetUp() override { start_recording_fwd(); }
    void TearDown() override {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

TEST_F(TapeTest, IdleNumbersHaveNoNodeAndCannotBeSwept) {
    stop_recording_fwd();
    Dual x(2.5);
    EXPECT_FALSE(x.has_node());
    EXPECT_EQ(x.fwd(), nested_constant(2.5));
    Dual y = x * x + 1.0;
    EXPECT_FALSE(y.has_node());
    EXPECT_EQ(tape_len(), 0u);
    EXPECT_EQ(y.backward_to_mark().error(), RVError::node_not_indexed_in_tape());
    EXPECT_EQ(y.adjoint().error(), RVError::node_not_indexed_in_tape());
}

TEST_F(TapeTest, ConstantMadeWhileRecordingIsALeaf) {
    Dual k(100.0);
    ASSERT_TRUE(k.has_node());
    EXPECT_EQ(k.node()->arity, 0u);
    EXPECT_EQ(k.node()->index, 0u);
    EXPECT_EQ(tape_len(), 1u);
}

TEST_F(TapeTest, ASuspensionAddsNoNodeAndResumesOnTheSameNodes) {
    Dual x(3.0);
    {
        RecordingSuspension suspended;
        EXPECT_FALSE(tape_recording());
        Dual y = x * x;
        EXPECT_FALSE(y.has_node());
        EXPECT_EQ(y.value(), 9.0);
        RecordingSuspension nested;
    }
    EXPECT_TRUE(tape_recording());
    EXPECT_EQ(tape_len(), 1u);
    Dual z = x * 2.0;
    ASSERT_TRUE(z.backward_to_mark());
    EXPECT_EQ(plain_adjoint(x), 2.0);

    stop_recording_fwd();
    { RecordingSuspension idle; }
    EXPECT_FALSE(tape_recording());
}

TEST_F(TapeTest, RepeatedChildReceivesEveryContribution) {
    Dual x(3.0);
    Dual y = x * x + x;
    ASSERT_EQ(y.node()->arity, 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(y.node()->child(k), x.node());
    ASSERT_TRUE(y.backward_to_mark());
    EXPECT_EQ(plain_adjoint(x), 2 * 3.0 + 1);
}

TEST_F(TapeTest, OverflowChildrenSweepLikeInlineOnes) {
    Dual a(1.0), b(2.0), c(3.0), d(4.0), e(5.0), f(6.0);
    Dual y = a * 1.0 + b * 2.0 + c * 3.0 + d * 4.0 + e * 5.0 + f * 6.0;
    ASSERT_EQ(y.node()->arity, 6u);
    EXPECT_EQ(y.node()->overflow.size(), 2u);
    EXPECT_EQ(y.node()->child(4), e.node());
    EXPECT_EQ(y.node()->child(5), f.node());
    ASSERT_TRUE(y.backward_to_mark());
    const Dual* leaves[] = {&a, &b, &c, &d, &e, &f};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(plain_adjoint(*leaves[k]), k + 1.0) << "leaf " << k;
}

TEST_F(TapeTest, BlocksAreAllocatedOnDemandAndReusedAfterRewind) {
    // The thread's tape may already hold blocks from earlier recordings.
    const std::size_t held = std::max<std::size_t>(tape_blocks(), 1);
    const std::size_t capacity = held * BlockList::block_size;
    for (std::size_t i = 0; i < capacity; ++i) Dual x(1.0);
    EXPECT_EQ(tape_blocks(), held);
    Dual next(1.0);
    EXPECT_EQ(tape_blocks(), held + 1);
    EXPECT_EQ(next.node()->index, capacity);
    const TapeNode* first_address = TapeHolder::with_tape([](Tape& t) { return &t.node_at(0); });
    rewind_to_init_fwd();
    EXPECT_EQ(tape_len(), 0u);
    Dual again(1.0);
    EXPECT_EQ(again.node(), first_address);
    for (std::size_t i = 1; i <= capacity; ++i) Dual x(1.0);
    EXPECT_EQ(tape_blocks(), held + 1);
}

TEST_F(TapeTest, SweepStopsAtTheMark) {
    Dual x(2.0);
    Dual below = x * 3.0;
    set_mark_fwd();
    Dual y = below * below;
    ASSERT_TRUE(y.backward_to_mark());
    EXPECT_EQ(plain_adjoint(below), 2 * 6.0);
    EXPECT_EQ(plain_adjoint(x), 0.0);
    propagate_mark_to_start_fwd();
    EXPECT_EQ(plain_adjoint(x), 2 * 6.0 * 3.0);
}

TEST_F(TapeTest, SeedBelowTheMarkIsCarriedOnlyByThePrefixSweep) {
    Dual x(2.0);
    Dual below = x * 3.0;
    set_mark_fwd();
    Dual unrelated = x + 1.0;
    ASSERT_TRUE(below.backward_to_mark());
    EXPECT_EQ(plain_adjoint(below), 1.0);
    EXPECT_EQ(plain_adjoint(x), 0.0);
    EXPECT_EQ(plain_adjoint(unrelated), 0.0);
    propagate_mark_to_start_fwd();
    EXPECT_EQ(plain_adjoint(x), 3.0);
}

TEST_F(TapeTest, MarkRightAfterStartSweepsTheWholeTape) {
    set_mark_fwd();
    Dual x(2.0);
    Dual y = Dual::exp(x);
    ASSERT_TRUE(y.backward_to_mark());
    EXPECT_EQ(plain_adjoint(x), std::exp(2.0));
}

TEST_F(TapeTest, StoppedTapeKeepsItsNodesForSweeps) {
    Dual x(2.0);
    Dual y = x * x;
    stop_recording_fwd();
    EXPECT_EQ(tape_len(), 2u);
    ASSERT_TRUE(y.backward_to_mark());
    EXPECT_EQ(plain_adjoint(x), 4.0);
}

TEST_F(TapeTest, NumberAtADroppedPositionFailsTheSweep) {
    Dual x(2.0);
    set_mark_fwd();
    Dual y = x * x;
    rewind_to_mark_fwd();
    EXPECT_EQ(tape_len(), 1u);
    EXPECT_EQ(y.backward_to_mark().error(), RVError::node_not_indexed_in_tape());
}

// A number kept across a rewind must not pass for the node that later reuses
// its slot: the slot address is the same, the recording is not.
TEST_F(TapeTest, NumberWhoseSlotWasReusedFailsTheSweep) {
    Dual x(2.0);
    set_mark_fwd();
    Dual stale = x * x;
    rewind_to_mark_fwd();
    Dual fresh = x * 5.0;
    ASSERT_EQ(fresh.node(), stale.node());
    EXPECT_EQ(stale.backward_to_mark().error(), RVError::node_not_indexed_in_tape());
    EXPECT_EQ(plain_adjoint(x), 0.0);  // the failed sweep touched nothing
    ASSERT_TRUE(fresh.backward_to_mark());
    EXPECT_EQ(plain_adjoint(x), 5.0);
    start_recording_fwd();
    Dual after_restart(1.0);
    EXPECT_EQ(after_restart.node(), x.node());
    EXPECT_EQ(x.backward_to_mark().error(), RVError::node_not_indexed_in_tape());
}

// Liveness is what the sweep checks: a number without a node, a rewound one
// and one whose slot a new recording reused are not on the tape.
TEST_F(TapeTest, OnTapeTellsALiveNodeFromAStaleOne) {
    Dual x(2.0);
    Dual y = x * x;
    EXPECT_TRUE(x.on_tape());
    EXPECT_TRUE(y.on_tape());
    EXPECT_FALSE(Dual::constant(nested_constant(1.0)).on_tape());
    stop_recording_fwd();
    EXPECT_TRUE(y.on_tape());  // stopping keeps the nodes
    start_recording_fwd();
    Dual z(3.0);
    ASSERT_EQ(z.node(), x.node());
    EXPECT_FALSE(x.on_tape());
    EXPECT_FALSE(y.on_tape());
    EXPECT_TRUE(z.on_tape());
}

// A number whose recording was rewound enters later formulas as a constant,
// wherever its old slot now is: reused below the new node, the new node's own
// slot, or a slot above it that a later node fills.
TEST_F(TapeTest, RewoundNumberEntersNewFormulasAsAConstant) {
    Dual x(2.0);
    set_mark_fwd();
    {
        Dual stale = x * x;  // slot 1
        rewind_to_mark_fwd();
        Dual reuser(7.0);  // slot 1 again
        ASSERT_EQ(reuser.node(), stale.node());
        Dual y = stale * reuser;
        EXPECT_EQ(y.value(), 28.0);
        ASSERT_EQ(y.node()->arity, 1u);
        ASSERT_TRUE(y.backward_to_mark());
        EXPECT_EQ(plain_adjoint(reuser), 4.0);
        EXPECT_EQ(plain_adjoint(x), 0.0);
    }
    rewind_to_mark_fwd();
    {
        Dual stale = x * x;  // slot 1
        rewind_to_mark_fwd();
        Dual y = stale * 3.0 + x;  // recorded in slot 1 itself
        ASSERT_EQ(y.node(), stale.node());
        EXPECT_EQ(y.value(), 14.0);
        ASSERT_EQ(y.node()->arity, 1u);
        EXPECT_EQ(y.node()->child(0), x.node());
    }
    rewind_to_mark_fwd();
    {
        const Dual below = x * 2.0;  // slot 1
        Dual stale = x * x;          // slot 2
        ASSERT_EQ(below.node()->index, 1u);
        rewind_to_mark_fwd();
        Dual y = stale * 3.0;  // slot 1
        Dual z(5.0);           // slot 2, where `stale` was
        ASSERT_EQ(z.node(), stale.node());
        Dual w = y + z;
        ASSERT_TRUE(w.backward_to_mark());
        EXPECT_EQ(plain_adjoint(z), 1.0);
        EXPECT_EQ(y.node()->arity, 0u);
    }
    // The same through the nested path (a seeded direction) and an operation
    // recorded by hand.
    rewind_to_mark_fwd();
    {
        const Dual seeded_x = Dual::linked({{2.0, 1.0}, {0.0, 0.0}}, const_cast<TapeNode*>(x.node()));
        Dual stale = seeded_x * seeded_x;
        rewind_to_mark_fwd();
        Dual reuser(7.0);
        Dual y = stale * reuser;
        EXPECT_EQ(y.fwd().val.der, 4.0 * 7.0);
        ASSERT_EQ(y.node()->arity, 1u);
        EXPECT_EQ(y.node()->child(0), reuser.node());
        Dual f = fma(stale, 2.0, 1.0);
        EXPECT_EQ(f.value(), 9.0);
        EXPECT_EQ(f.node()->arity, 0u);
    }
}

// Asking twice for the same sensitivities gives the same answer.
TEST_F(TapeTest, RepeatedSweepOverTheSameSuffixDoesNotAccumulate) {
    set_mark_fwd();
    Dual x(2.0);
    Dual y = x * x;
    Dual z = y * 3.0 + y;
    ASSERT_TRUE(z.backward_to_mark());
    const double first = plain_adjoint(x);
    ASSERT_TRUE(z.backward_to_mark());
    EXPECT_EQ(plain_adjoint(x), first);
    EXPECT_EQ(first, 4 * 2 * 2.0);
}

// Moving the mark down brings swept prefix nodes into the suffix, which a
// sweep starts from zero like any other.
TEST_F(TapeTest, SweepAfterTheMarkMovedDownStartsTheWholeSuffixFromZero) {
    Dual x(3.0);
    Dual y = x * x;
    set_mark_fwd();
    Dual z = y * 2.0;
    ASSERT_TRUE(z.backward_to_mark());
    propagate_mark_to_start_fwd();
    EXPECT_EQ(plain_adjoint(x), 12.0);
    set_mark_fwd();
    reset_mark_fwd();
    ASSERT_TRUE(z.backward_to_mark());
    EXPECT_EQ(plain_adjoint(y), 2.0);
    EXPECT_EQ(plain_adjoint(x), 12.0);
}

// Path loops: each path's sweep adds into the prefix, which one final sweep
// carries down to the leaves.
TEST_F(TapeTest, PathLoopAccumulatesOverPathsAtThePrefix) {
    Dual spot(100.0);
    Dual scaled = spot * 0.5;
    set_mark_fwd();
    const double shocks[] = {1.0, 2.0, 3.0};
    for (double shock : shocks) {
        rewind_to_mark_fwd();
        Dual path = scaled * shock;
        ASSERT_TRUE(path.backward_to_mark());
    }
    EXPECT_EQ(plain_adjoint(scaled), 6.0);
    propagate_mark_to_start_fwd();
    EXPECT_EQ(plain_adjoint(spot), 3.0);
    EXPECT_EQ(tape_len(), 3u);
}

// A second path loop over the same prefix starts from zero only once the
// prefix adjoints are cleared; the suffix clear alone keeps them.
TEST_F(TapeTest, ClearingBelowTheMarkStartsTheNextAccumulationFromZero) {
    Dual spot(100.0);
    Dual scaled = spot * 0.5;
    set_mark_fwd();
    const auto run = [&] {
        for (double shock : {1.0, 2.0}) {
            rewind_to_mark_fwd();
            Dual path = scaled * shock;
            ASSERT_TRUE(path.backward_to_mark());
        }
        propagate_mark_to_start_fwd();
    };
    run();
    EXPECT_EQ(plain_adjoint(spot), 1.5);
    clear_adjoints_below_mark_fwd();
    EXPECT_EQ(plain_adjoint(spot), 0.0);
    EXPECT_EQ(plain_adjoint(scaled), 0.0);
    run();
    EXPECT_EQ(plain_adjoint(spot), 1.5);
    EXPECT_EQ(tape_len(), 3u);  // the suffix stays as it was
}

TEST_F(TapeTest, SecondPrefixSweepAddsAgain) {
    Dual x(2.0);
    Dual y = x * 3.0;
    set_mark_fwd();
    Dual z = y * 1.0;
    ASSERT_TRUE(z.backward_to_mark());
    propagate_mark_to_start_fwd();
    propagate_mark_to_start_fwd();
    EXPECT_EQ(plain_adjoint(x), 6.0);
}

TEST_F(TapeTest, RewindAboveTheCountStops) {
    BlockList arena;
    EXPECT_THROW(
        {
            try {
                arena.rewind_to(3);
            } catch (const InternalFault& fault) {
                EXPECT_STREQ(fault.what(), "mark 3 exceeds len 0");
                throw;
            }
        },
        InternalFault);
}

TEST_F(TapeTest, ReenteringTheTapeStops) {
    EXPECT_THROW(TapeHolder::with_tape([](Tape&) { set_mark_fwd(); }), InternalFault);
    set_mark_fwd();  // the access is released after the fault
}

TEST_F(TapeTest, EachThreadHasItsOwnTape) {
    Dual x(1.0);
    std::size_t other_len = 99;
    bool other_recording = true;
    std::thread([&] {
        Dual y(2.0);
        other_recording = tape_recording();
        other_len = tape_len();
    }).join();
    EXPECT_FALSE(other_recording);
    EXPECT_EQ(other_len, 0u);
    EXPECT_EQ(tape_len(), 1u);
}

}  // namespace
}  // namespace ravelind
