#pragma once
// Fills each if's list of assigned variable slots and measures the deepest
// nesting of ifs.

#include <cstddef>
#include <set>
#include <vector>

#include "scripting/nodes/node.hpp"
#include "utils/error.hpp"

namespace ravelind {

class IfProcessor : public NodeVisitor<Result<void>> {
public:
    Result<void> visit(Node& node) override;
    std::size_t max_depth() const { return max_depth_; }

private:
    std::vector<std::set<std::size_t>> assigned_;
    std::size_t depth_ = 0;
    std::size_t max_depth_ = 0;
};

}  // namespace ravelind
