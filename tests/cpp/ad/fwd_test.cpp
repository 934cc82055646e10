#include "ad/dual.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

namespace ravelind {
namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

NestedFwd nested(double v, double d1 = 0.0, double d2 = 0.0, double d12 = 0.0) { return {{v, d1}, {d2, d12}}; }
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_bits(const NestedFwd& a, const NestedFwd& b) {
    return same_bits(a.val.val, b.val.val) && same_bits(a.val.der, b.val.der) && same_bits(a.der.val, b.der.val) &&
           same_bits(a.der.der, b.der.der);
}
// Equal as numbers, NaN matching NaN: zeros of either sign are alike.
bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
std::string show(const NestedFwd& x) {
    return testing::PrintToString(std::array{x.val.val, x.val.der, x.der.val, x.der.der});
}

// The nested operations against the full four-part rules: bit for bit once a
// direction is seeded; with zero directions the plain part bit for bit and
// every direction part the same number (zeros stay zeros, NaNs stay NaNs).
TEST(NestedForward, OperationsAgreeWithTheFullRules) {
    struct Op {
        const char* name;
        std::function<NestedFwd(const NestedFwd&, const NestedFwd&)> library;
        std::function<NestedFwd(const NestedFwd&, const NestedFwd&)> full;
    };
    const Op ops[] = {
        {"x * y", [](auto& x, auto& y) { return x * y; }, [](auto& x, auto& y) { return detail::fwd_mul(x, y); }},
        {"x / y", [](auto& x, auto& y) { return x / y; }, [](auto& x, auto& y) { return detail::fwd_div(x, y); }},
        {"exp x", [](auto& x, auto&) { return exp(x); }, [](auto& x, auto&) { return detail::fwd_exp(x); }},
        {"ln x", [](auto& x, auto&) { return log(x); }, [](auto& x, auto&) { return detail::fwd_log(x); }},
        {"sqrt x", [](auto& x, auto&) { return sqrt(x); }, [](auto& x, auto&) { return detail::fwd_sqrt(x); }},
    };
    const double plain[] = {2.5, -0.75, 0.0, -0.0, 1e-310, 1e300, -1e300, 800.0, -800.0, inf, -inf, nan};
    const NestedFwd seeded[] = {nested(1.5, 1.0), nested(-2.0, 0.0, 0.5), nested(0.3, 0.0, 0.0, -2.0),
                                nested(4.0, -0.0, 0.0, 1.0), nested(0.0, 1.0, 1.0, 1.0), nested(inf, 1.0)};
    for (const Op& op : ops) {
        for (double a : plain) {
            for (double b : plain) {
                const NestedFwd x = nested(a, 0.0, -0.0), y = nested(b, -0.0, 0.0, -0.0);
                const NestedFwd got = op.library(x, y), want = op.full(x, y);
                SCOPED_TRACE(testing::Message() << op.name << " with x = " << show(x) << ", y = " << show(y)
                                                << ": got " << show(got) << ", full rules " << show(want));
                EXPECT_TRUE(same_bits(got.val.val, want.val.val));
                EXPECT_TRUE(same_number(got.val.der, want.val.der));
                EXPECT_TRUE(same_number(got.der.val, want.der.val));
                EXPECT_TRUE(same_number(got.der.der, want.der.der));
            }
            for (const NestedFwd& s : seeded) {
                for (const auto& [x, y] : {std::pair{s, nested(a)}, std::pair{nested(a), s}}) {
                    const NestedFwd got = op.library(x, y), want = op.full(x, y);
                    SCOPED_TRACE(testing::Message() << op.name << " with x = " << show(x) << ", y = " << show(y)
                                                    << ": got " << show(got) << ", full rules " << show(want));
                    EXPECT_TRUE(same_bits(got, want));
                }
            }
        }
    }
}

// Formulas compute their plain value in doubles and the nested value only when
// a direction is nonzero or a step leaves the finite range; either way the
// value must be that of the nested operations applied step by step, for
// inputs that overflow, divide by zero, take roots and logarithms of zero or
// of negatives, and for seeded directions (where it must match bit for bit,
// NaNs alike).
// Each formula's result is fed into a second formula, so a result's own
// record of its directions is exercised too.
TEST(NestedForward, FormulasAgreeWithTheNestedOperationsStepByStep) {
    struct Formula {
        const char* name;
        std::function<Dual(const Dual&, const Dual&)> dual;
        std::function<NestedFwd(const NestedFwd&, const NestedFwd&)> nested;
    };
    const NestedFwd two = nested_constant(2.0);
    const Formula formulas[] = {
        {"x * y + x", [](auto& x, auto& y) -> Dual { return x * y + x; },
         [](auto& x, auto& y) { return x * y + x; }},
        {"(x - y) / (x * y)", [](auto& x, auto& y) -> Dual { return (x - y) / (x * y); },
         [](auto& x, auto& y) { return (x - y) / (x * y); }},
        {"exp(x * 2) * y", [](auto& x, auto& y) -> Dual { return exp(x * 2.0) * y; },
         [&](auto& x, auto& y) { return exp(x * two) * y; }},
        {"ln(x / y) + sqrt(y)", [](auto& x, auto& y) -> Dual { return log(x / y) + sqrt(y); },
         [](auto& x, auto& y) { return log(x / y) + sqrt(y); }},
        {"pow(x, y) - x", [](auto& x, auto& y) -> Dual { return pow(x, y) - x; },
         [](auto& x, auto& y) {
             const NestedFwd ln_x = log(x);
             return exp(y * ln_x) - x;
         }},
        {"max(abs(x), y) * min(x, y)", [](auto& x, auto& y) -> Dual { return max(abs(x), y) * min(x, y); },
         [](auto& x, auto& y) {
             const NestedFwd ax = x.val.val >= 0.0 ? x : negated(x);
             return (ax.val.val >= y.val.val ? ax : y) * (x.val.val <= y.val.val ? x : y);
         }},
    };
    const double plain[] = {2.5, -0.75, 0.0, -0.0, 1e-310, 1e300, -1e300, 800.0, inf, -inf, nan};
    const NestedFwd directions[] = {nested(0.0), nested(0.0, 1.0), nested(0.0, 0.0, 0.5, -2.0)};
    for (const Formula& f : formulas) {
        for (double a : plain) {
            for (double b : plain) {
                for (const NestedFwd& d : directions) {
                    const NestedFwd xv = nested(a, d.val.der, d.der.val, d.der.der), yv = nested(b, 0.0, -0.0);
                    const Dual x = Dual::constant(xv), y = Dual::constant(yv);
                    const Dual r = f.dual(x, y);
                    const Dual again = f.dual(r, y);
                    const NestedFwd want = f.nested(xv, yv), want_again = f.nested(want, yv);
                    for (const auto& [got, expected] : {std::pair{r.fwd(), want}, std::pair{again.fwd(), want_again}}) {
                        SCOPED_TRACE(testing::Message() << f.name << " with x = " << show(xv) << ", y = " << show(yv)
                                                        << ": got " << show(got) << ", step by step "
                                                        << show(expected));
                        if (detail::zero_directions(d)) {
                            EXPECT_TRUE(same_bits(got.val.val, expected.val.val));
                            EXPECT_TRUE(same_number(got.val.der, expected.val.der));
                            EXPECT_TRUE(same_number(got.der.val, expected.der.val));
                            EXPECT_TRUE(same_number(got.der.der, expected.der.der));
                        } else {
                            // Bit for bit; a NaN's sign depends on operand order, which the
                            // compiler may swap.
                            for (auto part : {&NestedFwd::val, &NestedFwd::der}) {
                                for (auto sub : {&Fwd<double>::val, &Fwd<double>::der}) {
                                    const double g = got.*part.*sub, e = expected.*part.*sub;
                                    EXPECT_TRUE(same_bits(g, e) || (std::isnan(g) && std::isnan(e)));
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

class NestedTapeTest : public ::testing::Test {
protected:
    void SetUp() override { start_recording_fwd(); }
    void TearDown() override {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

// exp(x × y) ÷ x + sqrt(y) recorded as one node, against its partials and
// the sweep worked out with the full rules. Seeding a direction on x must give
// exactly those nested partials and adjoints; leaving it unseeded must give the
// same plain parts bit for bit, with zero directions.
TEST_F(NestedTapeTest, RecordedPartialsAndAdjointsAgreeWithTheFullRules) {
    using detail::fwd_div;
    using detail::fwd_exp;
    using detail::fwd_mul;
    using detail::fwd_sqrt;
    for (double seed : {0.0, 1.0}) {
        SCOPED_TRACE(testing::Message() << "direction of x seeded with " << seed);
        start_recording_fwd();
        const NestedFwd xv = nested(0.83, seed, 0.0, 0.0), yv = nested(-1.3, 0.0, seed, 0.0);
        Dual x = Dual::constant(xv), y = Dual::constant(yv);
        x.put_on_tape();
        y.put_on_tape();
        const Dual r = exp(x * y) / x + sqrt(y * y);

        // Children in formula order: x, y (inside the exponential), x (divisor), y, y (under the root).
        const NestedFwd one = nested_one;
        const NestedFwd e = fwd_exp(fwd_mul(xv, yv));
        const NestedFwd yy = fwd_mul(yv, yv), root = fwd_sqrt(yy);
        const NestedFwd w_exp = fwd_mul(fwd_mul(one, one), fwd_div(one, xv));
        const NestedFwd w_mul = fwd_mul(w_exp, e);
        const NestedFwd w_root = fwd_mul(fwd_mul(one, one), fwd_div(nested(0.5), root));
        const NestedFwd partials[] = {fwd_mul(w_mul, yv), fwd_mul(w_mul, xv),
                                      fwd_mul(fwd_mul(one, one), negated(fwd_div(e, fwd_mul(xv, xv)))),
                                      fwd_mul(w_root, yv), fwd_mul(w_root, yv)};
        const NestedFwd value = fwd_div(e, xv) + root;
        ASSERT_EQ(r.node()->arity, 5u);
        const bool full = seed != 0.0;
        auto check = [&](const NestedFwd& got, const NestedFwd& want) {
            SCOPED_TRACE(testing::Message() << "got " << show(got) << ", full rules " << show(want));
            if (full) {
                EXPECT_TRUE(same_bits(got, want));
            } else {
                EXPECT_TRUE(same_bits(got.val.val, want.val.val));
                EXPECT_TRUE(detail::zero_directions(got));
                EXPECT_TRUE(detail::zero_directions(want));
            }
        };
        check(r.fwd(), value);
        for (std::size_t k = 0; k < 5; ++k) {
            SCOPED_TRACE(testing::Message() << "partial " << k);
            check(r.node()->partial(k), partials[k]);
        }

        ASSERT_TRUE(r.backward_to_mark());
        // The sweep adds one × partial into each occurrence, in child order.
        NestedFwd dx = nested_zero, dy = nested_zero;
        dx += fwd_mul(one, partials[0]);
        dy += fwd_mul(one, partials[1]);
        dx += fwd_mul(one, partials[2]);
        dy += fwd_mul(one, partials[3]);
        dy += fwd_mul(one, partials[4]);
        check(*x.adjoint(), dx);
        check(*y.adjoint(), dy);
    }
}

// A formula whose plain weights are not finite keeps the nested weights,
// whose directions the full rules make NaN, and sweeps them in full.
TEST_F(NestedTapeTest, NonFiniteWeightsKeepTheFullRules) {
    Dual x(0.0);
    const Dual r = log(x) * 2.0;
    ASSERT_EQ(r.node()->arity, 1u);
    const NestedFwd want = detail::fwd_mul(detail::fwd_mul(nested_one, nested(2.0)),
                                           detail::fwd_div(nested_one, nested(0.0)));
    EXPECT_TRUE(same_bits(r.node()->partial(0), want)) << show(r.node()->partial(0));
    ASSERT_TRUE(r.backward_to_mark());
    EXPECT_EQ(x.adjoint()->val.val, inf);
    EXPECT_TRUE(std::isnan(x.adjoint()->val.der));
}

}  // namespace
}  // namespace ravelind
