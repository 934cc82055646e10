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
    void push_adj(TapeNode&, const NestedFwd&) const {}
};

template <class Op, class L, class R>
struct BinExpr {
    NestedFwd value;
    [[no_unique_address]] typename Op::Cache cache;
    L lhs;
    R rhs;

    BinExpr(const L& l, const R& r) : lhs(l), rhs(r) { value = Op::value(lhs.fwd(), rhs.fwd(), cache); }
    const NestedFwd& fwd() const { return value; }
    bool has_node() const { return lhs.has_node() || rhs.has_node(); }
    void push_adj(TapeNode& node, const NestedFwd& w) const {
        if (lhs.has_node()) lhs.push_adj(node, w * Op::d_lhs(lhs.fwd(), rhs.fwd(), value, cache));
        if (rhs.has_node()) rhs.push_adj(node, w * Op::d_rhs(lhs.fwd(), rhs.fwd(), value, cache));
    }
};

template <class Op, class A>
struct UnExpr {
    NestedFwd value;
    A operand;

    explicit UnExpr(const A& a) : operand(a) { value = Op::value(operand.fwd()); }
    const NestedFwd& fwd() const { return value; }
    bool has_node() const { return operand.has_node(); }
    void push_adj(TapeNode& node, const NestedFwd& w) const {
        if (operand.has_node()) operand.push_adj(node, w * Op::d(operand.fwd(), value));
    }
};

// The operations: value and local partial by each operand. Comparisons use
// the plain values only; an unordered comparison is false.
struct NoCache {};

struct AddOp {
    using Cache = NoCache;
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x + y; }
    static NestedFwd d_lhs(const NestedFwd&, const NestedFwd&, const NestedFwd&, const Cache&) { return nested_one; }
    static NestedFwd d_rhs(const NestedFwd&, const NestedFwd&, const NestedFwd&, const Cache&) { return nested_one; }
};
struct SubOp {
    using Cache = NoCache;
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x - y; }
    static NestedFwd d_lhs(const NestedFwd&, const NestedFwd&, const NestedFwd&, const Cache&) { return nested_one; }
    static NestedFwd d_rhs(const NestedFwd&, const NestedFwd&, const NestedFwd&, const Cache&) {
        return nested_constant(-1.0);
    }
};
struct MulOp {
    using Cache = NoCache;
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x * y; }
    static NestedFwd d_lhs(const NestedFwd&, const NestedFwd& y, const NestedFwd&, const Cache&) { return y; }
    static NestedFwd d_rhs(const NestedFwd& x, const NestedFwd&, const NestedFwd&, const Cache&) { return x; }
};
struct DivOp {
    using Cache = NoCache;
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) { return x / y; }
    static NestedFwd d_lhs(const NestedFwd&, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return nested_one / y;
    }
    static NestedFwd d_rhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return negated(x / (y * y));
    }
};
// x^y = exp(y × ln x); ln x is kept from the value for the partials.
struct PowOp {
    struct Cache {
        NestedFwd ln_x;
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
};
struct MaxOp {
    using Cache = NoCache;
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) {
        return x.val.val >= y.val.val ? x : y;
    }
    static NestedFwd d_lhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return x.val.val > y.val.val ? nested_one : nested_zero;
    }
    static NestedFwd d_rhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return y.val.val > x.val.val ? nested_one : nested_zero;
    }
};
struct MinOp {
    using Cache = NoCache;
    static NestedFwd value(const NestedFwd& x, const NestedFwd& y, Cache&) {
        return x.val.val <= y.val.val ? x : y;
    }
    static NestedFwd d_lhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return x.val.val < y.val.val ? nested_one : nested_zero;
    }
    static NestedFwd d_rhs(const NestedFwd& x, const NestedFwd& y, const NestedFwd&, const Cache&) {
        return y.val.val < x.val.val ? nested_one : nested_zero;
    }
};

struct ExpOp {
    static NestedFwd value(const NestedFwd& x) { return ravelind::exp(x); }
    static NestedFwd d(const NestedFwd&, const NestedFwd& r) { return r; }
};
struct LogOp {
    static NestedFwd value(const NestedFwd& x) { return ravelind::log(x); }
    static NestedFwd d(const NestedFwd& x, const NestedFwd&) { return nested_one / x; }
};
struct SqrtOp {
    static NestedFwd value(const NestedFwd& x) { return ravelind::sqrt(x); }
    static NestedFwd d(const NestedFwd&, const NestedFwd& r) { return nested_constant(0.5) / r; }
};
struct AbsOp {
    static NestedFwd value(const NestedFwd& x) { return x.val.val >= 0.0 ? x : negated(x); }
    static NestedFwd d(const NestedFwd& x, const NestedFwd&) {
        return x.val.val >= 0.0 ? nested_one : nested_constant(-1.0);
    }
};

namespace detail {

// Operand kinds of a formula: numbers, templates and plain doubles.
template <class A>
concept FormulaOperand = std::is_same_v<std::remove_cvref_t<A>, Dual> || Formula<A> || std::is_arithmetic_v<std::remove_cvref_t<A>>;

template <class A>
concept Differentiable = std::is_same_v<std::remove_cvref_t<A>, Dual> || Formula<A>;

template <class A, class B>
concept OperandPair = FormulaOperand<A> && FormulaOperand<B> && (Differentiable<A> || Differentiable<B>);

template <class A>
using operand_t = std::conditional_t<std::is_arithmetic_v<std::remove_cvref_t<A>>, Const, std::remove_cvref_t<A>>;

template <class A>
operand_t<A> as_operand(const A& a) {
    if constexpr (std::is_arithmetic_v<std::remove_cvref_t<A>>)
        return Const(static_cast<double>(a));
    else
        return a;
}

template <class Op, class A, class B>
BinExpr<Op, operand_t<A>, operand_t<B>> binary(const A& a, const B& b) {
    return {as_operand(a), as_operand(b)};
}

}  // namespace detail

template <class A, class B>
    requires detail::OperandPair<A, B>
auto operator+(const A& a, const B& b) {
    return detail::binary<AddOp>(a, b);
}
template <class A, class B>
    requires detail::OperandPair<A, B>
auto operator-(const A& a, const B& b) {
    return detail::binary<SubOp>(a, b);
}
template <class A, class B>
    requires detail::OperandPair<A, B>
auto operator*(const A& a, const B& b) {
    return detail::binary<MulOp>(a, b);
}
template <class A, class B>
    requires detail::OperandPair<A, B>
auto operator/(const A& a, const B& b) {
    return detail::binary<DivOp>(a, b);
}
template <class A, class B>
    requires detail::OperandPair<A, B>
auto pow(const A& a, const B& b) {
    return detail::binary<PowOp>(a, b);
}
template <class A, class B>
    requires detail::OperandPair<A, B>
auto max(const A& a, const B& b) {
    return detail::binary<MaxOp>(a, b);
}
template <class A, class B>
    requires detail::OperandPair<A, B>
auto min(const A& a, const B& b) {
    return detail::binary<MinOp>(a, b);
}

template <detail::Differentiable A>
auto exp(const A& a) {
    return UnExpr<ExpOp, std::remove_cvref_t<A>>(a);
}
template <detail::Differentiable A>
auto log(const A& a) {
    return UnExpr<LogOp, std::remove_cvref_t<A>>(a);
}
template <detail::Differentiable A>
auto sqrt(const A& a) {
    return UnExpr<SqrtOp, std::remove_cvref_t<A>>(a);
}
template <detail::Differentiable A>
auto abs(const A& a) {
    return UnExpr<AbsOp, std::remove_cvref_t<A>>(a);
}

// Collapses a template into one number; the same as `Dual::from`.
template <Formula E>
Dual flatten(const E& formula) {
    return Dual(formula);
}

}  // namespace ravelind
