/*
 * Walks a script tree and stores in each if it meets the slots its branches assign. A stack holds
 * one slot set per open if, and a nested set is merged into the enclosing one when the inner if
 * closes. Slots must be numbered beforehand, since a variable without one is passed over.
 */
#include "scripting/visitors/if_processor.hpp"

#include <algorithm>

namespace ravelind {

Result<void> IfProcessor::visit(Node& node) {
    switch (node.kind()) {
        case NodeKind::Variable:
            if (depth_ > 0 && node.var().slot) assigned_.back().insert(*node.var().slot);
            return {};
        case NodeKind::Assign:
            // Just the target is visited, so variables read on the right-hand side do not count as
            // assigned.
            if (depth_ > 0 && !node.children_mut().empty()) return visit(node.children_mut()[0]);
            return {};
        case NodeKind::Constant:
        case NodeKind::String:
        case NodeKind::Spot:
        case NodeKind::Df:
        case NodeKind::RateIndex:
        case NodeKind::Pays:
        case NodeKind::True:
        case NodeKind::False:
            return {};
        case NodeKind::Index:
            for (Node& child : node.children_mut()) RV_CHECK(visit(child));
            return visit(*node.index_data().position);
        case NodeKind::If: {
            ++depth_;
            max_depth_ = std::max(max_depth_, depth_);
            assigned_.emplace_back();
            auto& children = node.if_children();
            // Child 0 is the condition, so the walk over the branches starts at 1.
            for (std::size_t i = 1; i < children.size(); ++i) RV_CHECK(visit(children[i]));
            std::set<std::size_t> slots = std::move(assigned_.back());
            assigned_.pop_back();
            node.if_data().assigned.assign(slots.begin(), slots.end());
            --depth_;
            // Slot 2 assigned outside and slot 0 inside give the outer if the list 0, 2.
            if (depth_ > 0) assigned_.back().insert(slots.begin(), slots.end());
            return {};
        }
        case NodeKind::For:
            RV_CHECK(visit(*node.for_data().iterable));
            for (Node& child : node.children_mut()) RV_CHECK(visit(child));
            return {};
        default:
            for (Node& child : node.children_mut()) RV_CHECK(visit(child));
            return {};
    }
}

}  // namespace ravelind
