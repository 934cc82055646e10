#pragma once
// Rewrites every if condition into differences compared with zero, using
// only ==, > and >= (and a negation for !=), as the smoothed evaluator needs.

#include "scripting/nodes/node.hpp"

namespace ravelind {

class IfConditionTransform : public NodeVisitor<void> {
public:
    void visit(Node& node) override;
    void transform_cond(Node& node);
};

}  // namespace ravelind
