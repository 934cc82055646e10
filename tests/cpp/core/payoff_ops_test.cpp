/*
 * Exercises payoff expression trees built from an index leaf, constants and binary operations.
 * Trees are evaluated at a fixing both as plain doubles and as differentiable numbers, whose
 * derivatives are read back from a recording. The remaining tests treat a tree as a value:
 * comparison and hashing by structure, independent copies, debug text, and a JSON form that must
 * survive a round trip or be refused with a path to the fault.
 */
#include "core/payoff_ops.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

using P = PayoffOps;

double nan() { return std::numeric_limits<double>::quiet_NaN(); }
// Unwraps the adjoint down to its innermost plain double. It is meaningful only after a backward
// pass has run from a result that depends on x.
double plain_adjoint(const Dual& x) { return x.adjoint().value().val.val; }

class PayoffTape : public ::testing::Test {
protected:
    // Recording must be on before a test creates its inputs, since the backward pass can only
    // follow operations that were recorded.
    void SetUp() override { start_recording_fwd(); }
    void TearDown() override {
        stop_recording_fwd();
        // The recording is shared state outside the fixture, so it is wound back after each test;
        // otherwise the next one would start on top of leftover entries.
        rewind_to_init_fwd();
    }
};

TEST(PayoffOps, EvaluatesEachShapeAtAFixing) {
    struct Case {
        const char* name;
        PayoffOps payoff;
        double x;
        double expected;
    };
    // The collars clamp from the inside out: at 0.06 the inner Min gives 0.04 and the outer Max
    // with 0.01 keeps it. The leveraged case computes 2 * 0.003 - 0.01 = -0.004, which the floor
    // lifts to 0. In the plain form a NaN operand is passed over on either side, so the other
    // operand is returned.
    const Case cases[] = {
        {"Index", P::index(), 0.05, 0.05},
        {"Const", P::constant(0.03), 0.07, 0.03},
        {"Minus(Index, Const)", P::minus(P::index(), P::constant(0.01)), 0.05, 0.05 - 0.01},
        {"Minus(Const, Index)", P::minus(P::constant(0.01), P::index()), 0.05, 0.01 - 0.05},
        {"Times", P::times(P::constant(2.0), P::index()), 0.05, 0.1},
        {"Plus", P::plus(P::index(), P::constant(0.01)), 0.05, 0.05 + 0.01},
        {"collar above the cap", P::max(P::min(P::index(), P::constant(0.04)), P::constant(0.01)), 0.06, 0.04},
        {"collar below the floor", P::max(P::min(P::index(), P::constant(0.04)), P::constant(0.01)), 0.0, 0.01},
        {"leveraged floored", P::max(P::minus(P::times(P::constant(2), P::index()), P::constant(0.01)), P::constant(0)),
         0.003, 0.0},
        {"Max over NaN", P::max(P::index(), P::constant(nan())), 0.02, 0.02},
        {"Min over NaN", P::min(P::constant(nan()), P::index()), 0.02, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << c.x);
        auto plain = c.payoff.eval(c.x);
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, c.expected);
        // The differentiable form compares value parts only: a NaN operand is
        // not passed over there.
        if (std::string_view(c.name).find("NaN") != std::string_view::npos) continue;
        auto dual = c.payoff.eval(Dual(c.x));
        ASSERT_TRUE(dual);
        EXPECT_EQ(dual->value(), c.expected);
    }
}

// At a tie Max and Min have no unique derivative, so the rule is a convention: the left operand
// wins. Max(Index, 0.03) at 0.03 therefore gives 1, while Max(0.03, Index) at the same point gives
// 0, although both have the same value. Swapping operands in a payoff can change its
// sensitivities.
TEST_F(PayoffTape, TiesPassTheLeftOperandsDerivative) {
    struct Case {
        const char* name;
        PayoffOps payoff;
        double x;
        double derivative;
    };
    const Case cases[] = {
        {"Max(Index, Index)", P::max(P::index(), P::index()), 0.03, 1.0},
        {"Min(Index, Index)", P::min(P::index(), P::index()), 0.03, 1.0},
        {"Max(Index, Const) on the tie", P::max(P::index(), P::constant(0.03)), 0.03, 1.0},
        {"Max(Const, Index) on the tie", P::max(P::constant(0.03), P::index()), 0.03, 0.0},
        {"Min(Const, Index) below", P::min(P::constant(0.04), P::index()), 0.03, 1.0},
        {"Times(Const 2, Index)", P::times(P::constant(2.0), P::index()), 0.03, 2.0},
        {"Minus(Const, Index)", P::minus(P::constant(0.01), P::index()), 0.03, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh input for each case keeps its adjoint apart from those of earlier cases, as the
        // recording is not wound back inside the loop.
        const Dual x(c.x);
        auto y = c.payoff.eval(x);
        ASSERT_TRUE(y);
        ASSERT_TRUE(y->backward_to_mark());
        EXPECT_EQ(plain_adjoint(x), c.derivative);
    }
}

TEST(PayoffOps, EqualityAndHashFollowTheStructureAndConstantBits) {
    const PayoffOps collar = P::max(P::min(P::index(), P::constant(0.04)), P::constant(0.01));
    const PayoffOps copy = collar;
    EXPECT_EQ(copy, collar);
    EXPECT_EQ(std::hash<PayoffOps>{}(copy), std::hash<PayoffOps>{}(collar));
    // Constants compare by bit pattern, the opposite of what == on doubles does in both special
    // cases: 0.0 and -0.0 differ, while a NaN equals the same NaN. This keeps equality reflexive
    // and in step with the hash.
    EXPECT_NE(P::constant(0.0), P::constant(-0.0));
    EXPECT_NE(std::hash<PayoffOps>{}(P::constant(0.0)), std::hash<PayoffOps>{}(P::constant(-0.0)));
    EXPECT_EQ(P::constant(nan()), P::constant(nan()));
    EXPECT_NE(P::minus(P::index(), P::constant(1)), P::minus(P::constant(1), P::index()));
    EXPECT_NE(P::max(P::index(), P::index()), P::min(P::index(), P::index()));
    // Three insertions leave two entries, because the copy hashes and compares like the original.
    const std::unordered_set<PayoffOps> set{collar, copy, P::index()};
    EXPECT_EQ(set.size(), 2u);
}

TEST(PayoffOps, CopiesAreDeep) {
    PayoffOps a = P::plus(P::index(), P::constant(0.01));
    const PayoffOps b = a;
    // Reassigning the source must leave the copy whole; operands shared between the two could
    // change under b.
    a = P::index();
    EXPECT_EQ(b.debug(), "Plus(Index, Const(0.01))");
}

TEST(PayoffOps, DebugTextNamesVariantsAndOperands) {
    EXPECT_EQ(P::index().debug(), "Index");
    EXPECT_EQ(P::max(P::index(), P::constant(0.02)).debug(), "Max(Index, Const(0.02))");
    EXPECT_EQ(P::minus(P::times(P::constant(2), P::index()), P::constant(1e-7)).debug(),
              "Minus(Times(Const(2.0), Index), Const(1e-7))");
}

TEST(PayoffOps, RecordsRoundTripInTheTaggedForm) {
    const char* text = R"({"Max":[{"Min":["Index",{"Const":0.05}]},{"Const":0.01}]})";
    auto read = from_json_text<PayoffOps>(text);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, P::max(P::min(P::index(), P::constant(0.05)), P::constant(0.01)));
    EXPECT_EQ(to_json_text(*read), text);
    EXPECT_EQ(to_json_text(P::index()), R"("Index")");
    // The negative zero matters here: since equality tells the two zeros apart, the record has to
    // keep the sign for this case to pass.
    for (const auto& p : {P::times(P::constant(2), P::index()), P::plus(P::index(), P::constant(-0.0)),
                          P::minus(P::constant(1), P::index())}) {
        auto back = from_json<PayoffOps>(to_json(p));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, p) << p.debug();
    }
}

TEST(PayoffOps, RecordsRefuseOtherShapes) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The path in front of a message names the nesting, with operands counted from zero:
    // Plus[1].Const is the constant inside the second operand. Operand counts are checked in both
    // directions, and a bare "Const" is refused because that variant needs a number, whereas
    // "Index" stands alone.
    const Case cases[] = {
        {R"({"Max":["Index"]})", "Max: invalid length 1, expected tuple variant PayoffOps::Max with 2 elements"},
        {R"({"Max":["Index","Index","Index"]})", "Max: invalid length 3, expected fewer elements in array"},
        {R"({"max":["Index","Index"]})",
         "max: unknown variant `max`, expected one of `Max`, `Min`, `Times`, `Plus`, `Minus`, `Const`, `Index`"},
        {R"("index")",
         "unknown variant `index`, expected one of `Max`, `Min`, `Times`, `Plus`, `Minus`, `Const`, `Index`"},
        {R"({"Const":"x"})", "Const: invalid type: string \"x\", expected f64"},
        {R"({"Plus":["Index",{"Const":true}]})", "Plus[1].Const: invalid type: boolean `true`, expected f64"},
        {R"("Const")", "invalid type: unit variant, expected newtype variant"},
        {R"(3)", "invalid type: integer `3`, expected enum PayoffOps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = from_json_text<PayoffOps>(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().detail(), c.message);
    }
}

}  // namespace
}  // namespace ravelind
