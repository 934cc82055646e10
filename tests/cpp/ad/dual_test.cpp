#include "ad/dual.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace ravelind {
namespace {

double plain_adjoint(const Dual& x) { return x.adjoint().value().val.val; }
double nan() { return std::numeric_limits<double>::quiet_NaN(); }

class DualTest : public ::testing::Test {
protected:
    void SetUp() override { start_recording_fwd(); }
    void TearDown() override {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

// Derivatives of every elementary operation against central differences, away
// from branch points.
TEST_F(DualTest, ElementaryDerivativesMatchFiniteDifferences) {
    struct Case {
        const char* name;
        std::function<Dual(const Dual&, const Dual&)> dual;
        std::function<double(double, double)> plain;
        double x;
        double y;
    };
    const Case cases[] = {
        {"x + y", [](auto& x, auto& y) { return Dual(x + y); }, [](double x, double y) { return x + y; }, 1.3, -0.4},
        {"x - y", [](auto& x, auto& y) { return Dual(x - y); }, [](double x, double y) { return x - y; }, 1.3, -0.4},
        {"x * y", [](auto& x, auto& y) { return Dual(x * y); }, [](double x, double y) { return x * y; }, 1.3, -0.4},
        {"x / y", [](auto& x, auto& y) { return Dual(x / y); }, [](double x, double y) { return x / y; }, 1.3, -0.4},
        {"pow", [](auto& x, auto& y) { return Dual::pow_expr(x, y); }, [](double x, double y) { return std::pow(x, y); }, 1.7, 2.3},
        {"powf", [](auto& x, auto&) { return Scalar<Dual>::powf(x, 2.5); }, [](double x, double) { return std::pow(x, 2.5); }, 1.7, 0.0},
        {"exp", [](auto& x, auto&) { return Dual::exp(x); }, [](double x, double) { return std::exp(x); }, 0.7, 0.0},
        {"ln", [](auto& x, auto&) { return Dual::ln(x); }, [](double x, double) { return std::log(x); }, 0.7, 0.0},
        {"sqrt", [](auto& x, auto&) { return Dual(sqrt(x)); }, [](double x, double) { return std::sqrt(x); }, 0.7, 0.0},
        {"abs of negative", [](auto& x, auto&) { return Dual(abs(x)); }, [](double x, double) { return std::abs(x); }, -0.7, 0.0},
        {"abs of positive", [](auto& x, auto&) { return Dual(abs(x)); }, [](double x, double) { return std::abs(x); }, 0.7, 0.0},
        {"max", [](auto& x, auto& y) { return Dual::max(x, y); }, [](double x, double y) { return std::max(x, y); }, 0.7, 0.2},
        {"min", [](auto& x, auto& y) { return Dual::min(x, y); }, [](double x, double y) { return std::min(x, y); }, 0.7, 0.2},
        {"+=", [](auto& x, auto& y) { Dual r = x; r += y; return r; }, [](double x, double y) { return x + y; }, 0.7, 0.2},
        {"-=", [](auto& x, auto& y) { Dual r = x; r -= y; return r; }, [](double x, double y) { return x - y; }, 0.7, 0.2},
        {"*=", [](auto& x, auto& y) { Dual r = x; r *= y; return r; }, [](double x, double y) { return x * y; }, 0.7, 0.2},
        {"/=", [](auto& x, auto& y) { Dual r = x; r /= y; return r; }, [](double x, double y) { return x / y; }, 0.7, 0.2},
    };
    const double h = 1e-6;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " at x = " << c.x << ", y = " << c.y);
        start_recording_fwd();
        Dual x(c.x), y(c.y);
        Dual r = c.dual(x, y);
        EXPECT_DOUBLE_EQ(r.value(), c.plain(c.x, c.y));
        ASSERT_TRUE(r.backward_to_mark());
        const double dx = (c.plain(c.x + h, c.y) - c.plain(c.x - h, c.y)) / (2 * h);
        const double dy = (c.plain(c.x, c.y + h) - c.plain(c.x, c.y - h)) / (2 * h);
        EXPECT_NEAR(plain_adjoint(x), dx, 1e-7 * (1 + std::abs(dx)));
        EXPECT_NEAR(plain_adjoint(y), dy, 1e-7 * (1 + std::abs(dy)));
    }
}

// A long sum is one node; a repeated term gets each of its shares, a term
// without a node adds its value alone, and the idle tape records nothing.
TEST_F(DualTest, SumIsOneNodeOverAllItsTerms) {
    const Dual x(0.5), y(-2.0);
    const Dual xy = x * y;
    const std::vector<Dual> terms{x, y, xy, x, Dual::constant(nested_constant(3.0)), y, x};
    const std::size_t before = TapeHolder::with_tape([](Tape& t) { return t.len(); });
    const Dual total = Dual::sum(terms);
    EXPECT_EQ(TapeHolder::with_tape([](Tape& t) { return t.len(); }), before + 1);
    EXPECT_EQ(total.value(), 0.5 - 2.0 - 1.0 + 0.5 + 3.0 - 2.0 + 0.5);
    ASSERT_TRUE(total.backward_to_mark());
    EXPECT_EQ(plain_adjoint(x), 3.0 + y.value());
    EXPECT_EQ(plain_adjoint(y), 2.0 + x.value());
    EXPECT_EQ(Dual::sum({}).value(), 0.0);
    stop_recording_fwd();
    const Dual idle = Dual::sum(terms);
    EXPECT_FALSE(idle.has_node());
    EXPECT_EQ(idle.value(), total.value());
}

// A value computed outside the tape records one node whose children are its
// inputs with the partials given: a sweep hands each input its partial, a
// zero partial or an input without a node adds no child, and the idle tape
// gives a plain number.
TEST_F(DualTest, APlainValueWithItsPartialsIsOneNode) {
    const Dual x(0.5), y(-2.0), z(4.0);
    const Dual xy = x * y;
    const Dual free = Dual::constant(nested_constant(7.0));
    const std::size_t before = TapeHolder::with_tape([](Tape& t) { return t.len(); });
    DualOfPartials node(11.0);
    node.add(xy, 3.0);
    node.add(x, -1.5);
    node.add(z, 0.0);
    node.add(free, 2.0);
    const Dual v = node.finish();
    EXPECT_EQ(TapeHolder::with_tape([](Tape& t) { return t.len(); }), before + 1);
    ASSERT_EQ(v.node()->arity, 2u) << "the zero partial and the number without a node add no child";
    EXPECT_EQ(v.value(), 11.0);
    ASSERT_TRUE(v.backward_to_mark());
    // dv/dx = 3·y − 1.5, dv/dy = 3·x.
    EXPECT_EQ(plain_adjoint(x), 3.0 * -2.0 - 1.5);
    EXPECT_EQ(plain_adjoint(y), 3.0 * 0.5);
    EXPECT_EQ(plain_adjoint(z), 0.0);
    stop_recording_fwd();
    DualOfPartials idle(11.0);
    idle.add(x, 1.0);
    const Dual plain = idle.finish();
    EXPECT_FALSE(plain.has_node());
    EXPECT_EQ(plain.value(), 11.0);
}

// The recorded partials at branch points and for operands that are not numbers.
// The fused multiply-add keeps the plain value of std::fma, which differs from
// the separately rounded x·a + b here, and records one node.
TEST_F(DualTest, FusedMultiplyAddIsOneNodeWithTheFusedValue) {
    const double x0 = 0.1, a = 10.0, b = -1.0;
    ASSERT_NE(std::fma(x0, a, b), x0 * a + b);
    const Dual x(x0);
    const std::size_t before = TapeHolder::with_tape([](Tape& t) { return t.len(); });
    const Dual y = fma(x, a, b);
    EXPECT_EQ(TapeHolder::with_tape([](Tape& t) { return t.len(); }), before + 1);
    EXPECT_EQ(y.value(), std::fma(x0, a, b));
    ASSERT_TRUE(y.backward_to_mark());
    EXPECT_EQ(plain_adjoint(x), a);
}

TEST_F(DualTest, BranchPointPartials) {
    struct Case {
        const char* name;
        std::function<Dual(const Dual&, const Dual&)> op;
        double x;
        double y;
        double value;  // NaN: the result is not a number
        double dx;
        double dy;
    };
    const Case cases[] = {
        {"max at a tie", [](auto& x, auto& y) { return Dual::max(x, y); }, 1.0, 1.0, 1.0, 0.0, 0.0},
        {"min at a tie", [](auto& x, auto& y) { return Dual::min(x, y); }, 1.0, 1.0, 1.0, 0.0, 0.0},
        {"max(1, NaN)", [](auto& x, auto& y) { return Dual::max(x, y); }, 1.0, nan(), nan(), 0.0, 0.0},
        {"max(NaN, 1)", [](auto& x, auto& y) { return Dual::max(x, y); }, nan(), 1.0, 1.0, 0.0, 0.0},
        {"min(1, NaN)", [](auto& x, auto& y) { return Dual::min(x, y); }, 1.0, nan(), nan(), 0.0, 0.0},
        {"min(NaN, 1)", [](auto& x, auto& y) { return Dual::min(x, y); }, nan(), 1.0, 1.0, 0.0, 0.0},
        {"abs(0)", [](auto& x, auto&) { return Dual(abs(x)); }, 0.0, 0.0, 0.0, 1.0, 0.0},
        {"abs(-2)", [](auto& x, auto&) { return Dual(abs(x)); }, -2.0, 0.0, 2.0, -1.0, 0.0},
        {"abs(NaN)", [](auto& x, auto&) { return Dual(abs(x)); }, nan(), 0.0, nan(), -1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        start_recording_fwd();
        Dual x(c.x), y(c.y);
        Dual r = c.op(x, y);
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(r.value()));
        else
            EXPECT_EQ(r.value(), c.value);
        ASSERT_TRUE(r.backward_to_mark());
        EXPECT_EQ(plain_adjoint(x), c.dx);
        EXPECT_EQ(plain_adjoint(y), c.dy);
    }
}

TEST_F(DualTest, TieReturnsTheFirstOperandAndRecordsBothChildren) {
    Dual x(1.0), y(1.0);
    Dual r = Dual::max(x, y);
    ASSERT_EQ(r.node()->arity, 2u);
    EXPECT_EQ(r.node()->child(0), x.node());
    EXPECT_EQ(r.node()->child(1), y.node());
    EXPECT_EQ(r.node()->partial(0), nested_zero);
}

TEST_F(DualTest, PowerGoesThroughExpAndLn) {
    Dual x(2.0), y(3.0);
    Dual r = Dual::pow_expr(x, y);
    EXPECT_EQ(r.value(), std::exp(3.0 * std::log(2.0)));
    EXPECT_NE(r.value(), 8.0);
    ASSERT_TRUE(r.backward_to_mark());
    EXPECT_DOUBLE_EQ(plain_adjoint(x), 12.0);
    EXPECT_DOUBLE_EQ(plain_adjoint(y), 8.0 * std::log(2.0));
    Dual negative(-2.0);
    Dual odd = Dual::pow_expr(negative, y);
    EXPECT_TRUE(std::isnan(odd.value()));
}

TEST_F(DualTest, DivisionInPlaceRecordsBothPartials) {
    Dual x(3.0), y(2.0);
    const TapeNode* old_x = x.node();
    x /= y;
    ASSERT_EQ(x.node()->arity, 2u);
    EXPECT_EQ(x.node()->child(0), old_x);
    EXPECT_EQ(x.node()->partial(0).val.val, 0.5);
    EXPECT_EQ(x.node()->partial(1).val.val, -3.0 / 4.0);
}

TEST_F(DualTest, SquaringInPlaceCountsBothOccurrences) {
    Dual x(3.0);
    Dual leaf = x;
    x *= x;
    EXPECT_EQ(x.value(), 9.0);
    ASSERT_TRUE(x.backward_to_mark());
    EXPECT_EQ(plain_adjoint(leaf), 6.0);
}

TEST_F(DualTest, PutOnTapeCutsTheNumberOffItsInputs) {
    Dual a(2.0), b(3.0);
    Dual pillar = a * b;
    pillar.put_on_tape();
    EXPECT_EQ(pillar.value(), 6.0);
    EXPECT_EQ(pillar.node()->arity, 0u);
    Dual r = pillar * 2.0;
    ASSERT_TRUE(r.backward_to_mark());
    EXPECT_EQ(plain_adjoint(pillar), 2.0);
    EXPECT_EQ(plain_adjoint(a), 0.0);
    EXPECT_EQ(plain_adjoint(b), 0.0);
}

TEST_F(DualTest, CopiesFromElemShareOneNode) {
    Dual x(1.5);
    const std::vector<Dual> copies = Dual::from_elem(x, 5);
    Dual sum = copies[0];
    for (std::size_t i = 1; i < copies.size(); ++i) sum += copies[i];
    ASSERT_TRUE(sum.backward_to_mark());
    EXPECT_EQ(plain_adjoint(x), 5.0);
}

TEST_F(DualTest, DomainProblemsAreValuesNotErrors) {
    Dual zero(0.0), negative(-1.0), one(1.0);
    EXPECT_EQ(Dual(one / zero).value(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(Dual::ln(zero).value(), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(Dual::ln(negative).value()));
    EXPECT_TRUE(std::isnan(Dual(sqrt(negative)).value()));
}

// The second-order parts follow the nested rules when a caller seeds them.
TEST_F(DualTest, NestedRulesCarrySecondOrderParts) {
    const NestedFwd x{{2.0, 1.0}, {1.0, 0.0}};  // both directions seeded
    const NestedFwd e = exp(x * x);
    // d²/dx² exp(x²) = (2 + 4x²) exp(x²)
    EXPECT_DOUBLE_EQ(e.val.der, 4.0 * std::exp(4.0));
    EXPECT_DOUBLE_EQ(e.der.der, 18.0 * std::exp(4.0));
    const NestedFwd l = log(x);
    EXPECT_DOUBLE_EQ(l.der.der, -0.25);
}

// What a node hands two of its children: its adjoint times the partial of
// every slot each child fills, wherever the slots are (the first two, the
// later inline ones, the overflow past the fourth), nothing for a child
// without a node or not among its children. With a = 3, b = 0.5, u = 1.5,
// v = -2, w = 4 and the node's adjoint 2.5 (d(ab)/da = b, d(ab)/db = a).
TEST_F(DualTest, PartialAdjointsReadEverySlotAChildFills) {
    const Dual a(3.0), b(0.5), u(1.5), v(-2.0), w(4.0), elsewhere(9.0);
    const Dual free = Dual::constant(nested_constant(0.5));
    struct Case {
        const char* name;
        Dual node;
        const Dual* first;
        const Dual* second;
        std::array<double, 2> handed;
    };
    const Case cases[] = {
        {"a b u: the first two slots", Dual(a * b + u), &a, &b, {2.5 * 0.5, 2.5 * 3.0}},
        {"b a: the first two slots swapped", Dual(b * a), &a, &b, {2.5 * 0.5, 2.5 * 3.0}},
        {"u v a b: the third and fourth", Dual(u * v + a * b), &a, &b, {2.5 * 0.5, 2.5 * 3.0}},
        {"u v u v a b: the overflow", Dual(u * v + u * v + a * b), &a, &b, {2.5 * 0.5, 2.5 * 3.0}},
        {"a b a: a in two inline slots", Dual(a * b + a), &a, &b, {2.5 * (0.5 + 1.0), 2.5 * 3.0}},
        {"a u v w a b: a inline and in the overflow", Dual(a * u + v * w + a * b), &a, &b,
         {2.5 * (1.5 + 0.5), 2.5 * 3.0}},
        {"a b asked for a twice", Dual(a * b), &a, &a, {2.5 * 0.5, 2.5 * 0.5}},
        {"a free: a child without a node", Dual(a * free), &a, &free, {2.5 * 0.5, 0.0}},
        {"a b asked for another number", Dual(a * b), &a, &elsewhere, {2.5 * 0.5, 0.0}},
        {"a node-less number", Dual::constant(nested_constant(1.5)), &a, &b, {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AdjointSeed seed{&c.node, 2.5};
        ASSERT_TRUE(Dual::backward_to_mark_from({&seed, 1}));
        EXPECT_EQ(c.node.partial_adjoints(*c.first, *c.second), c.handed);
    }
}

// Seeds of one node add up, whether given twice or through a number sharing
// the node; numbers without a node are passed over. With x = 2 and w = 3,
// y = x·w and z = x + w.
TEST_F(DualTest, SeedsOfOneNodeAddUp) {
    const Dual x(2.0), w(3.0);
    const Dual y = x * w;
    const Dual z = x + w;
    const Dual shared = y.sharing_node(100.0);
    const Dual free = Dual::constant(nested_constant(1.0));
    struct Case {
        const char* name;
        std::vector<AdjointSeed> seeds;
        double x_adjoint;
        double w_adjoint;
    };
    const Case cases[] = {
        {"y twice", {{&y, 1.5}, {&y, 2.0}}, 3.5 * 3.0, 3.5 * 2.0},
        {"y and a number on its node", {{&y, 1.5}, {&shared, 2.0}}, 3.5 * 3.0, 3.5 * 2.0},
        {"y, z and y again", {{&y, 1.5}, {&z, -4.0}, {&y, 2.0}}, 3.5 * 3.0 - 4.0, 3.5 * 2.0 - 4.0},
        {"y and a number without a node", {{&y, 1.5}, {&free, 2.0}}, 1.5 * 3.0, 1.5 * 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each sweep starts afresh: nothing of the one before is added in.
        ASSERT_TRUE(Dual::backward_to_mark_from(c.seeds));
        EXPECT_EQ(plain_adjoint(x), c.x_adjoint);
        EXPECT_EQ(plain_adjoint(w), c.w_adjoint);
    }
}

// A seed must be a node above the mark: one below it is refused, whatever
// the other seeds.
TEST_F(DualTest, SeedsBelowTheMarkAreRefused) {
    const Dual x(2.0);
    set_mark_fwd();
    const Dual y = x * x;
    const std::vector<AdjointSeed> seeds{{&y, 1.0}, {&x, 1.0}};
    const auto swept = Dual::backward_to_mark_from(seeds);
    ASSERT_FALSE(swept);
    EXPECT_EQ(swept.error().tag(), ErrorKind::NodeNotIndexedInTape);
}

}  // namespace
}  // namespace ravelind
