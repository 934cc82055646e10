#pragma once
// Formula templates: arithmetic on numbers builds a tree that computes every
// intermediate value at once and, when collapsed into a `Dual`, records the
// whole formula as one tape node whose children are its leaf numbers, each
// with the chain-rule product of the local partials along its path.
//
// Included by ad/dual.hpp; not meant to be included on its own.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>


namespace ravelind {

// Every template first computes its plain value in doubles. The nested rules
// give exactly that value with zero directions when every leaf has zero
// directions and every operation takes its short path (see ad/fwd.hpp); the
// short paths need finite results, checked all at once at the root: the sum
// of r × 0 over the results r to check is 0 exactly when all are finite. Only when the flag is down are the nested
// values computed, from the leaves up, by the nested operations themselves,
// so either way the value is the one the nested rules give. The plain value
// is the plain part of the nested one: the nested rules compute it by the
// same double arithmetic.

namespace detail {
template <class A>
inline constexpr bool guarded_v = std::remove_cvref_t<A>::guarded;
}  // namespace detail

// A constant operand: takes no part in the node.
struct Const {
    double value;
    explicit Const(double k) : value(k) {}
    double plain() const { return value; }
    static constexpr std::uint64_t leaf_bits() { return 0; }
    static constexpr bool guarded = false;
    static constexpr double guard() { return 0.0; }
    static constexpr bool plain_exact() { return true; }
    NestedFwd nested() const { return nested_constant(value); }
    static constexpr bool has_node() { return false; }
    void push_adj(TapeNode&, const NestedFwd&) const {}
    static constexpr double push_plain_adj(TapeNode&, double) { return 0.0; }
};

// Operands are held as `stored_t` (see below): constants and inner templates
// by value, numbers by reference. A template lives only within the expression
// that builds it (operators and conversions take templates as temporaries
// only), so the references never outlive their numbers. Holding inner
// templates by value lets the compiler build the tree in place instead of
// through a chain of references.
template <class Op, class L, class R>
struct BinExpr {
    double value;
    [[no_unique_address]] typename Op::PlainCache cache;
    L lhs;
    R rhs;

    RAVELIND_INLINE BinExpr(L l, R r) : lhs(std::move(l)), rhs(std::move(r)) {
        const double x = lhs.plain(), y = rhs.plain();
        value = Op::plain_value(x, y, cache);
    }
    double plain() const { return value; }
    RAVELIND_INLINE std::uint64_t leaf_bits() const { return lhs.leaf_bits() | rhs.leaf_bits(); }
    // Whether any result below needs a finiteness check; the guard sums only those.
    static constexpr bool guarded = Op::guarded || detail::guarded_v<L> || detail::guarded_v<R>;
    RAVELIND_INLINE double guard() const {
        if constexpr (Op::guarded) {
            double g = Op::guard(lhs.plain(), rhs.plain(), value, cache);
            if constexpr (detail::guarded_v<L>) g = lhs.guard() + g;
            if constexpr (detail::guarded_v<R>) g = rhs.guard() + g;
            return g;
        } else if constexpr (detail::guarded_v<L> && detail::guarded_v<R>) {
            return lhs.guard() + rhs.guard();
        } else if constexpr (detail::guarded_v<L>) {
            return lhs.guard();
        } else {
            return rhs.guard();
        }
    }
    // Whether the plain value with zero directions is the nested value.
    RAVELIND_INLINE bool plain_exact() const {
        if constexpr (guarded)
            return (leaf_bits() >> 63) == 0 && guard() == 0.0;
        else
            return (leaf_bits() >> 63) == 0;
    }
    NestedFwd nested() const {
        typename Op::Cache c;
        return Op::value(lhs.nested(), rhs.nested(), c);
    }
    bool has_node() const { return lhs.has_node() || rhs.has_node(); }
    // The nested weights, at the nested values of the operands.
    void push_adj(TapeNode& node, const NestedFwd& w) const {
        const NestedFwd x = lhs.nested(), y = rhs.nested();
        typename Op::Cache c;
        const NestedFwd r = Op::value(x, y, c);
        if (lhs.has_node()) lhs.push_adj(node, w * Op::d_lhs(x, y, r, c));
        if (rhs.has_node()) rhs.push_adj(node, w * Op::d_rhs(x, y, r, c));
    }
    // `push_adj` on plain parts alone; returns a guard that is 0 when every
    // weight is finite and NaN otherwise.
    RAVELIND_INLINE double push_plain_adj(TapeNode& node, double w) const {
        const double x = lhs.plain(), y = rhs.plain(), r = value;
        double guard = 0.0;
        if (lhs.has_node()) guard += lhs.push_plain_adj(node, w * Op::plain_d_lhs(x, y, r, cache));
        if (rhs.has_node()) guard += rhs.push_plain_adj(node, w * Op::plain_d_rhs(x, y, r, cache));
        return guard;
    }
};

template <class Op, class A>
struct UnExpr {
    double value;
    A operand;

    RAVELIND_INLINE explicit UnExpr(A a) : operand(std::move(a)) {
        const double x = operand.plain();
        value = Op::plain_value(x);
    }
    // With its plain value computed before from the same plain operand.
    RAVELIND_INLINE UnExpr(A a, double known) : value(known), operand(std::move(a)) {}
    double plain() const { return value; }
    RAVELIND_INLINE std::uint64_t leaf_bits() const { return operand.leaf_bits(); }
    static constexpr bool guarded = Op::guarded || detail::guarded_v<A>;
    RAVELIND_INLINE double guard() const {
        if constexpr (Op::guarded && detail::guarded_v<A>)
            return operand.guard() + Op::guard(operand.plain(), value);
        else if constexpr (Op::guarded)
            return Op::guard(operand.plain(), value);
        else
            return operand.guard();
    }
    RAVELIND_INLINE bool plain_exact() const {
        if constexpr (guarded)
            return (leaf_bits() >> 63) == 0 && guard() == 0.0;
        else
            return (leaf_bits() >> 63) == 0;
    }
    NestedFwd nested() const { return Op::value(operand.nested()); }
    bool has_node() const { return operand.has_node(); }
    void push_adj(TapeNode& node, const NestedFwd& w) const {
        if (!operand.has_node()) return;
        const NestedFwd x = operand.nested();
        operand.push_adj(node, w * Op::d(x, Op::value(x)));
    }
    RAVELIND_INLINE double push_plain_adj(TapeNode& node, double w) const {
        if (!operand.has_node()) return 0.0;
        return operand.push_plain_adj(node, w * Op::plain_d(operand.plain(), value));
    }
};

// The operations: value and local partial by each operand, nested and plain,
// and `guard`: 0 when, for operands with zero directions, the nested
// operation gives the plain result with zero directions, NaN otherwise. Comparisons use the
// plain values only; an unordered comparison is false. The plain forms use
// the same double arithmetic as the plain parts of the nested ones.
struct NoCache {};

// Sums, differences and selections of values with zero directions have zero directions.
struct AddOp {
    static constexpr bool guarded = false;
    using Cache = NoCache;
    using PlainCache = NoCache;
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x + y; }
    static NestedFwd d_lhs(const NestedFwd&, const NestedFwd&, const NestedFwd&, const Cache&) { return nested_one; }
    static NestedFwd d_rhs(const NestedFwd&, const NestedFwd&, const NestedFwd&, const Cache&) { return nested_one; }
    RAVELIND_INLINE static double plain_value(double x, double y, PlainCache&) { return x + y; }
    RAVELIND_INLINE static double guard(double, double, double, const PlainCache&) { return 0.0; }
    RAVELIND_INLINE static double plain_d_lhs(double, double, double, const PlainCache&) { return 1.0; }
    RAVELIND_INLINE static double plain_d_rhs(double, double, double, const PlainCache&) { return 1.0; }
};
struct SubOp {
    static constexpr bool guarded = false;
    using Cache = NoCache;
    using PlainCache = NoCache;
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x - y; }
    static NestedFwd d_lhs(const NestedFwd&, const NestedFwd&, const NestedFwd&, const Cache&) { return nested_one; }
    static NestedFwd d_rhs(const NestedFwd&, const NestedFwd&, const NestedFwd&, const Cache&) {
        return nested_constant(-1.0);
    }
    RAVELIND_INLINE static double plain_value(double x, double y, PlainCache&) { return x - y; }
    RAVELIND_INLINE static double guard(double, double, double, const PlainCache&) { return 0.0; }
    RAVELIND_INLINE static double plain_d_lhs(double, double, double, const PlainCache&) { return 1.0; }
    RAVELIND_INLINE static double plain_d_rhs(double, double, double, const PlainCache&) { return -1.0; }
};
struct MulOp {
    static constexpr bool guarded = true;
    using Cache = NoCache;
    using PlainCache = NoCache;
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x * y; }
    static NestedFwd d_lhs(const NestedFwd&, const NestedFwd& y, const NestedFwd&, const Cache&) { return y; }
    static NestedFwd d_rhs(const NestedFwd& x, const NestedFwd&, const NestedFwd&, const Cache&) { return x; }
    RAVELIND_INLINE static double plain_value(double x, double y, PlainCache&) { return x * y; }
    RAVELIND_INLINE static double guard(double, double, double r, const PlainCache&) { return r * 0.0; }
    RAVELIND_INLINE static double plain_d_lhs(double, double y, double, const PlainCache&) { return y; }
    RAVELIND_INLINE static double plain_d_rhs(double x, double, double, const PlainCache&) { return x; }
};
struct DivOp {
    static constexpr bool guarded = true;
    using Cache = NoCache;
    using PlainCache = NoCache;
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x / y; }
    static NestedFwd d_lhs(const NestedFwd&, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return nested_one / y;
    }
    static NestedFwd d_rhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return negated(x / (y * y));
    }
    RAVELIND_INLINE static double plain_value(double x, double y, PlainCache&) { return x / y; }
    RAVELIND_INLINE static double guard(double, double, double r, const PlainCache&) { return r * 0.0; }
    RAVELIND_INLINE static double plain_d_lhs(double, double y, double, const PlainCache&) { return 1.0 / y; }
    RAVELIND_INLINE static double plain_d_rhs(double x, double y, double, const PlainCache&) { return -(x / (y * y)); }
};
// x^y = exp(y × ln x); ln x is kept from the value for the partials.
struct PowOp {
    static constexpr bool guarded = true;
    struct Cache {
        NestedFwd ln_x;
    };
    struct PlainCache {
        double ln_x;
    };
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache& c) {
        c.ln_x = ravelind::log(x);
        return ravelind::exp(y * c.ln_x);
    }
    static NestedFwd d_lhs(const NestedFwd&, const NestedFwd& y, const NestedFwd&, const Cache& c) {
        return y * ravelind::exp((y - nested_one) * c.ln_x);
    }
    static NestedFwd d_rhs(const NestedFwd&, const NestedFwd&, const NestedFwd& r, const Cache& c) {
        return c.ln_x * r;
    }
    RAVELIND_INLINE static double plain_value(double x, double y, PlainCache& c) {
        c.ln_x = std::log(x);
        return std::exp(y * c.ln_x);
    }
    // The logarithm, the product and the exponential each take their short path.
    RAVELIND_INLINE static double guard(double, double y, double r, const PlainCache& c) {
        return (c.ln_x * 0.0 + (y * c.ln_x) * 0.0) + r * 0.0;
    }
    RAVELIND_INLINE static double plain_d_lhs(double, double y, double, const PlainCache& c) {
        return y * std::exp((y - 1.0) * c.ln_x);
    }
    RAVELIND_INLINE static double plain_d_rhs(double, double, double r, const PlainCache& c) { return c.ln_x * r; }
};
struct MaxOp {
    static constexpr bool guarded = false;
    using Cache = NoCache;
    using PlainCache = NoCache;
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x.val.val >= y.val.val ? x : y; }
    static NestedFwd d_lhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return x.val.val > y.val.val ? nested_one : nested_zero;
    }
    static NestedFwd d_rhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return y.val.val > x.val.val ? nested_one : nested_zero;
    }
    RAVELIND_INLINE static double plain_value(double x, double y, PlainCache&) { return x >= y ? x : y; }
    RAVELIND_INLINE static double guard(double, double, double, const PlainCache&) { return 0.0; }
    RAVELIND_INLINE static double plain_d_lhs(double x, double y, double, const PlainCache&) { return x > y ? 1.0 : 0.0; }
    RAVELIND_INLINE static double plain_d_rhs(double x, double y, double, const PlainCache&) { return y > x ? 1.0 : 0.0; }
};
struct MinOp {
    static constexpr bool guarded = false;
    using Cache = NoCache;
    using PlainCache = NoCache;
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x.val.val <= y.val.val ? x : y; }
    static NestedFwd d_lhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return x.val.val < y.val.val ? nested_one : nested_zero;
    }
    static NestedFwd d_rhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return y.val.val < x.val.val ? nested_one : nested_zero;
    }
    RAVELIND_INLINE static double plain_value(double x, double y, PlainCache&) { return x <= y ? x : y; }
    RAVELIND_INLINE static double guard(double, double, double, const PlainCache&) { return 0.0; }
    RAVELIND_INLINE static double plain_d_lhs(double x, double y, double, const PlainCache&) { return x < y ? 1.0 : 0.0; }
    RAVELIND_INLINE static double plain_d_rhs(double x, double y, double, const PlainCache&) { return y < x ? 1.0 : 0.0; }
};

struct ExpOp {
    static constexpr bool guarded = true;
    static NestedFwd value(const NestedFwd& x) { return ravelind::exp(x); }
    static NestedFwd d(const NestedFwd&, const NestedFwd& r) { return r; }
    RAVELIND_INLINE static double plain_value(double x) { return std::exp(x); }
    RAVELIND_INLINE static double guard(double, double r) { return r * 0.0; }
    RAVELIND_INLINE static double plain_d(double, double r) { return r; }
};
struct LogOp {
    static constexpr bool guarded = true;
    static NestedFwd value(const NestedFwd& x) { return ravelind::log(x); }
    static NestedFwd d(const NestedFwd& x, const NestedFwd&) { return nested_one / x; }
    RAVELIND_INLINE static double plain_value(double x) { return std::log(x); }
    RAVELIND_INLINE static double guard(double, double r) { return r * 0.0; }
    RAVELIND_INLINE static double plain_d(double x, double) { return 1.0 / x; }
};
struct SqrtOp {
    static constexpr bool guarded = true;
    static NestedFwd value(const NestedFwd& x) { return ravelind::sqrt(x); }
    static NestedFwd d(const NestedFwd&, const NestedFwd& r) { return nested_constant(0.5) / r; }
    RAVELIND_INLINE static double plain_value(double x) { return std::sqrt(x); }
    RAVELIND_INLINE static double guard(double, double r) {
        return r > 0.0 ? r * 0.0 : std::numeric_limits<double>::quiet_NaN();
    }
    RAVELIND_INLINE static double plain_d(double, double r) { return 0.5 / r; }
};
struct AbsOp {
    static constexpr bool guarded = false;
    static NestedFwd value(const NestedFwd& x) { return x.val.val >= 0.0 ? x : negated(x); }
    static NestedFwd d(const NestedFwd& x, const NestedFwd&) {
        return x.val.val >= 0.0 ? nested_one : nested_constant(-1.0);
    }
    RAVELIND_INLINE static double plain_value(double x) { return x >= 0.0 ? x : -x; }
    RAVELIND_INLINE static double guard(double, double) { return 0.0; }
    RAVELIND_INLINE static double plain_d(double x, double) { return x >= 0.0 ? 1.0 : -1.0; }
};

namespace detail {

// Operand kinds of a formula: numbers, templates and plain doubles.
template <class A>
using plain_t = std::remove_cvref_t<A>;

template <class A>
concept Number = std::is_same_v<plain_t<A>, Dual>;

// A number (any value category), a plain double, or a template passed as a temporary.
template <class A>
concept FormulaOperand =
    Number<A> || std::is_arithmetic_v<plain_t<A>> || (Formula<A> && !std::is_lvalue_reference_v<A>);

template <class A>
concept Differentiable = Number<A> || (Formula<A> && !std::is_lvalue_reference_v<A>);

template <class A, class B>
concept OperandPair = FormulaOperand<A> && FormulaOperand<B> && (Differentiable<A> || Differentiable<B>);

template <class A>
using stored_t = std::conditional_t<std::is_arithmetic_v<plain_t<A>>, Const,
                                    std::conditional_t<Number<A>, const Dual&, plain_t<A>>>;

template <class A>
RAVELIND_INLINE stored_t<A> as_operand(A&& a) {
    if constexpr (std::is_arithmetic_v<plain_t<A>>)
        return Const(static_cast<double>(a));
    else
        return std::forward<A>(a);
}

template <class Op, class A, class B>
RAVELIND_INLINE BinExpr<Op, stored_t<A>, stored_t<B>> binary(A&& a, B&& b) {
    return {as_operand(std::forward<A>(a)), as_operand(std::forward<B>(b))};
}

}  // namespace detail

template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto operator+(A&& a, B&& b) {
    return detail::binary<AddOp>(std::forward<A>(a), std::forward<B>(b));
}
template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto operator-(A&& a, B&& b) {
    return detail::binary<SubOp>(std::forward<A>(a), std::forward<B>(b));
}
template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto operator*(A&& a, B&& b) {
    return detail::binary<MulOp>(std::forward<A>(a), std::forward<B>(b));
}
template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto operator/(A&& a, B&& b) {
    return detail::binary<DivOp>(std::forward<A>(a), std::forward<B>(b));
}
template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto pow(A&& a, B&& b) {
    return detail::binary<PowOp>(std::forward<A>(a), std::forward<B>(b));
}
template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto max(A&& a, B&& b) {
    return detail::binary<MaxOp>(std::forward<A>(a), std::forward<B>(b));
}
template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto min(A&& a, B&& b) {
    return detail::binary<MinOp>(std::forward<A>(a), std::forward<B>(b));
}

template <class A>
    requires detail::Differentiable<A>
RAVELIND_INLINE auto exp(A&& a) {
    return UnExpr<ExpOp, detail::stored_t<A>>(detail::as_operand(std::forward<A>(a)));
}
// exp(a) where std::exp of a's plain value is already known (`value`): the
// same formula and node, without computing the exponential again.
template <class A>
    requires detail::Differentiable<A>
RAVELIND_INLINE auto exp_known(A&& a, double value) {
    return UnExpr<ExpOp, detail::stored_t<A>>(detail::as_operand(std::forward<A>(a)), value);
}
template <class A>
    requires detail::Differentiable<A>
RAVELIND_INLINE auto log(A&& a) {
    return UnExpr<LogOp, detail::stored_t<A>>(detail::as_operand(std::forward<A>(a)));
}
template <class A>
    requires detail::Differentiable<A>
RAVELIND_INLINE auto sqrt(A&& a) {
    return UnExpr<SqrtOp, detail::stored_t<A>>(detail::as_operand(std::forward<A>(a)));
}
template <class A>
    requires detail::Differentiable<A>
RAVELIND_INLINE auto abs(A&& a) {
    return UnExpr<AbsOp, detail::stored_t<A>>(detail::as_operand(std::forward<A>(a)));
}

// Collapses a template into one number; the same as `Dual::from`.
template <Formula E>
    requires(!std::is_lvalue_reference_v<E>)
Dual flatten(E&& formula) {
    return Dual(std::move(formula));
}

}  // namespace ravelind
