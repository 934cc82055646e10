/*
 * Evaluates if statements by weight instead of by a yes or no. visit_if asks condition_weight for
 * a number; comparisons get theirs from comparison_input, which supplies a difference and a band
 * width, and from the ramp or tent functions, which map the two to a weight. A weight at either
 * end runs a single branch, while one in between runs both over the same variable slots, with
 * saved copies keeping them apart. Conditions are expected in the form IfConditionTransform
 * leaves, a difference against zero, because only the first operand of a comparison is evaluated
 * here.
 */
#include "scripting/visitors/fuzzyevaluator.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace ravelind {

namespace {

// Weights within this distance of 0 or 1 count as exactly 0 or 1 in visit_if, which then skips
// blending.
constexpr double crisp = 1e-12;
Dual plain(double x) { return Dual::constant(nested_constant(x)); }

}  // namespace

// The save areas hold one row per nesting level and one column per variable slot, so a nested if
// writes to its own row and leaves the enclosing if's saved values intact.
FuzzyEvaluator::FuzzyEvaluator(std::size_t n_variables, std::size_t max_if_depth)
    : SingleScenarioEvaluator(n_variables),
      saved_before_(max_if_depth, std::vector<Dual>(n_variables)),
      saved_then_(max_if_depth, std::vector<Dual>(n_variables)) {}

// Ramp from 0 at -e/2 to 1 at e/2, with 0.5 at x = 0. For e = 2, x = 0.5 gives (0.5 + 1) / 2 =
// 0.75. Beyond the band the result is a constant, so x no longer contributes a derivative.
Dual FuzzyEvaluator::c_spr(const Dual& x, double e) {
    if (x.value() < -e / 2) return plain(0.0);
    if (x.value() > e / 2) return plain(1.0);
    return (x + e / 2) / e;
}

// Tent for equality: 1 at x = 0, falling linearly to 0 at -e/2 and e/2. For e = 2, x = 0.5 gives 1
// - 0.5 / 1 = 0.5.
Dual FuzzyEvaluator::bfly(const Dual& x, double e) {
    if (x.value() < -e / 2 || x.value() > e / 2) return plain(0.0);
    const Dual magnitude = abs(x);
    return 1.0 - magnitude / (e / 2);
}

// The same ramp over an explicit band that need not be centred on zero: lo = -1, hi = 3 and x = 0
// give 0.25.
Dual FuzzyEvaluator::c_spr_bounds(const Dual& x, double lo, double hi) {
    if (x.value() < lo) return plain(0.0);
    if (x.value() > hi) return plain(1.0);
    return (x - lo) / (hi - lo);
}

// Tent with its peak at zero and a separate slope on each side, which takes lo below zero and hi
// above it. With lo = -1 and hi = 4, both x = -0.5 and x = 2 give 0.5.
Dual FuzzyEvaluator::bfly_bounds(const Dual& x, double lo, double hi) {
    if (x.value() < lo || x.value() > hi) return plain(0.0);
    if (x.value() < 0.0) return 1.0 - x / lo;
    return 1.0 - x / hi;
}

Result<std::pair<Dual, double>> FuzzyEvaluator::comparison_input(const Node& node) {
    // The two sides are evaluated separately because the width scales with their size, which the
    // difference alone no longer shows. Sides of 101 and 100 give x = 1 and a width of 2.02, so
    // c_spr returns (1 + 1.01) / 2.02, about 0.995. The width is a plain double, so it adds no
    // derivative, and its floor of 1e-8 keeps the later division valid when both sides are zero.
    if (node.is(NodeKind::Sub) && node.children().size() == 2) {
        RV_CHECK(const_visit(node.children()[0]));
        if (!has_value() || !stack_.back().is_number())
            return Unexpected(RVError::evaluation("comparison left side produced no numeric value"));
        const Dual l = RV_TRY(pop_number());
        RV_CHECK(const_visit(node.children()[1]));
        if (!has_value() || !stack_.back().is_number())
            return Unexpected(RVError::evaluation("comparison right side produced no numeric value"));
        const Dual r = RV_TRY(pop_number());
        // std::fmax ignores a side that is not a number.
        const double width = std::fmax(0.02 * std::fmax(std::abs(l.value()), std::abs(r.value())), 1e-8);
        return std::pair<Dual, double>(Dual(l - r), width);
    }
    RV_CHECK(const_visit(node));
    if (!has_value() || !stack_.back().is_number())
        return Unexpected(RVError::evaluation("comparison produced no numeric value"));
    Dual x = RV_TRY(pop_number());
    return std::pair<Dual, double>(std::move(x), default_width);
}

Result<Dual> FuzzyEvaluator::condition_weight(const Node& node) {
    switch (node.kind()) {
        case NodeKind::True: return plain(1.0);
        case NodeKind::False: return plain(0.0);
        case NodeKind::Equal:
        case NodeKind::Superior:
        case NodeKind::SuperiorOrEqual: {
            if (node.children().empty()) stop("comparison node without operands");
            const auto [x, width] = RV_TRY(comparison_input(node.children()[0]));
            // Strict and non-strict comparisons share one ramp, so equal sides weigh 0.5 in both.
            return node.is(NodeKind::Equal) ? bfly(x, width) : c_spr(x, width);
        }
        case NodeKind::And:
        case NodeKind::Or: {
            if (node.children().size() < 2) stop("logical node with {} operands", node.children().size());
            // Both operands are evaluated whatever the first one weighs, so an error in the second
            // surfaces even when the first would settle the result. Weights of 0.5 and 0.4 combine
            // to 0.2 for And and to 0.5 + 0.4 - 0.2 = 0.7 for Or.
            const Dual a = RV_TRY(condition_weight(node.children()[0]));
            const Dual b = RV_TRY(condition_weight(node.children()[1]));
            if (node.is(NodeKind::And)) return Dual(a * b);
            return Dual(a + b - a * b);
        }
        case NodeKind::Not: {
            if (node.children().empty()) stop("negation without operand");
            const Dual w = RV_TRY(condition_weight(node.children()[0]));
            return Dual(1.0 - w);
        }
        default: {
            // Anything else yields a boolean (a variable, !=): a crisp weight.
            RV_CHECK(const_visit(node));
            const bool b = RV_TRY(pop_bool());
            return plain(b ? 1.0 : 0.0);
        }
    }
}

Result<void> FuzzyEvaluator::visit_comparison(const Node& node) {
    // Outside if conditions comparisons keep their exact meaning; < and <=
    // exist only there, the condition rewrite having removed them from ifs.
    if (node.is(NodeKind::Inferior) || node.is(NodeKind::InferiorOrEqual))
        return Unexpected(RVError::evaluation("Node not implemented"));
    return SingleScenarioEvaluator::visit_comparison(node);
}

Result<void> FuzzyEvaluator::visit_statistic(const Node& node) {
    for (const Node& child : node.children()) RV_CHECK(const_visit(child));
    // Non-numeric items are skipped in both passes and left out of the count. Kinds other than
    // Mean yield the standard deviation with divisor n: 1 and 3 have mean 2, squares summing to 2,
    // and a result of 1.
    const std::vector<Value> items = take_array_or_empty();
    Dual sum = plain(0.0);
    std::size_t n = 0;
    for (const Value& v : items)
        if (v.is_number()) {
            sum += v.as_number();
            ++n;
        }
    if (n == 0) return Unexpected(RVError::evaluation("statistic of empty array"));
    const double count = static_cast<double>(n);
    if (node.is(NodeKind::Mean)) {
        push(Value::number(sum / count));
        return {};
    }
    Dual squares = plain(0.0);
    for (const Value& v : items)
        if (v.is_number()) {
            const Dual& x = v.as_number();
            squares += (x - sum / count) * (x - sum / count);
        }
    push(Value::number(sqrt(squares / count)));
    return {};
}

// A blended variable's number; an unassigned one counts as 0 without node.
Result<Dual> FuzzyEvaluator::blendable(std::size_t slot) {
    const Value& v = slot_value(slot);
    if (v.is_number()) return v.as_number();
    if (v.is(Value::Kind::Uninitialized)) return plain(0.0);
    return Unexpected(RVError::evaluation(fmt::format("smoothed if cannot blend non-numeric variable {}", slot_name(slot))));
}

Result<void> FuzzyEvaluator::visit_if(const Node& node) {
    const auto& children = node.children();
    if (children.empty()) stop("if node without condition");
    // Without an else part this equals the child count, so the else range below is empty and its
    // run leaves the variables alone.
    const std::size_t else_start = std::min(node.if_data().else_start.value_or(children.size()), children.size());
    ++depth_;
    const Dual w = RV_TRY(condition_weight(children[0]));
    // A single branch runs directly on the variables, so it may assign non-numeric values, which
    // the blending path rejects through blendable.
    if (w.value() > 1.0 - crisp) {
        RV_CHECK(run_statements(children, 1, else_start));
    } else if (w.value() < crisp) {
        RV_CHECK(run_statements(children, else_start, children.size()));
    } else {
        const std::size_t level = depth_ - 1;
        if (level >= saved_before_.size()) stop("if nested {} deep beyond the {} levels of the script", depth_, saved_before_.size());
        const std::vector<std::size_t>& assigned = node.if_data().assigned;
        for (std::size_t s : assigned) {
            if (s >= variables_.size() || s >= saved_before_[level].size())
                stop("assigned slot {} beyond the {} slots of the script", s, variables_.size());
            saved_before_[level][s] = RV_TRY(blendable(s));
        }
        // Nested ifs multiply into the weight of the enclosing branch, so the outer value is kept
        // to derive the else weight and to restore afterwards.
        const Dual outer = branch_weight_;
        branch_weight_ = outer * w;
        RV_CHECK(run_statements(children, 1, else_start));
        for (std::size_t s : assigned) {
            saved_then_[level][s] = RV_TRY(blendable(s));
            // The else branch must start from the values before the if, not from what the then
            // branch left. An unassigned slot comes back as the number 0.
            variables_[s] = Value::number(saved_before_[level][s]);
        }
        branch_weight_ = outer * (1.0 - w);
        RV_CHECK(run_statements(children, else_start, children.size()));
        for (std::size_t s : assigned) {
            const Dual e = RV_TRY(blendable(s));
            // With w = 0.25, a then value of 20 and an else value of 10, the variable ends at 5 +
            // 7.5 = 12.5. If the else part does not touch the slot, its share is the value from
            // before the if.
            variables_[s] = Value::number(saved_then_[level][s] * w + e * (1.0 - w));
        }
        branch_weight_ = outer;
    }
    --depth_;
    return {};
}

}  // namespace ravelind
