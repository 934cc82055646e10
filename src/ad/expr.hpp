#pragma once
// Formula templates: arithmetic on numbers builds a tree that computes every
// intermediate value at once and, when collapsed into a `Dual`, records the
// whole formula as one tape node whose children are its leaf numbers, each
// with the chain-rule product of the local partials along its path.
//
// Included by ad/dual.hpp; not meant to be included on its own.

#include <cmath>
#include <type_traits>


namespace ravelind {

// A constant operand: takes no part in the node.
struct Const {
    NestedFwd value;
    explicit Const(double k) : value(nested_constant(k)) {}
    const NestedFwd& fwd() const { return value; }
    static constexpr bool has_node() { return false; }
    bool zero_directions() const { return detail::zero_directions(value); }
    void push_adj(TapeNode&, const NestedFwd&) const {}
    static constexpr bool push_plain_adj(TapeNode&, double) { return true; }
};

// Operands are held as `stored_t` (see below): constants by value, numbers and
// inner templates by reference. A template lives only within the expression
// that builds it (operators and conversions take templates as temporaries
// only), so the references never outlive their operands, and the tree is not
// copied level by level as it grows.
template <class Op, class L, class R>
struct BinExpr {
    NestedFwd value;
    [[no_unique_address]] typename Op::Cache cache;
    L lhs;
    R rhs;

    RAVELIND_INLINE BinExpr(L l, R r) : lhs(l), rhs(r) { value = Op::value(lhs.fwd(), rhs.fwd(), cache); }
    BinExpr(const BinExpr&) = delete;
    BinExpr& operator=(const BinExpr&) = delete;
    const NestedFwd& fwd() const { return value; }
    bool has_node() const { return lhs.has_node() || rhs.has_node(); }
    RAVELIND_INLINE void push_adj(TapeNode& node, const NestedFwd& w) const {
        if (lhs.has_node()) lhs.push_adj(node, w * Op::d_lhs(lhs.fwd(), rhs.fwd(), value, cache));
        if (rhs.has_node()) rhs.push_adj(node, w * Op::d_rhs(lhs.fwd(), rhs.fwd(), value, cache));
    }
    // Whether this value and every value below it have zero directions.
    RAVELIND_INLINE bool zero_directions() const {
        return detail::zero_directions(value) && cache.zero_directions() && lhs.zero_directions() &&
               rhs.zero_directions();
    }
    // `push_adj` on plain parts alone; false when a weight is not finite.
    RAVELIND_INLINE bool push_plain_adj(TapeNode& node, double w) const {
        const double x = lhs.fwd().val.val, y = rhs.fwd().val.val, r = value.val.val;
        bool ok = true;
        if (lhs.has_node()) ok = lhs.push_plain_adj(node, w * Op::plain_d_lhs(x, y, r, cache)) && ok;
        if (rhs.has_node()) ok = rhs.push_plain_adj(node, w * Op::plain_d_rhs(x, y, r, cache)) && ok;
        return ok;
    }
};

template <class Op, class A>
struct UnExpr {
    NestedFwd value;
    A operand;

    RAVELIND_INLINE explicit UnExpr(A a) : operand(a) { value = Op::value(operand.fwd()); }
    UnExpr(const UnExpr&) = delete;
    UnExpr& operator=(const UnExpr&) = delete;
    const NestedFwd& fwd() const { return value; }
    bool has_node() const { return operand.has_node(); }
    RAVELIND_INLINE void push_adj(TapeNode& node, const NestedFwd& w) const {
        if (operand.has_node()) operand.push_adj(node, w * Op::d(operand.fwd(), value));
    }
    RAVELIND_INLINE bool zero_directions() const {
        return detail::zero_directions(value) && operand.zero_directions();
    }
    RAVELIND_INLINE bool push_plain_adj(TapeNode& node, double w) const {
        if (!operand.has_node()) return true;
        return operand.push_plain_adj(node, w * Op::plain_d(operand.fwd().val.val, value.val.val));
    }
};

// The operations: value and local partial by each operand. Comparisons use
// the plain values only; an unordered comparison is false. The plain_d
// forms give the plain part of the same partial by the same double
// arithmetic, for templates whose values all have zero directions.
struct NoCache {
    static constexpr bool zero_directions() { return true; }
};

struct AddOp {
    using Cache = NoCache;
    RAVELIND_INLINE static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x + y; }
    RAVELIND_INLINE static NestedFwd d_lhs(const NestedFwd&, const NestedFwd&, const NestedFwd&, const Cache&) { return nested_one; }
    RAVELIND_INLINE static NestedFwd d_rhs(const NestedFwd&, const NestedFwd&, const NestedFwd&, const Cache&) { return nested_one; }
    RAVELIND_INLINE static double plain_d_lhs(double, double, double, const Cache&) { return 1.0; }
    RAVELIND_INLINE static double plain_d_rhs(double, double, double, const Cache&) { return 1.0; }
};
struct SubOp {
    using Cache = NoCache;
    RAVELIND_INLINE static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x - y; }
    RAVELIND_INLINE static NestedFwd d_lhs(const NestedFwd&, const NestedFwd&, const NestedFwd&, const Cache&) { return nested_one; }
    RAVELIND_INLINE static NestedFwd d_rhs(const NestedFwd&, const NestedFwd&, const NestedFwd&, const Cache&) {
        return nested_constant(-1.0);
    }
    RAVELIND_INLINE static double plain_d_lhs(double, double, double, const Cache&) { return 1.0; }
    RAVELIND_INLINE static double plain_d_rhs(double, double, double, const Cache&) { return -1.0; }
};
struct MulOp {
    using Cache = NoCache;
    RAVELIND_INLINE static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x * y; }
    RAVELIND_INLINE static NestedFwd d_lhs(const NestedFwd&, const NestedFwd& y, const NestedFwd&, const Cache&) { return y; }
    RAVELIND_INLINE static NestedFwd d_rhs(const NestedFwd& x, const NestedFwd&, const NestedFwd&, const Cache&) { return x; }
    RAVELIND_INLINE static double plain_d_lhs(double, double y, double, const Cache&) { return y; }
    RAVELIND_INLINE static double plain_d_rhs(double x, double, double, const Cache&) { return x; }
};
struct DivOp {
    using Cache = NoCache;
    RAVELIND_INLINE static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x / y; }
    RAVELIND_INLINE static NestedFwd d_lhs(const NestedFwd&, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return nested_one / y;
    }
    RAVELIND_INLINE static NestedFwd d_rhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return negated(x / (y * y));
    }
    RAVELIND_INLINE static double plain_d_lhs(double, double y, double, const Cache&) { return 1.0 / y; }
    RAVELIND_INLINE static double plain_d_rhs(double x, double y, double, const Cache&) { return -(x / (y * y)); }
};
// x^y = exp(y × ln x); ln x is kept from the value for the partials.
struct PowOp {
    struct Cache {
        NestedFwd ln_x;
        bool zero_directions() const { return detail::zero_directions(ln_x); }
    };
    RAVELIND_INLINE static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache& c) {
        c.ln_x = ravelind::log(x);
        return ravelind::exp(y * c.ln_x);
    }
    RAVELIND_INLINE static NestedFwd d_lhs(const NestedFwd&, const NestedFwd& y, const NestedFwd&, const Cache& c) {
        return y * ravelind::exp((y - nested_one) * c.ln_x);
    }
    RAVELIND_INLINE static NestedFwd d_rhs(const NestedFwd&, const NestedFwd&, const NestedFwd& r, const Cache& c) {
        return c.ln_x * r;
    }
    RAVELIND_INLINE static double plain_d_lhs(double, double y, double, const Cache& c) { return y * std::exp((y - 1.0) * c.ln_x.val.val); }
    RAVELIND_INLINE static double plain_d_rhs(double, double, double r, const Cache& c) { return c.ln_x.val.val * r; }
};
struct MaxOp {
    using Cache = NoCache;
    RAVELIND_INLINE static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) {
        return x.val.val >= y.val.val ? x : y;
    }
    RAVELIND_INLINE static NestedFwd d_lhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return x.val.val > y.val.val ? nested_one : nested_zero;
    }
    RAVELIND_INLINE static NestedFwd d_rhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return y.val.val > x.val.val ? nested_one : nested_zero;
    }
    RAVELIND_INLINE static double plain_d_lhs(double x, double y, double, const Cache&) { return x > y ? 1.0 : 0.0; }
    RAVELIND_INLINE static double plain_d_rhs(double x, double y, double, const Cache&) { return y > x ? 1.0 : 0.0; }
};
struct MinOp {
    using Cache = NoCache;
    RAVELIND_INLINE static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) {
        return x.val.val <= y.val.val ? x : y;
    }
    RAVELIND_INLINE static NestedFwd d_lhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return x.val.val < y.val.val ? nested_one : nested_zero;
    }
    RAVELIND_INLINE static NestedFwd d_rhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return y.val.val < x.val.val ? nested_one : nested_zero;
    }
    RAVELIND_INLINE static double plain_d_lhs(double x, double y, double, const Cache&) { return x < y ? 1.0 : 0.0; }
    RAVELIND_INLINE static double plain_d_rhs(double x, double y, double, const Cache&) { return y < x ? 1.0 : 0.0; }
};

struct ExpOp {
    RAVELIND_INLINE static NestedFwd value(const NestedFwd& x) { return ravelind::exp(x); }
    RAVELIND_INLINE static NestedFwd d(const NestedFwd&, const NestedFwd& r) { return r; }
    RAVELIND_INLINE static double plain_d(double, double r) { return r; }
};
struct LogOp {
    RAVELIND_INLINE static NestedFwd value(const NestedFwd& x) { return ravelind::log(x); }
    RAVELIND_INLINE static NestedFwd d(const NestedFwd& x, const NestedFwd&) { return nested_one / x; }
    RAVELIND_INLINE static double plain_d(double x, double) { return 1.0 / x; }
};
struct SqrtOp {
    RAVELIND_INLINE static NestedFwd value(const NestedFwd& x) { return ravelind::sqrt(x); }
    RAVELIND_INLINE static NestedFwd d(const NestedFwd&, const NestedFwd& r) { return nested_constant(0.5) / r; }
    RAVELIND_INLINE static double plain_d(double, double r) { return 0.5 / r; }
};
struct AbsOp {
    RAVELIND_INLINE static NestedFwd value(const NestedFwd& x) { return x.val.val >= 0.0 ? x : negated(x); }
    RAVELIND_INLINE static NestedFwd d(const NestedFwd& x, const NestedFwd&) {
        return x.val.val >= 0.0 ? nested_one : nested_constant(-1.0);
    }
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
                                    std::conditional_t<std::is_same_v<plain_t<A>, Const>, Const, const plain_t<A>&>>;

template <class A>
RAVELIND_INLINE stored_t<A> as_operand(const A& a) {
    if constexpr (std::is_arithmetic_v<plain_t<A>>)
        return Const(static_cast<double>(a));
    else
        return a;
}

template <class Op, class A, class B>
RAVELIND_INLINE BinExpr<Op, stored_t<A>, stored_t<B>> binary(const A& a, const B& b) {
    return {as_operand(a), as_operand(b)};
}

}  // namespace detail

template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto operator+(A&& a, B&& b) {
    return detail::binary<AddOp>(a, b);
}
template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto operator-(A&& a, B&& b) {
    return detail::binary<SubOp>(a, b);
}
template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto operator*(A&& a, B&& b) {
    return detail::binary<MulOp>(a, b);
}
template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto operator/(A&& a, B&& b) {
    return detail::binary<DivOp>(a, b);
}
template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto pow(A&& a, B&& b) {
    return detail::binary<PowOp>(a, b);
}
template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto max(A&& a, B&& b) {
    return detail::binary<MaxOp>(a, b);
}
template <class A, class B>
    requires detail::OperandPair<A, B>
RAVELIND_INLINE auto min(A&& a, B&& b) {
    return detail::binary<MinOp>(a, b);
}

template <class A>
    requires detail::Differentiable<A>
RAVELIND_INLINE auto exp(A&& a) {
    return UnExpr<ExpOp, detail::stored_t<A>>(a);
}
template <class A>
    requires detail::Differentiable<A>
RAVELIND_INLINE auto log(A&& a) {
    return UnExpr<LogOp, detail::stored_t<A>>(a);
}
template <class A>
    requires detail::Differentiable<A>
RAVELIND_INLINE auto sqrt(A&& a) {
    return UnExpr<SqrtOp, detail::stored_t<A>>(a);
}
template <class A>
    requires detail::Differentiable<A>
RAVELIND_INLINE auto abs(A&& a) {
    return UnExpr<AbsOp, detail::stored_t<A>>(a);
}

// Collapses a template into one number; the same as `Dual::from`.
template <Formula E>
    requires(!std::is_lvalue_reference_v<E>)
Dual flatten(E&& formula) {
    return Dual(std::move(formula));
}

}  // namespace ravelind
