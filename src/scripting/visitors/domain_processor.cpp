/*
 * Folds a script's constants without running a scenario. visit walks the tree, leaving what it
 * knows of numbers on domains_ and of conditions on conditions_, while variables_ holds what is
 * known of each slot. An empty Domain or PathDependent means unknown, and operators pass that on
 * unless a condition is decided by one side alone. variables_ keeps its state between calls to
 * visit, so trees have to be visited in the order in which they would run.
 */
#include "scripting/visitors/domain_processor.hpp"

#include <algorithm>
#include <cmath>

namespace ravelind {

namespace {

// An absolute bound. From 1 upwards, neighbouring doubles lie at least this far apart, so large
// values must match exactly, while 0 and 1e-17 count as the same.
constexpr double epsilon = 0x1p-52;

// False when either value is NaN, and also for two equal infinities, whose difference is NaN; the
// merge after an if then falls back to unknown.
bool same(double a, double b) { return std::abs(a - b) < epsilon; }

}  // namespace

DomainProcessor::DomainProcessor(std::size_t n_variables) : variables_(n_variables, Domain(0.0)) {}

// An empty stack reads as unknown rather than as an error, so an operand that left no number
// simply makes the result unknown.
DomainProcessor::Domain DomainProcessor::pop_domain() {
    if (domains_.empty()) return std::nullopt;
    Domain d = domains_.back();
    domains_.pop_back();
    return d;
}

// PathDependent is the cautious answer for a missing condition: an if then has both of its
// branches examined.
DomainProcessor::CondProp DomainProcessor::pop_cond() {
    if (conditions_.empty()) return CondProp::PathDependent;
    CondProp c = conditions_.back();
    conditions_.pop_back();
    return c;
}

Result<void> DomainProcessor::visit_children(Node& node) {
    for (Node& child : node.children_mut()) RV_CHECK(visit(child));
    return {};
}

Result<void> DomainProcessor::visit_range(std::vector<Node>& nodes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < nodes.size(); ++i) RV_CHECK(visit(nodes[i]));
    return {};
}

Result<void> DomainProcessor::visit(Node& node) {
    const NodeKind kind = node.kind();
    switch (kind) {
        case NodeKind::Block: {
            // A statement's leftovers are dropped so they never feed the next one.
            for (Node& statement : node.children_mut()) {
                // The heights are noted before the statement and restored after it. The minimum
                // covers a statement that ended below its starting height, where resize would
                // otherwise push made-up entries.
                const std::size_t d = domains_.size(), c = conditions_.size();
                RV_CHECK(visit(statement));
                domains_.resize(std::min(domains_.size(), d));
                conditions_.resize(std::min(conditions_.size(), c));
            }
            return {};
        }
        case NodeKind::Constant: domains_.push_back(node.var().value); return {};
        case NodeKind::Variable: {
            const auto& slot = node.var().slot;
            // As an assignment target the variable is written, not read, so its slot is recorded
            // and nothing goes on the stack.
            if (visiting_target_) {
                target_slot_ = slot;
                return {};
            }
            // A variable without a slot, or with one beyond the table, is unknown.
            domains_.push_back(slot && *slot < variables_.size() ? variables_[*slot] : std::nullopt);
            return {};
        }
        case NodeKind::String:
        case NodeKind::Spot:
        case NodeKind::Df:
        case NodeKind::RateIndex:
            // Spot, discount factor and rate index values come from the scenario, and a string is
            // no number, so all four count as unknown.
            domains_.push_back(std::nullopt);
            return {};
        case NodeKind::Add:
        case NodeKind::Sub:
        case NodeKind::Mul:
        case NodeKind::Div:
        case NodeKind::Min:
        case NodeKind::Max:
        case NodeKind::Pow: {
            const std::size_t n = node.children().size();
            RV_CHECK(visit_children(node));
            std::vector<Domain> operands(n);
            // Operands come off in reverse and are put back in source order, which matters for
            // Sub, Div and Pow: 7 - 2 pushes 7 and then 2, and folds from operands[0] = 7 to 5.
            for (std::size_t i = n; i-- > 0;) operands[i] = pop_domain();
            // A single unknown operand makes the result unknown, even in a product with 0. All
            // operands have been popped by now, so the stack stays balanced on either way out.
            bool known = n > 0;
            for (const Domain& d : operands) known = known && d.has_value();
            if (!known) {
                domains_.push_back(std::nullopt);
                return {};
            }
            double r = *operands[0];
            for (std::size_t i = 1; i < n; ++i) {
                const double x = *operands[i];
                switch (kind) {
                    case NodeKind::Add: r = r + x; break;
                    case NodeKind::Sub: r = r - x; break;
                    case NodeKind::Mul: r = r * x; break;
                    case NodeKind::Div: r = r / x; break;
                    case NodeKind::Min: r = std::min(r, x); break;
                    case NodeKind::Max: r = std::max(r, x); break;
                    default: r = std::pow(r, x); break;
                }
            }
            domains_.push_back(r);
            return {};
        }
        case NodeKind::Exp:
        case NodeKind::Ln:
        case NodeKind::Neg:
        case NodeKind::UnaryPlus: {
            RV_CHECK(visit_children(node));
            const Domain d = pop_domain();
            if (!d) domains_.push_back(std::nullopt);
            else if (kind == NodeKind::Exp) domains_.push_back(std::exp(*d));
            else if (kind == NodeKind::Ln) domains_.push_back(std::log(*d));
            else if (kind == NodeKind::Neg) domains_.push_back(-*d);
            else domains_.push_back(d);
            return {};
        }
        case NodeKind::Fif:
        case NodeKind::Cvg:
        case NodeKind::Append:
        case NodeKind::Mean:
        case NodeKind::Std:
        case NodeKind::Range:
        case NodeKind::Array:
        case NodeKind::Index:
        case NodeKind::Pays: {
            // These results are not folded, even from constant arguments. The children are still
            // visited, whatever they left is dropped, and exactly one unknown stands for the
            // result.
            const std::size_t d = domains_.size(), c = conditions_.size();
            RV_CHECK(visit_children(node));
            // The position is held apart from the children, so visit_children does not reach it.
            if (kind == NodeKind::Index) RV_CHECK(visit(*node.index_data().position));
            domains_.resize(std::min(domains_.size(), d));
            conditions_.resize(std::min(conditions_.size(), c));
            domains_.push_back(std::nullopt);
            return {};
        }
        case NodeKind::Assign: {
            auto& children = node.children_mut();
            if (children.size() < 2) stop("assignment with {} children", children.size());
            visiting_target_ = true;
            target_slot_.reset();
            // The outcome is kept until the flag is cleared; returning earlier on an error would
            // leave later variables being read as targets.
            auto target = visit(children[0]);
            visiting_target_ = false;
            RV_CHECK(std::move(target));
            // Copied before the right side is visited, because a nested assignment there would
            // overwrite target_slot_.
            const auto slot = target_slot_;
            RV_CHECK(visit(children[1]));
            const Domain value = pop_domain();
            // Stored after the right side was read, so x = x + 1 with x known as 2 gives 3. An
            // unknown value is stored as well and wipes out the constant held before.
            if (slot && *slot < variables_.size()) variables_[*slot] = value;
            return {};
        }
        case NodeKind::Equal:
        case NodeKind::NotEqual:
        case NodeKind::Superior:
        case NodeKind::SuperiorOrEqual:
        case NodeKind::Inferior:
        case NodeKind::InferiorOrEqual: {
            RV_CHECK(visit_children(node));
            // The right operand was pushed last and is popped first.
            const Domain r = pop_domain(), l = pop_domain();
            if (!l || !r) {
                conditions_.push_back(CondProp::PathDependent);
                return {};
            }
            const double d = *l - *r;
            bool holds;
            // NaN makes all six comparisons false, NotEqual included.
            if (std::isnan(d)) holds = false;
            else if (kind == NodeKind::Equal) holds = std::abs(d) < epsilon;
            else if (kind == NodeKind::NotEqual) holds = !(std::abs(d) < epsilon);
            else if (kind == NodeKind::Superior) holds = d > 0;
            else if (kind == NodeKind::SuperiorOrEqual) holds = d >= 0;
            else if (kind == NodeKind::Inferior) holds = d < 0;
            else holds = d <= 0;
            conditions_.push_back(holds ? CondProp::AlwaysTrue : CondProp::AlwaysFalse);
            return {};
        }
        case NodeKind::True: conditions_.push_back(CondProp::AlwaysTrue); return {};
        case NodeKind::False: conditions_.push_back(CondProp::AlwaysFalse); return {};
        case NodeKind::And:
        case NodeKind::Or: {
            RV_CHECK(visit_children(node));
            const CondProp b = pop_cond(), a = pop_cond();
            // One decisive side settles the result even if the other is unknown: false for And,
            // true for Or. So an unknown And false is AlwaysFalse, while an unknown And true stays
            // PathDependent.
            const CondProp decisive = kind == NodeKind::And ? CondProp::AlwaysFalse : CondProp::AlwaysTrue;
            const CondProp other = kind == NodeKind::And ? CondProp::AlwaysTrue : CondProp::AlwaysFalse;
            if (a == decisive || b == decisive) conditions_.push_back(decisive);
            else if (a == other && b == other) conditions_.push_back(other);
            else conditions_.push_back(CondProp::PathDependent);
            return {};
        }
        case NodeKind::Not: {
            RV_CHECK(visit_children(node));
            const CondProp a = pop_cond();
            conditions_.push_back(a == CondProp::AlwaysTrue    ? CondProp::AlwaysFalse
                                  : a == CondProp::AlwaysFalse ? CondProp::AlwaysTrue
                                                               : CondProp::PathDependent);
            return {};
        }
        case NodeKind::If: {
            auto& children = node.if_children();
            if (children.empty()) stop("if node without condition");
            // children[0] is the condition, the then branch runs up to else_start and the else
            // branch from there to the end. Without an else, else_start equals the size and the
            // second range is empty.
            const std::size_t else_start = std::min(node.if_data().else_start.value_or(children.size()), children.size());
            RV_CHECK(visit(children[0]));
            const CondProp condition = pop_cond();
            // With a settled condition just the branch that runs is visited, so assignments in the
            // other one cannot disturb known values.
            if (condition == CondProp::AlwaysTrue) return visit_range(children, 1, else_start);
            if (condition == CondProp::AlwaysFalse) return visit_range(children, else_start, children.size());
            // The merge relies on this list naming each slot that either branch assigns; a slot
            // left out would carry its value from the then branch into the else branch.
            const std::vector<std::size_t>& assigned = node.if_data().assigned;
            std::vector<Domain> before, after_then;
            for (std::size_t s : assigned) before.push_back(s < variables_.size() ? variables_[s] : std::nullopt);
            RV_CHECK(visit_range(children, 1, else_start));
            for (std::size_t s : assigned) after_then.push_back(s < variables_.size() ? variables_[s] : std::nullopt);
            // The else branch has to start from the values before the if, not from those the then
            // branch left.
            for (std::size_t i = 0; i < assigned.size(); ++i)
                if (assigned[i] < variables_.size()) variables_[assigned[i]] = before[i];
            RV_CHECK(visit_range(children, else_start, children.size()));
            for (std::size_t i = 0; i < assigned.size(); ++i) {
                if (assigned[i] >= variables_.size()) continue;
                Domain& v = variables_[assigned[i]];
                // A constant survives if both branches end on it. With x = 1 before, a then branch
                // setting 5 and no else, the ends are 5 and 1 and x becomes unknown; if both set
                // 5, it stays 5.
                if (!(v && after_then[i] && same(*v, *after_then[i]))) v = std::nullopt;
            }
            return {};
        }
        case NodeKind::For:
            RV_CHECK(visit(*node.for_data().iterable));
            pop_domain();
            return visit_children(node);
    }
    return visit_children(node);
}

}  // namespace ravelind
