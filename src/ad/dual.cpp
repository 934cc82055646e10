#include "ad/dual.hpp"

#include <cmath>

namespace ravelind {

Result<NestedFwd> Dual::adjoint() const {
    if (node_ == nullptr) return Unexpected(RVError::node_not_indexed_in_tape());
    return node_->adjoint;
}

bool Dual::on_tape() const {
    if (node_ == nullptr) return false;
    return TapeHolder::with_tape([&](const Tape& tape) { return tape.holds(node_, serial()); });
}

Result<void> Dual::backward_to_mark() const {
    return TapeHolder::with_tape([&](Tape& tape) -> Result<void> {
        // The serial tells a live node from a later one recorded in the same
        // slot after a rewind: the address alone would pass for both.
        if (!tape.holds(node_, serial())) return Unexpected(RVError::node_not_indexed_in_tape());
        // A sweep must not add onto an earlier sweep of the same suffix; the
        // prefix keeps what path loops accumulate there on purpose.
        tape.clear_adjoints_to_mark();
        node_->adjoint = nested_one;
        tape.propagate_to_mark();
        return {};
    });
}

Result<void> Dual::backward_to_mark_from(std::span<const AdjointSeed> seeds) {
    return TapeHolder::with_tape([&](Tape& tape) -> Result<void> {
        tape.clear_adjoints_to_mark();
        for (const AdjointSeed& seed : seeds) {
            const Dual& x = *seed.number;
            if (x.node_ == nullptr) continue;
            if (!tape.holds(x.node_, x.serial()) || x.node_->index < tape.mark())
                return Unexpected(RVError::node_not_indexed_in_tape());
            x.node_->adjoint.val.val += seed.adjoint;
        }
        tape.propagate_to_mark();
        return {};
    });
}

std::array<double, 2> Dual::partial_adjoints_by_slots(const Dual& first, const Dual& second) const {
    std::array<double, 2> handed{0.0, 0.0};
    if (node_ == nullptr) return handed;
    const TapeNode& node = *node_;
    const double a0 = node.adjoint.val.val;
    const TapeNode* one = first.node_;
    const TapeNode* two = second.node_;
    // A child without a node is handed nothing. The plain part of an inline
    // partial is kept on its own whatever its directions.
    auto is = [](const TapeNode* slot, const TapeNode* child) { return child != nullptr && slot == child; };
    const std::uint32_t inline_count = node.arity < 4 ? node.arity : 4;
    for (std::uint32_t k = 0; k < inline_count; ++k) {
        if (is(node.children[k], one)) handed[0] += a0 * node.plain_partials[k];
        if (is(node.children[k], two)) handed[1] += a0 * node.plain_partials[k];
    }
    if (node.arity > 4)
        for (const OverflowChild& c : node.overflow) {
            if (is(c.node, one)) handed[0] += a0 * c.partial.val.val;
            if (is(c.node, two)) handed[1] += a0 * c.partial.val.val;
        }
    return handed;
}

Dual Dual::sum(std::span<const Dual> terms) {
    NestedFwd total = nested_zero;
    for (const Dual& term : terms) total += term.fwd();
    if (!tape_recording()) return constant(total);
    Tape& tape = TapeHolder::recording_tape();
    TapeNode& node = tape.begin_node();
    for (const Dual& term : terms) {
        // A term of zero directions enters as its plain partial 1, the same
        // entry `push_adj` would make without its general path.
        if (!node.nested && (term.serial_ & directed_bit) == 0)
            term.push_plain_adj(node, 1.0);
        else
            term.push_adj(node, nested_one);
    }
    return linked(total, tape.push_node(node));
}

DualOfPartials::DualOfPartials(double value) : value_(nested_constant(value)) {
    if (tape_recording()) node_ = &TapeHolder::recording_tape().begin_node();
}

void DualOfPartials::add(const Dual& input, double partial) {
    if (partial == 0.0) return;
    // Directions carried to first order, as a curve's re-expressed factors do.
    if (!detail::zero_directions(input.fwd()))
        value_ = value_ + nested_constant(partial) * (input.fwd() - nested_constant(input.value()));
    if (node_ != nullptr) input.push_adj(*node_, nested_constant(partial));
}

Dual DualOfPartials::finish() {
    if (node_ == nullptr) return Dual::constant(value_);
    TapeNode& node = *node_;
    node_ = nullptr;
    return Dual::linked(value_, TapeHolder::recording_tape().push_node(node));
}

Dual fma(const Dual& x, double a, double b) {
    const NestedFwd& v = x.fwd();
    const NestedFwd value{{std::fma(v.val.val, a, b), v.val.der * a}, {v.der.val * a, v.der.der * a}};
    if (!tape_recording()) return Dual::constant(value);
    TapeNode* node = TapeHolder::with_tape([&](Tape& tape) {
        TapeNode& n = tape.begin_node();
        x.push_adj(n, nested_constant(a));
        return tape.push_node(n);
    });
    return Dual::linked(value, node);
}

}  // namespace ravelind
