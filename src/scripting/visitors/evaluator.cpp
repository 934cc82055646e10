/*
 * Runs a compiled script for one scenario. visit_events executes the events in order, and
 * const_visit evaluates each tree on an operand stack: expressions push their results, operators
 * pop them in reverse, and statements act on the variable slots. Variables persist from event to
 * event, while event_index_ selects which event's market data the nodes read. Numbers are Dual, so
 * derivatives travel along with the values, and script errors return as Results that visit_events
 * labels with the event. Slots must have been assigned to the nodes beforehand.
 */
#include "scripting/visitors/evaluator.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "time/day_counter.hpp"

namespace ravelind {

namespace {

constexpr double equality_tolerance = 0x1p-52;  // the spacing of doubles at 1
// Checked before a range reserves memory, since its bounds come from numbers the script computes.
constexpr std::int64_t max_range_elements = 1000000;
// Array values are copied and destroyed recursively and may be copied into
// themselves; bounds keep a script from exhausting the stack or the memory.
constexpr std::size_t max_array_nesting = 256;
constexpr std::size_t max_array_elements = 1000000;

// Both limits are inclusive: 256 levels pass and 257 fail. Callers that append check the sizes the
// array would have, so a refused append leaves the variable as it was.
Result<void> check_array(std::size_t nesting, std::size_t elements) {
    if (nesting > max_array_nesting)
        return Unexpected(RVError::evaluation(fmt::format("array nesting exceeds {} levels", max_array_nesting)));
    if (elements > max_array_elements)
        return Unexpected(RVError::evaluation(fmt::format("array would hold more than {} elements", max_array_elements)));
    return {};
}

// Nearest integer, halves away from zero, saturating; NaN gives 0.
std::int64_t nearest_i64(double x) {
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    // The upper test uses 2^63 because the largest int64 has no exact double, and converting a
    // double outside the range is undefined. -2^63 itself fits, hence the strict comparison on the
    // next line.
    if (r >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
    if (r < -0x1p63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// Rounds to the nearest position with halves going up, so 2.4 gives 2 and 2.5 gives 3. NaN, zero
// and negative positions give 0, and huge ones saturate so that the caller's bounds check rejects
// them.
std::size_t nearest_index(double x) {
    if (std::isnan(x) || x <= 0.0) return 0;
    const double r = std::round(x);
    if (r >= 0x1p64) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(r);
}

}  // namespace

SingleScenarioEvaluator::SingleScenarioEvaluator(std::size_t n_variables) : variables_(n_variables) {}

Result<std::unordered_map<std::string, Value>> SingleScenarioEvaluator::visit_events(
    const std::vector<Event>& events, const std::unordered_map<std::string, std::size_t>& variable_indexes) {
    // Rebuilt on each call so that slot_name can turn a slot back into the script's name for it.
    slot_names_.assign(variables_.size(), std::string());
    for (const auto& [name, slot] : variable_indexes)
        if (slot < slot_names_.size()) slot_names_[slot] = name;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Both are set before the visit: market data is looked up by event index, and a payment
        // without a date of its own falls on the event's date.
        event_index_ = i;
        event_date_ = events[i].date;
        if (auto r = const_visit(events[i].node); !r)
            return Unexpected(std::move(r).error().context(
                fmt::format("evaluating script event {} dated {}", i, events[i].date.to_string())));
    }
    std::unordered_map<std::string, Value> out;
    // Each named slot within the table is copied out, including those the script never assigned.
    for (const auto& [name, slot] : variable_indexes)
        if (slot < variables_.size()) out.emplace(name, variables_[slot]);
    return out;
}

void SingleScenarioEvaluator::set_variable(std::size_t slot, Value value) {
    // Grows the table when needed, unlike slot_value, which treats a slot beyond the end as fatal.
    // Growing can move the values, so a reference from slot_value must not be held across this
    // call.
    if (slot >= variables_.size()) variables_.resize(slot + 1);
    variables_[slot] = std::move(value);
}

Value& SingleScenarioEvaluator::slot_value(std::size_t slot) {
    // A slot out of range means the tree and the table disagree, so it goes to stop instead of
    // becoming a script error in a Result.
    if (slot >= variables_.size()) stop("variable slot {} beyond the {} slots of the script", slot, variables_.size());
    return variables_[slot];
}

std::string_view SingleScenarioEvaluator::slot_name(std::size_t slot) const {
    return slot < slot_names_.size() ? std::string_view(slot_names_[slot]) : std::string_view();
}

// Called by the nodes that need market data, so a script that reads none runs without a scenario.
// The pointer leads into the scenario and is valid as long as that is left unchanged.
Result<const SimulationData*> SingleScenarioEvaluator::current_market_data() const {
    if (scenario_ == nullptr) return Unexpected(RVError::value_not_set("No scenario set"));
    if (event_index_ >= scenario_->size())
        return Unexpected(RVError::not_found(
            fmt::format("market data for script event {}; scenario contains {} events", event_index_, scenario_->size())));
    return &(*scenario_)[event_index_];
}

// ---- the operand stack ----

RVError SingleScenarioEvaluator::type_error(std::string_view expected) const {
    const std::string_view found = has_value() ? Value::described(stack_.back().kind()) : "nothing";
    return RVError::evaluation(fmt::format("expected {}, found {}", expected, found));
}

// On a type mismatch the operand stays on the stack, and the message names the kind found there.
// The same holds for pop_bool and pop_text.
Result<Dual> SingleScenarioEvaluator::pop_number() {
    if (!has_value() || !stack_.back().is_number()) return Unexpected(type_error("a number"));
    Dual x = std::move(stack_.back().as_number());
    stack_.pop_back();
    return x;
}

Result<bool> SingleScenarioEvaluator::pop_bool() {
    if (!has_value() || !stack_.back().is(Value::Kind::Bool)) return Unexpected(type_error("a boolean"));
    const bool b = stack_.back().as_bool();
    stack_.pop_back();
    return b;
}

Result<std::string> SingleScenarioEvaluator::pop_text() {
    if (!has_value() || !stack_.back().is(Value::Kind::String)) return Unexpected(type_error("a text"));
    std::string s = stack_.back().as_string();
    stack_.pop_back();
    return s;
}

Result<Value> SingleScenarioEvaluator::take_value() {
    if (!has_value()) return Unexpected(type_error("a value"));
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return v;
}

// A value that is not an array is consumed and yields an empty list. Callers therefore treat it
// like an empty array: mean of a plain number reports an empty array, and a for loop over one runs
// zero times.
std::vector<Value> SingleScenarioEvaluator::take_array_or_empty() {
    if (!has_value()) return {};
    Value v = std::move(stack_.back());
    stack_.pop_back();
    if (!v.is(Value::Kind::Array)) return {};
    return std::move(v).take_array();
}

// ---- statements ----

Result<void> SingleScenarioEvaluator::run_statement(const Node& node) {
    const std::size_t height = stack_.size(), outer_base = base_;
    // base_ marks the stack height at which this statement begins; the outer mark is saved because
    // statements nest through blocks, branches and loops.
    base_ = height;
    auto result = const_visit(node);
    // Trimming and restoring happen before the result is returned, so a failed statement leaves
    // the stack and base_ as tidy as a successful one. The minimum keeps resize from adding
    // values.
    stack_.resize(std::min(stack_.size(), height));
    base_ = outer_base;
    return result;
}

Result<void> SingleScenarioEvaluator::run_statements(const std::vector<Node>& nodes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < nodes.size(); ++i) RV_CHECK(run_statement(nodes[i]));
    return {};
}

Result<void> SingleScenarioEvaluator::visit_children(const Node& node) {
    for (const Node& child : node.children()) RV_CHECK(const_visit(child));
    return {};
}

// ---- nodes ----

Result<void> SingleScenarioEvaluator::const_visit(const Node& node) {
    switch (node.kind()) {
        case NodeKind::Block: return run_statements(node.children(), 0, node.children().size());
        case NodeKind::Variable: {
            const VarData& v = node.var();
            if (!v.slot) return Unexpected(RVError::value_not_set(fmt::format("Variable {} not indexed", v.name)));
            const Value& value = slot_value(*v.slot);
            // Reading a variable before it has a value is an error, not a zero. visit_append looks
            // at the slot directly and so accepts such a variable.
            if (value.is(Value::Kind::Uninitialized))
                return Unexpected(RVError::value_not_set(fmt::format("Variable {} not initialized", v.name)));
            push(value);
            return {};
        }
        case NodeKind::Constant: push(Value::number(Dual(node.var().value))); return {};
        case NodeKind::String: push(Value::string(node.text())); return {};
        case NodeKind::Spot: {
            const SpotData& s = node.spot_data();
            if (!s.slot) return Unexpected(RVError::value_not_set("Spot not indexed"));
            const SimulationData* data = RV_TRY(current_market_data());
            // FX rates and spots lie in separate lists and the slot counts within its own list, so
            // the kind of target decides where the slot points.
            Dual x = std::holds_alternative<CurrencyPair>(s.target) ? RV_TRY(data->get_fx(*s.slot)) : RV_TRY(data->get_spot(*s.slot));
            push(Value::number(std::move(x)));
            return {};
        }
        case NodeKind::Df: {
            const DfData& d = node.df_data();
            if (!d.slot) return Unexpected(RVError::value_not_set("Df not indexed"));
            const SimulationData* data = RV_TRY(current_market_data());
            push(Value::number(RV_TRY(data->get_df(*d.slot))));
            return {};
        }
        case NodeKind::RateIndex: {
            const RateIndexData& r = node.rate_index_data();
            if (!r.slot) return Unexpected(RVError::value_not_set("RateIndex not indexed"));
            const SimulationData* data = RV_TRY(current_market_data());
            push(Value::number(RV_TRY(data->get_fwd(*r.slot))));
            return {};
        }
        case NodeKind::Pays: return visit_pays(node);
        case NodeKind::Add:
        case NodeKind::Sub:
        case NodeKind::Mul:
        case NodeKind::Div:
        case NodeKind::Pow: {
            RV_CHECK(visit_children(node));
            // The left operand was pushed first, so the right one comes off first; swapping these
            // two lines would turn 7 - 2 into 2 - 7.
            const Dual r = RV_TRY(pop_number());
            const Dual l = RV_TRY(pop_number());
            switch (node.kind()) {
                case NodeKind::Add: push(Value::number(l + r)); break;
                case NodeKind::Sub: push(Value::number(l - r)); break;
                case NodeKind::Mul: push(Value::number(l * r)); break;
                case NodeKind::Div: push(Value::number(l / r)); break;
                default: push(Value::number(Dual::pow_expr(l, r))); break;
            }
            return {};
        }
        case NodeKind::Assign: return visit_assign(node);
        case NodeKind::Min:
        case NodeKind::Max: {
            RV_CHECK(visit_children(node));
            const std::size_t n = node.children().size();
            std::vector<Dual> args(n);
            // One number is popped per child, filling the arguments from the back so that they end
            // up in source order.
            for (std::size_t i = n; i-- > 0;) args[i] = RV_TRY(pop_number());
            if (args.empty()) return Unexpected(type_error("a number"));
            Dual m = args[0];
            for (std::size_t i = 1; i < n; ++i)
                m = node.is(NodeKind::Min) ? Dual::min(m, args[i]) : Dual::max(m, args[i]);
            push(Value::number(std::move(m)));
            return {};
        }
        case NodeKind::Exp:
        case NodeKind::Ln: {
            RV_CHECK(visit_children(node));
            const Dual x = RV_TRY(pop_number());
            push(Value::number(node.is(NodeKind::Exp) ? Dual::exp(x) : Dual::ln(x)));
            return {};
        }
        case NodeKind::Fif: return visit_fif(node);
        case NodeKind::Cvg: return visit_cvg(node);
        case NodeKind::Append: return visit_append(node);
        case NodeKind::Mean:
        case NodeKind::Std: return visit_statistic(node);
        case NodeKind::Index: return visit_index(node);
        // The operand is left on the stack untouched, and its type is not checked here.
        case NodeKind::UnaryPlus: return visit_children(node);
        case NodeKind::Neg: {
            RV_CHECK(visit_children(node));
            const Dual x = RV_TRY(pop_number());
            push(Value::number(0.0 - x));
            return {};
        }
        case NodeKind::True: push(Value::boolean(true)); return {};
        case NodeKind::False: push(Value::boolean(false)); return {};
        case NodeKind::Equal:
        case NodeKind::NotEqual:
        case NodeKind::Superior:
        case NodeKind::SuperiorOrEqual:
        case NodeKind::Inferior:
        case NodeKind::InferiorOrEqual: return visit_comparison(node);
        case NodeKind::And:
        case NodeKind::Or: {
            RV_CHECK(visit_children(node));
            // Both sides have already been evaluated, so there is no short circuit: an error on
            // the right fails the expression even when the left side alone would decide it.
            const bool r = RV_TRY(pop_bool());
            const bool l = RV_TRY(pop_bool());
            push(Value::boolean(node.is(NodeKind::And) ? (l && r) : (l || r)));
            return {};
        }
        case NodeKind::Not: {
            RV_CHECK(visit_children(node));
            const bool b = RV_TRY(pop_bool());
            push(Value::boolean(!b));
            return {};
        }
        case NodeKind::If: return visit_if(node);
        case NodeKind::For: return visit_for(node);
        case NodeKind::Range: return visit_range(node);
        case NodeKind::Array: {
            std::vector<Value> items;
            items.reserve(node.children().size());
            // Each value is taken off as soon as it is computed, which keeps the items in source
            // order and reports a child that produced nothing.
            for (const Node& child : node.children()) {
                RV_CHECK(const_visit(child));
                items.push_back(RV_TRY(take_value()));
            }
            Value array = Value::array(std::move(items));
            // Elements may be arrays themselves, so a literal can pass the limits through what it
            // contains.
            RV_CHECK(check_array(array.nesting(), array.element_count()));
            push(std::move(array));
            return {};
        }
    }
    return Unexpected(RVError::evaluation("Node not implemented"));
}

Result<void> SingleScenarioEvaluator::visit_comparison(const Node& node) {
    RV_CHECK(visit_children(node));
    const Dual r = RV_TRY(pop_number());
    const Dual l = RV_TRY(pop_number());
    // Comparisons look at plain values, so their result carries no derivative and a condition
    // switches abruptly; visit_fif offers the gradual form.
    const double a = l.value(), b = r.value();
    bool result = false;
    switch (node.kind()) {
        // The tolerance is absolute: 0 and 1e-17 are equal, while two different doubles of size 1
        // or more are not. With a NaN operand both this test and NotEqual are false.
        case NodeKind::Equal: result = std::abs(a - b) < equality_tolerance; break;
        case NodeKind::NotEqual: result = std::abs(a - b) >= equality_tolerance; break;
        case NodeKind::Superior: result = a > b; break;
        case NodeKind::SuperiorOrEqual: result = a >= b; break;
        case NodeKind::Inferior: result = a < b; break;
        default: result = a <= b; break;
    }
    push(Value::boolean(result));
    return {};
}

Result<void> SingleScenarioEvaluator::visit_if(const Node& node) {
    const auto& children = node.children();
    if (children.empty()) stop("if node without condition");
    // Children are the condition, the then statements and, from else_start, the else statements.
    // Without an else the second range is empty and a false condition does nothing.
    const std::size_t else_start = std::min(node.if_data().else_start.value_or(children.size()), children.size());
    RV_CHECK(const_visit(children[0]));
    const bool condition = RV_TRY(pop_bool());
    // Just the chosen branch runs, so a missing value or market datum in the other one raises no
    // error.
    if (condition) return run_statements(children, 1, else_start);
    return run_statements(children, else_start, children.size());
}

Result<void> SingleScenarioEvaluator::visit_assign(const Node& node) {
    const auto& children = node.children();
    if (children.size() < 2) stop("assignment with {} children", children.size());
    const Node& target = children[0];
    if (!target.is(NodeKind::Variable)) return Unexpected(RVError::evaluation("Invalid variable assignment"));
    // The right side is evaluated in full before the slot is written, so x = x + 1 reads the old x
    // and a failure there leaves x unchanged.
    RV_CHECK(const_visit(children[1]));
    Value value = RV_TRY(take_value());
    const VarData& v = target.var();
    if (!v.slot) return Unexpected(RVError::value_not_set(fmt::format("Variable {} not indexed", v.name)));
    slot_value(*v.slot) = std::move(value);
    return {};
}

Result<void> SingleScenarioEvaluator::visit_append(const Node& node) {
    const auto& children = node.children();
    if (children.size() < 2) stop("append with {} children", children.size());
    const Node& receiver = children[0];
    if (!receiver.is(NodeKind::Variable)) return Unexpected(RVError::evaluation("Invalid append target"));
    RV_CHECK(const_visit(children[1]));
    // The value is off the stack before the slot is touched. Appending x to itself therefore adds
    // a copy of its earlier state: [1, 2] becomes [1, 2, [1, 2]].
    Value value = RV_TRY(take_value());
    const VarData& v = receiver.var();
    if (!v.slot) return Unexpected(RVError::value_not_set(fmt::format("Variable {} not indexed", v.name)));
    Value& held = slot_value(*v.slot);
    if (held.is(Value::Kind::Array)) {
        // The value sits one level deeper once appended, and counts as one element plus those
        // inside it. A held array of nesting 1 with 3 elements and a value of nesting 1 with 2
        // give nesting 2 and 3 + 1 + 2 = 6 elements.
        RV_CHECK(check_array(std::max(held.nesting(), value.nesting() + 1), held.element_count() + 1 + value.element_count()));
        // Appending changes the variable in place and pushes no result.
        held.append(std::move(value));
    } else if (held.is(Value::Kind::Uninitialized)) {
        // The first append to a variable without a value creates a one-element array, so a script
        // need not start with an empty one.
        RV_CHECK(check_array(value.nesting() + 1, 1 + value.element_count()));
        std::vector<Value> one;
        one.push_back(std::move(value));
        held = Value::array(std::move(one));
    } else {
        return Unexpected(RVError::evaluation("Append on non-array"));
    }
    return {};
}

Result<void> SingleScenarioEvaluator::visit_statistic(const Node& node) {
    RV_CHECK(visit_children(node));
    const std::vector<Value> items = take_array_or_empty();
    const bool mean = node.is(NodeKind::Mean);
    Dual sum(0.0);
    std::size_t n = 0;
    // Items that are not numbers are skipped and left out of the count, so the average runs over
    // the numbers alone. If there are none, the error below prevents a division by zero.
    for (const Value& v : items)
        if (v.is_number()) {
            sum += v.as_number();
            ++n;
        }
    if (n == 0) return Unexpected(RVError::evaluation(mean ? "mean of empty array" : "std of empty array"));
    const double count = static_cast<double>(n);
    if (mean) {
        push(Value::number(sum / count));
        return {};
    }
    Dual squares(0.0);
    for (const Value& v : items)
        if (v.is_number()) {
            const Dual& x = v.as_number();
            // Squared distances from the mean are divided by n, not n - 1: for 1 and 3 the mean is
            // 2, the squares add up to 2, and the result is sqrt(2 / 2) = 1.
            squares += (x - sum / count) * (x - sum / count);
        }
    push(Value::number(sqrt(squares / count)));
    return {};
}

Result<void> SingleScenarioEvaluator::visit_index(const Node& node) {
    RV_CHECK(visit_children(node));
    RV_CHECK(const_visit(*node.index_data().position));
    // The position was evaluated last, so it is popped before the array beneath it.
    const Dual position = RV_TRY(pop_number());
    std::vector<Value> items = take_array_or_empty();
    const std::size_t i = nearest_index(position.value());
    // Positions count from 0, so the last valid one is the size minus 1, and an empty array or a
    // value that is no array fails for any position.
    if (i >= items.size())
        return Unexpected(RVError::evaluation(fmt::format("Array index {} is out of bounds for {} elements", i, items.size())));
    push(std::move(items[i]));
    return {};
}

Result<void> SingleScenarioEvaluator::visit_for(const Node& node) {
    const ForData& f = node.for_data();
    RV_CHECK(const_visit(*f.iterable));
    // The loop owns its list, so a body that appends to or reassigns the variable it came from
    // does not change the number of rounds.
    std::vector<Value> items = take_array_or_empty();
    if (!f.slot) return Unexpected(RVError::value_not_set("Loop variable not indexed"));
    for (Value& item : items) {
        // The loop variable is an ordinary slot: the body may overwrite it without affecting the
        // next round, and it keeps its last value after the loop. An empty list leaves it
        // untouched.
        set_variable(*f.slot, std::move(item));
        RV_CHECK(run_statements(node.children(), 0, node.children().size()));
    }
    return {};
}

Result<void> SingleScenarioEvaluator::visit_range(const Node& node) {
    RV_CHECK(visit_children(node));
    const Dual end = RV_TRY(pop_number());
    const Dual start = RV_TRY(pop_number());
    // Bounds are rounded to whole numbers and both ends are included: 0.6 to 3.2 becomes 1 to 3
    // and gives three elements. A start above the end gives an empty array.
    const std::int64_t from = nearest_i64(start.value()), to = nearest_i64(end.value());
    std::vector<Value> items;
    if (from <= to) {
        // The length in 128 bits: the saturated bounds may span the whole range.
        const __int128 length = static_cast<__int128>(to) - static_cast<__int128>(from) + 1;
        if (length > max_range_elements)
            return Unexpected(RVError::evaluation(fmt::format("range would hold more than {} elements", max_range_elements)));
        items.reserve(static_cast<std::size_t>(length));
        for (std::int64_t i = from;; ++i) {
            items.push_back(Value::number(Dual(static_cast<double>(i))));
            // The end is tested before the increment, because when the range ends at the largest
            // int64, one more step would overflow.
            if (i == to) break;
        }
    }
    push(Value::array(std::move(items)));
    return {};
}

Result<void> SingleScenarioEvaluator::visit_fif(const Node& node) {
    RV_CHECK(visit_children(node));
    // The arguments were pushed as x, a, b, width and come off in the opposite order.
    const Dual width = RV_TRY(pop_number());
    const Dual b = RV_TRY(pop_number());
    const Dual a = RV_TRY(pop_number());
    const Dual x = RV_TRY(pop_number());
    // b + (a - b) / width * max(min(x + width / 2, width), 0), one node. The
    // segment is chosen on plain values so that the corners take the
    // partials of the linear segment (the min and max of the tape give none
    // at a tie).
    const double w = width.value(), y = x.value() + w * 0.5;
    // For a = 1, b = 0 and width = 2, x = 0 gives y = 1 and the linear part 0 + 1 / 2 * (0 + 1) =
    // 0.5. At x = 1, y equals the width and the same segment gives 1, which is a; at x = -2, y is
    // negative and the result is b.
    if (w >= y) {
        if (y >= 0.0) push(Value::number(b + (a - b) / width * (x + width * 0.5)));
        else push(Value::number(b + (a - b) / width * 0.0));
    } else {
        // Beyond the upper corner the value is a. It is still written through b and width, so all
        // three inputs remain in the expression, as the formula has them.
        if (w >= 0.0) push(Value::number(b + (a - b) / width * width));
        else push(Value::number(b + (a - b) / width * 0.0));
    }
    return {};
}

Result<void> SingleScenarioEvaluator::visit_cvg(const Node& node) {
    RV_CHECK(visit_children(node));
    // The texts were pushed as start, end and day counter name, so the name comes off first.
    const std::string counter_name = RV_TRY(pop_text());
    const std::string end_text = RV_TRY(pop_text());
    const std::string start_text = RV_TRY(pop_text());
    const Date start = RV_TRY(Date::from_str(start_text, "%Y-%m-%d"));
    const Date end = RV_TRY(Date::from_str(end_text, "%Y-%m-%d"));
    const DayCounter counter = RV_TRY(day_counter_from_str(counter_name));
    // The year fraction is a constant with respect to the market, so it enters without
    // derivatives.
    push(Value::number(Dual(year_fraction(counter, start, end))));
    return {};
}

Result<void> SingleScenarioEvaluator::visit_pays(const Node& node) {
    RV_CHECK(visit_children(node));
    // Tested ahead of pop_number so that the error speaks of the payment rather than of a bare
    // type mismatch.
    if (!has_value() || !stack_.back().is_number())
        return Unexpected(RVError::evaluation("payment expression produced no numeric value"));
    const Dual amount = RV_TRY(pop_number());
    const PaysData& p = node.pays_data();
    const Date date = p.date.is_empty() ? event_date_ : p.date;
    // A payment on the cutoff date itself is dropped too. Returning here, ahead of the records and
    // the market data, means that a dropped payment counts as 0, is not recorded and needs no
    // discount factor.
    if (!cutoff_date.is_empty() && !date.is_empty() && date <= cutoff_date) {
        push(Value::number(Dual()));
        return {};
    }
    // Null means that no weight applies, which the uses below treat as 1. The weight goes into the
    // recorded amounts, not into the value pushed at the end.
    const Dual* weight = branch_weight();
    if (payment_number && p.payment == payment_number) {
        // Adds up the amount of the one selected payment before discounting and conversion. It
        // accumulates because the same payment can run more than once, as in a loop.
        if (!payment_amount) payment_amount = weight ? Dual(amount * *weight) : amount;
        else payment_amount = weight ? Dual(*payment_amount + amount * *weight) : Dual(*payment_amount + amount);
    }
    const SimulationData* data = RV_TRY(current_market_data());
    if (!p.discount_slot) return Unexpected(RVError::value_not_set("Pays not indexed"));
    const Dual df = RV_TRY(data->get_df(*p.discount_slot));
    Dual pv;
    if (!p.currency) {
        // Dividing by the numeraire makes values from different events addable: an amount of 100
        // with a discount factor of 0.95 and a numeraire of 1.25 gives 95 / 1.25 = 76.
        pv = df * amount / data->numeraire;
    } else {
        if (!p.fx_slot) return Unexpected(RVError::value_not_set("Pays FX not indexed"));
        const Dual fx = RV_TRY(data->get_fx(*p.fx_slot));
        // A payment in a named currency is also converted by its FX rate: with a rate of 1.2, the
        // 76 above becomes 91.2.
        pv = fx * (df * amount) / data->numeraire;
    }
    if (collect_payments && !date.is_empty()) {
        const double w = weight ? weight->value() : 1.0;
        // Records hold plain doubles, so they carry no derivatives. The amount stays in the
        // payment's own currency, while the last field is the converted and deflated value; both
        // are weighted.
        collected_payments.push_back({amount.value() * w, date, p.currency, pv.value() * w});
    }
    push(Value::number(std::move(pv)));
    return {};
}

}  // namespace ravelind
