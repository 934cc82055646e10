/*
 * Checks how whole arithmetic formulas over Dual numbers are recorded on the tape: a formula
 * becomes one node, whose children are the operands in the order they are written. The tests build
 * leaves while the tape records, assign a formula to a Dual, then either inspect the node's arity,
 * children and partials or sweep backward and read the leaves' adjoints. Replacement global
 * allocation functions keep a per-thread count, which the last test reads around a repeated
 * recording and sweep.
 */
#include "ad/dual.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

// Counts allocations on this thread, to show the recording paths allocate
// nothing once the tape has grown to its working size.
namespace {
thread_local long allocations = 0;
}
// The replacements pair malloc with free by design; inlined into a new
// expression at -O1, GCC takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Array new is counted too, since its default version calls this one; over-aligned allocations
    // go through another overload and are not.
    ++allocations;
    // malloc(0) may return null, which would be taken for exhausted memory, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace ravelind {
namespace {

// Unwraps the adjoint a sweep left on the node of x and keeps its plain part, without the nested
// derivative parts.
double plain_adjoint(const Dual& x) { return x.adjoint().value().val.val; }

class FormulaTest : public ::testing::Test {
protected:
    void SetUp() override { start_recording_fwd(); }
    void TearDown() override {
        // Recording stops before the tape is rewound, so each test leaves an idle tape behind.
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

TEST_F(FormulaTest, OneNodePerFormulaWithOneChildPerOccurrence) {
    Dual x(3.0);
    Dual y = x * x + x;
    const TapeNode& node = *y.node();
    // The leaf x fills three slots: each factor of x * x has the other as its partial, 3, and the
    // added x has 1. The sweep adds them to 3 + 3 + 1 = 7.
    ASSERT_EQ(node.arity, 3u);
    EXPECT_EQ(node.partial(0).val.val, 3.0);
    EXPECT_EQ(node.partial(1).val.val, 3.0);
    EXPECT_EQ(node.partial(2).val.val, 1.0);
    // One node for the leaf x and one for the formula; the product gets none of its own.
    EXPECT_EQ(TapeHolder::with_tape([](Tape& t) { return t.len(); }), 2u);
    ASSERT_TRUE(y.backward_to_mark());
    EXPECT_EQ(plain_adjoint(x), 7.0);
}

TEST_F(FormulaTest, FormulaWithoutNodesIsAChildlessNodeWhileRecording) {
    // Numbers made while the tape is idle have no node, so a and b add no children to the formula
    // below.
    stop_recording_fwd();
    Dual a(2.0), b(3.0);
    start_recording_fwd();
    Dual r = a * b + 1.0;
    ASSERT_TRUE(r.has_node());
    EXPECT_EQ(r.node()->arity, 0u);
    EXPECT_EQ(r.value(), 7.0);
    stop_recording_fwd();
    Dual idle = a * b + 1.0;
    EXPECT_FALSE(idle.has_node());
}

TEST_F(FormulaTest, EightOccurrencesKeepFourInlineAndFourInOverflowInFormulaOrder) {
    Dual v[8] = {Dual(1.0), Dual(2.0), Dual(3.0), Dual(4.0), Dual(5.0), Dual(6.0), Dual(7.0), Dual(8.0)};
    Dual r = v[0] + v[1] * v[2] - v[3] / v[4] + exp(v[5]) * v[6] - v[7];
    const TapeNode& node = *r.node();
    ASSERT_EQ(node.arity, 8u);
    EXPECT_EQ(node.overflow.size(), 4u);
    // Children follow the operands from left to right, across the boundary between inline slots
    // and overflow.
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(node.child(k), v[k].node()) << "child " << k;
}

TEST_F(FormulaTest, ConstantsTakeNoPartInTheNode) {
    Dual x(4.0);
    Dual q = x / 8.0;
    ASSERT_EQ(q.node()->arity, 1u);
    EXPECT_EQ(q.node()->partial(0).val.val, 1.0 / 8.0);
    Dual n = 1.0 - x;
    ASSERT_EQ(n.node()->arity, 1u);
    EXPECT_EQ(n.node()->partial(0).val.val, -1.0);
}

TEST_F(FormulaTest, AddingAFormulaInPlace) {
    Dual x(2.0), y(3.0);
    // The copy shares the node of x, so the accumulator's old node becomes child 0, followed by y
    // twice.
    Dual acc = x;
    acc += y * y;
    ASSERT_EQ(acc.node()->arity, 3u);
    EXPECT_EQ(acc.node()->child(0), x.node());
    EXPECT_EQ(acc.value(), 11.0);

    // Restarting rewinds the tape, so the operand is made afresh.
    stop_recording_fwd();
    // Made while idle, this accumulator has no node to pass on, so the two occurrences of z are
    // the only children.
    Dual constant(5.0);
    start_recording_fwd();
    Dual z(3.0);
    constant += z * z;
    ASSERT_EQ(constant.node()->arity, 2u);
    EXPECT_EQ(constant.node()->child(0), z.node());
}

TEST_F(FormulaTest, TieInsideAFormulaPassesNothingThroughTheMinimum) {
    Dual a(1.0), b(1.0), d(0.5);
    // The outer maximum picks the minimum, 1 over 0.5, and gives d nothing; the tied minimum then
    // gives zero to both a and b, although the result is 2.
    Dual r = max(min(a, b), d) * 2.0;
    ASSERT_TRUE(r.backward_to_mark());
    EXPECT_EQ(plain_adjoint(a), 0.0);
    EXPECT_EQ(plain_adjoint(b), 0.0);
    EXPECT_EQ(plain_adjoint(d), 0.0);
}

// Formula shapes recorded as one node, against central differences in each leaf.
TEST_F(FormulaTest, FormulaDerivativesMatchFiniteDifferences) {
    struct Case {
        const char* name;
        std::function<Dual(const Dual&, const Dual&, const Dual&)> dual;
        std::function<double(double, double, double)> plain;
    };
    const Case cases[] = {
        {"(a*b)/c", [](auto& a, auto& b, auto& c) { return Dual((a * b) / c); },
         [](double a, double b, double c) { return (a * b) / c; }},
        {"exp(a - b*b)", [](auto& a, auto& b, auto&) { return Dual(exp(a - (b * b))); },
         [](double a, double b, double) { return std::exp(a - b * b); }},
        {"(k - ln(a/b))/k", [](auto& a, auto& b, auto&) { return Dual((2.0 - log(a / b)) / 3.0); },
         [](double a, double b, double) { return (2.0 - std::log(a / b)) / 3.0; }},
        {"a*pow(b/c, (a-b)/(a-c))", [](auto& a, auto& b, auto& c) { return Dual(a * pow(b / c, (a - b) / (a - c))); },
         [](double a, double b, double c) { return a * std::pow(b / c, (a - b) / (a - c)); }},
        {"pow(k + a/k, k)", [](auto& a, auto&, auto&) { return Dual(pow(1.0 + a / 2.0, 3.0)); },
         [](double a, double, double) { return std::pow(1.0 + a / 2.0, 3.0); }},
        {"sqrt(a/k) + abs(b - c)", [](auto& a, auto& b, auto& c) { return Dual(sqrt(a / 4.0) + abs(b - c)); },
         [](double a, double b, double c) { return std::sqrt(a / 4.0) + std::abs(b - c); }},
        {"a + ((b - c)/a)*max(min(a + b*k, c), b)",
         [](auto& a, auto& b, auto& c) { return Dual(a + ((b - c) / a) * max(min(a + (b * 0.1), c), b)); },
         [](double a, double b, double c) { return a + ((b - c) / a) * std::max(std::min(a + b * 0.1, c), b); }},
        {"a += (b - c/k)*(b - c/k)", [](auto& a, auto& b, auto& c) { Dual r = a; r += (b - (c / 2.0)) * (b - (c / 2.0)); return r; },
         [](double a, double b, double c) { return a + (b - c / 2.0) * (b - c / 2.0); }},
    };
    // Keeps clear of branch points: a + 0.1b = 1.36 lies below c = 1.9 and above b = 0.6, and b -
    // c = -1.3 is not zero, so a step of 1e-6 crosses no kink.
    const double point[3] = {1.3, 0.6, 1.9};
    const double h = 1e-6;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " at (" << point[0] << ", " << point[1] << ", " << point[2] << ")");
        // Restarting empties the tape between cases, so the leaves must be made after it; the
        // length of 4 below is three leaves plus the formula.
        start_recording_fwd();
        Dual leaves[3] = {Dual(point[0]), Dual(point[1]), Dual(point[2])};
        Dual r = c.dual(leaves[0], leaves[1], leaves[2]);
        EXPECT_EQ(TapeHolder::with_tape([](Tape& t) { return t.len(); }), 4u) << "one node for the formula";
        EXPECT_DOUBLE_EQ(r.value(), c.plain(point[0], point[1], point[2]));
        ASSERT_TRUE(r.backward_to_mark());
        for (int i = 0; i < 3; ++i) {
            double up[3] = {point[0], point[1], point[2]}, down[3] = {point[0], point[1], point[2]};
            up[i] += h;
            down[i] -= h;
            const double fd = (c.plain(up[0], up[1], up[2]) - c.plain(down[0], down[1], down[2])) / (2 * h);
            // The tolerance is absolute for small derivatives and relative for large ones.
            EXPECT_NEAR(plain_adjoint(leaves[i]), fd, 1e-7 * (1 + std::abs(fd))) << "leaf " << i;
        }
    }
}

TEST_F(FormulaTest, RecordingAndSweepingAllocateNothingOnceWarm) {
    Dual x(1.5), y(0.25);
    // Set after the leaves, so rewinding to the mark drops the formula nodes but keeps x and y.
    set_mark_fwd();
    auto record = [&] {
        rewind_to_mark_fwd();
        Dual acc(0.0);
        // Each step records nine children, the old accumulator and eight operands, so the overflow
        // storage is exercised as well as the inline slots.
        for (int i = 0; i < 5000; ++i) acc += x * pow(y / x, (x - y) / (x + y)) + exp(y) * 2.0;
        return acc.backward_to_mark().has_value();
    };
    // The first pass grows the storage; only the second, which repeats the same work, is counted.
    ASSERT_TRUE(record());
    const long before = allocations;
    ASSERT_TRUE(record());
    EXPECT_EQ(allocations - before, 0);
}

}  // namespace
}  // namespace ravelind
