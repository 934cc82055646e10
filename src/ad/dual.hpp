#pragma once
// The differentiable number of all pricing code.
//
// A `Dual` is a nested forward value and an optional link to the tape node
// that produced it. Arithmetic between numbers builds formula templates (see
// ad/expr.hpp); converting a template into a `Dual` records it as one node.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "ad/fwd.hpp"
#include "ad/tape.hpp"
#include "utils/error.hpp"

// Templates are built and collapsed inside one expression; inlining them whole
// lets the compiler keep the tree in registers instead of copying it level by level.
#define RAVELIND_INLINE inline __attribute__((always_inline))

namespace ravelind {

class Dual;
struct Const;
struct AdjointSeed;
template <class Op, class L, class R>
struct BinExpr;
template <class Op, class A>
struct UnExpr;

// Formula templates other than a bare number.
template <class E>
struct is_formula : std::false_type {};
template <>
struct is_formula<Const> : std::true_type {};
template <class Op, class L, class R>
struct is_formula<BinExpr<Op, L, R>> : std::true_type {};
template <class Op, class A>
struct is_formula<UnExpr<Op, A>> : std::true_type {};
template <class E>
concept Formula = is_formula<std::remove_cvref_t<E>>::value;

class Dual {
public:
    // Zero, without a node.
    Dual() = default;
    // A new input number: a fresh leaf while the tape records.
    explicit Dual(double x) : value_(nested_constant(x)) {
        if (tape_recording()) attach(TapeHolder::with_tape([](Tape& t) { return t.new_leaf(); }));
    }
    // Collapses a formula into one number with one node.
    // Templates convert only as temporaries: a template refers to its operands
    // and must not outlive the expression that built it.
    template <Formula E>
        requires(!std::is_lvalue_reference_v<E>)
    Dual(E&& formula);  // NOLINT: formulas convert implicitly, as doubles do
    template <Formula E>
        requires(!std::is_lvalue_reference_v<E>)
    Dual& operator=(E&& formula) {
        return *this = Dual(std::move(formula));
    }
    template <Formula E>
        requires(!std::is_lvalue_reference_v<E>)
    static Dual from(E&& formula) {
        return Dual(std::move(formula));
    }

    // A number with a given nested value and no node.
    static Dual constant(const NestedFwd& value) {
        Dual d;
        d.set_value(value);
        return d;
    }

    // A number linked to a node that the caller recorded itself.
    static Dual linked(const NestedFwd& value, TapeNode* node) {
        Dual d;
        d.set_value(value);
        d.attach(node);
        return d;
    }

    const NestedFwd& fwd() const { return value_; }
    double value() const { return value_.val.val; }
    const TapeNode* node() const { return node_; }
    bool has_node() const { return node_ != nullptr; }
    std::uint64_t serial() const { return serial_ & ~directed_bit; }

    // Replaces the node by a fresh leaf (none while idle); the value stays.
    void put_on_tape() { attach(TapeHolder::with_tape([](Tape& t) { return t.new_leaf(); })); }
    // Whether this number's node is still live on the calling thread's tape:
    // neither rewound nor its slot reused by a later recording.
    bool on_tape() const;
    // The adjoint of the node, read directly.
    Result<NestedFwd> adjoint() const;
    // Seeds this number's node and sweeps back to the mark.
    Result<void> backward_to_mark() const;
    // Sweeps back to the mark from the given adjoints, each added into the
    // node of its number (one recorded above the mark; numbers without a node
    // are passed over): a reverse pass that records a computation in pieces
    // starts each piece from what the pieces after it handed down.
    static Result<void> backward_to_mark_from(std::span<const AdjointSeed> seeds);
    // What a sweep hands from this number's node to the nodes of two
    // children: this adjoint times the partial of each slot a child fills,
    // added in slot order from 0 (0 for a child without a node), in one pass
    // over the slots. With `sharing_node`, many stand-ins of one sweep share
    // a leaf whose own adjoint nobody reads.
    std::array<double, 2> partial_adjoints(const Dual& first, const Dual& second) const {
        // The usual shape, the two children in the first two slots and in
        // no other: read directly, as the pass over the slots adds them.
        if (node_ != nullptr && first.node_ != nullptr && second.node_ != nullptr) {
            const TapeNode& node = *node_;
            if (node.arity >= 2 && node.arity <= 3 && node.children[0] == first.node_ &&
                node.children[1] == second.node_ && first.node_ != second.node_ &&
                (node.arity == 2 || (node.children[2] != first.node_ && node.children[2] != second.node_))) {
                const double a0 = node.adjoint.val.val;
                return {0.0 + a0 * node.plain_partials[0], 0.0 + a0 * node.plain_partials[1]};
            }
        }
        return partial_adjoints_by_slots(first, second);
    }
    // A number of another value on this number's node.
    Dual sharing_node(double value) const { return linked(nested_constant(value), node_); }

    static Dual exp(const Dual& x);
    static Dual ln(const Dual& x);
    static Dual pow_expr(const Dual& base, const Dual& exponent);
    static Dual max(const Dual& x, const Dual& y);
    static Dual min(const Dual& x, const Dual& y);
    static std::vector<Dual> from_elem(const Dual& x, std::size_t n) { return std::vector<Dual>(n, x); }
    // The sum as one node with every term a child of partial 1: long sums
    // record and sweep one node instead of one per addition.
    static Dual sum(std::span<const Dual> terms);

    Dual& operator+=(const Dual& y);
    Dual& operator-=(const Dual& y);
    Dual& operator*=(const Dual& y);
    Dual& operator/=(const Dual& y);
    template <Formula E>
        requires(!std::is_lvalue_reference_v<E>)
    Dual& operator+=(E&& formula);

    // As a leaf of a formula (see ad/expr.hpp): the plain value, a word whose
    // top bit says a direction may be nonzero, and the nested value.
    double plain() const { return value_.val.val; }
    std::uint64_t leaf_bits() const { return serial_; }
    static constexpr bool guarded = false;
    static constexpr double guard() { return 0.0; }
    const NestedFwd& nested() const { return value_; }
    // Appends this number's node, if any, to a node under construction. A
    // number whose recording was rewound enters as a constant: its value is
    // right, and its dropped recording cannot be reported.
    RAVELIND_INLINE void push_adj(TapeNode& node, const NestedFwd& weight) const {
        if (node_ != nullptr && node.takes_child(node_, serial())) node.add_child(node_, weight);
    }
    // The same with the plain part of the weight alone; the guard is 0 when
    // the weight is finite, NaN otherwise.
    // Only formulas whose leaves all have zero directions come here, so the
    // serial word carries no direction flag.
    RAVELIND_INLINE double push_plain_adj(TapeNode& node, double weight) const {
        if (node_ == nullptr || !node.takes_child(node_, serial_)) return 0.0;
        node.add_plain_child(node_, weight);
        return weight * 0.0;
    }

private:
    std::array<double, 2> partial_adjoints_by_slots(const Dual& first, const Dual& second) const;
    template <class E>
    Dual(const E& formula, bool plain_exact);
    template <class E>
    static TapeNode* record(const E& formula, bool plain_exact);
    template <class E>
    static NestedFwd nested_value(const E& formula);
    void attach(TapeNode* node) {
        node_ = node;
        serial_ = (node != nullptr ? node->serial : 0) | (serial_ & directed_bit);
    }
    void set_value(const NestedFwd& value) {
        value_ = value;
        serial_ = (serial_ & ~directed_bit) | (detail::zero_directions(value) ? 0 : directed_bit);
    }

    // Set in `serial_` when a direction part may be nonzero; clear means all
    // three are zeros, so formulas over the number may work on plain parts.
    // Serials count nodes and never reach this bit.
    static constexpr std::uint64_t directed_bit = std::uint64_t{1} << 63;

    NestedFwd value_{};
    TapeNode* node_ = nullptr;
    std::uint64_t serial_ = 0;
};

// The plain adjoint a sweep starts from at one number.
struct AdjointSeed {
    const Dual* number;
    double adjoint;
};

// The number interface of code written once over its number type.
template <class T>
struct Scalar;

template <>
struct Scalar<double> {
    static double value(double x) { return x; }
    static double powf(double x, double p) { return std::pow(x, p); }
};

template <>
struct Scalar<Dual> {
    static double value(const Dual& x) { return x.value(); }
    static Dual powf(const Dual& x, double p);
};

}  // namespace ravelind

#include "ad/expr.hpp"

namespace ravelind {

template <Formula E>
    requires(!std::is_lvalue_reference_v<E>)
RAVELIND_INLINE Dual::Dual(E&& formula) : Dual(formula, formula.plain_exact()) {}

// The value is written whole, in one go: a number written piecewise and then
// copied whole makes the processor wait for the pieces.
template <class E>
RAVELIND_INLINE Dual::Dual(const E& formula, bool exact)
    : value_(exact ? nested_constant(formula.plain()) : nested_value(formula)) {
    if (!exact && !detail::zero_directions(value_)) [[unlikely]]
        serial_ = directed_bit;
    if (tape_recording()) attach(record(formula, exact));
}

// Out of line, so that code computing values with the tape idle stays small.
// (Taking the formula by value instead would spare the idle path a few
// stores, but the copy, written piecewise and read whole, stalls recording.)
template <class E>
__attribute__((noinline, cold)) NestedFwd Dual::nested_value(const E& formula) {
    return formula.nested();
}

template <class E>
__attribute__((noinline)) TapeNode* Dual::record(const E& formula, bool plain_exact) {
    Tape& t = TapeHolder::recording_tape();
    TapeNode& node = t.begin_node();
    // With zero directions throughout and finite weights, the nested
    // weights are their plain parts with zero directions: build those
    // alone, and fall back to the nested weights otherwise.
    if (!plain_exact || formula.push_plain_adj(node, 1.0) != 0.0) [[unlikely]] {
        node.drop_children();
        formula.push_adj(node, nested_one);
    }
    return t.push_node(node);
}

template <Formula E>
    requires(!std::is_lvalue_reference_v<E>)
Dual& Dual::operator+=(E&& formula) {
    return *this = *this + std::move(formula);
}

inline Dual Dual::exp(const Dual& x) { return ravelind::exp(x); }
inline Dual Dual::ln(const Dual& x) { return ravelind::log(x); }
inline Dual Dual::pow_expr(const Dual& base, const Dual& exponent) { return ravelind::pow(base, exponent); }
inline Dual Dual::max(const Dual& x, const Dual& y) { return ravelind::max(x, y); }
inline Dual Dual::min(const Dual& x, const Dual& y) { return ravelind::min(x, y); }
inline Dual& Dual::operator+=(const Dual& y) { return *this = *this + y; }
inline Dual& Dual::operator-=(const Dual& y) { return *this = *this - y; }
inline Dual& Dual::operator*=(const Dual& y) { return *this = *this * y; }
inline Dual& Dual::operator/=(const Dual& y) { return *this = *this / y; }
inline Dual Scalar<Dual>::powf(const Dual& x, double p) { return ravelind::pow(x, p); }

// A number computed in plain arithmetic by an algorithm whose reverse sweep
// is written out: one node from its value and its partials to the numbers
// it was computed from, so the tape holds those inputs and nothing of the
// algorithm. Nothing else may record between construction and `finish`.
class DualOfPartials {
public:
    explicit DualOfPartials(double value);
    DualOfPartials(const DualOfPartials&) = delete;
    DualOfPartials& operator=(const DualOfPartials&) = delete;
    // Adds d(value)/d(input); a zero partial or an input without a node adds no child.
    void add(const Dual& input, double partial);
    Dual finish();

private:
    NestedFwd value_;
    // The node under construction; null while the tape is idle.
    TapeNode* node_ = nullptr;
};

// x·a + b as one node with partial a; the plain part is fused, as std::fma
// fuses it for doubles, so plain and differentiable code give the same value.
Dual fma(const Dual& x, double a, double b);

}  // namespace ravelind
