#pragma once
// Tracks which values and conditions of a script are fixed constants.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "scripting/nodes/node.hpp"
#include "utils/error.hpp"

namespace ravelind {

class DomainProcessor : public NodeVisitor<Result<void>> {
public:
    // What is known of a number: a constant, or nothing.
    using Domain = std::optional<double>;
    // What is known of a condition.
    enum class CondProp : std::uint8_t { AlwaysTrue = 0, AlwaysFalse = 1, PathDependent = 2 };

    // Every variable starts as the constant 0, its value before assignment.
    explicit DomainProcessor(std::size_t n_variables);

    Result<void> visit(Node& node) override;
    const std::vector<Domain>& variable_domains() const { return variables_; }

private:
    Domain pop_domain();
    CondProp pop_cond();
    Result<void> visit_children(Node& node);
    Result<void> visit_range(std::vector<Node>& nodes, std::size_t from, std::size_t to);

    std::vector<Domain> variables_;
    std::vector<Domain> domains_;
    std::vector<CondProp> conditions_;
    std::optional<std::size_t> target_slot_;
    bool visiting_target_ = false;
};

}  // namespace ravelind
