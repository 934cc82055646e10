/*
 * Rewrites comparisons inside if conditions so that each tests a difference against zero, using
 * only equality, greater and greater-or-equal. visit walks the tree looking for ifs and hands
 * their conditions to transform_cond, which replaces nodes in place; comparisons elsewhere keep
 * their form. It is meant to run once per tree: a second pass would turn a - b into (a - b) - 0,
 * and the smoothed evaluator would then derive its band width from the difference instead of from
 * a and b.
 */
#include "scripting/visitors/if_condition_transform.hpp"

#include <utility>

namespace ravelind {

namespace {

bool is_leaf(NodeKind k) {
    switch (k) {
        case NodeKind::Constant:
        case NodeKind::String:
        case NodeKind::Spot:
        case NodeKind::Df:
        case NodeKind::RateIndex:
        case NodeKind::True:
        case NodeKind::False:
            return true;
        default:
            return false;
    }
}

bool is_comparison(NodeKind k) {
    switch (k) {
        case NodeKind::Equal:
        case NodeKind::NotEqual:
        case NodeKind::Superior:
        case NodeKind::SuperiorOrEqual:
        case NodeKind::Inferior:
        case NodeKind::InferiorOrEqual:
            return true;
        default:
            return false;
    }
}

Node zero() { return Node::constant(0.0, "0"); }

}  // namespace

void IfConditionTransform::visit(Node& node) {
    if (is_leaf(node.kind())) return;
    if (node.is(NodeKind::If)) {
        auto& children = node.if_children();
        if (children.empty()) return;
        transform_cond(children[0]);
        // The remaining children are the statements of both branches, walked so that nested ifs
        // have their conditions rewritten too.
        for (std::size_t i = 1; i < children.size(); ++i) visit(children[i]);
        return;
    }
    for (Node& child : node.children_mut()) visit(child);
}

void IfConditionTransform::transform_cond(Node& node) {
    if (is_leaf(node.kind())) return;
    if (!is_comparison(node.kind())) {
        // Logical nodes keep their shape; only the comparisons below them change.
        for (Node& child : node.children_mut()) transform_cond(child);
        return;
    }
    auto& children = node.children_mut();
    if (children.size() < 2) stop("comparison node with {} children", children.size());
    transform_cond(children[0]);
    transform_cond(children[1]);
    // Both operands are moved out first because assigning to node replaces the children they live
    // in; the children reference must not be used after that.
    Node l = std::move(children[0]);
    Node r = std::move(children[1]);
    const auto difference = [](Node a, Node b) { return Node::binary(NodeKind::Sub, std::move(a), std::move(b)); };
    switch (node.kind()) {
        case NodeKind::Equal: node = Node::binary(NodeKind::Equal, difference(std::move(l), std::move(r)), zero()); break;
        case NodeKind::NotEqual:
            // Expressed as a negated equality, so its smoothed weight is one minus the tent.
            node = Node::unary(NodeKind::Not, Node::binary(NodeKind::Equal, difference(std::move(l), std::move(r)), zero()));
            break;
        case NodeKind::Superior:
            node = Node::binary(NodeKind::Superior, difference(std::move(l), std::move(r)), zero());
            break;
        case NodeKind::SuperiorOrEqual:
            node = Node::binary(NodeKind::SuperiorOrEqual, difference(std::move(l), std::move(r)), zero());
            break;
        case NodeKind::Inferior:
            // Swapping the operands turns less-than into greater-than: 3 < 5 becomes 5 - 3 > 0.
            node = Node::binary(NodeKind::Superior, difference(std::move(r), std::move(l)), zero());
            break;
        default:  // InferiorOrEqual
            node = Node::binary(NodeKind::SuperiorOrEqual, difference(std::move(r), std::move(l)), zero());
            break;
    }
}

}  // namespace ravelind
