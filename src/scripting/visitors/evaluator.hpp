#pragma once
// The exact evaluator: values a compiled script's events on one scenario.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ad/dual.hpp"
#include "currencies/currency.hpp"
#include "scripting/nodes/event.hpp"
#include "scripting/nodes/node.hpp"
#include "scripting/simulation_data.hpp"
#include "scripting/visitors/value.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// One evaluated payment, when payments are collected.
struct CollectedPayment {
    double amount = 0.0;
    Date date;
    // Absent: the script's own currency.
    std::optional<Currency> currency;
    double present_value = 0.0;
};

class SingleScenarioEvaluator : public NodeConstVisitor {
public:
    // All slots start uninitialized.
    explicit SingleScenarioEvaluator(std::size_t n_variables);

    // Evaluates the events in order; the values of every named variable.
    Result<std::unordered_map<std::string, Value>> visit_events(
        const std::vector<Event>& events, const std::unordered_map<std::string, std::size_t>& variable_indexes);
    Result<void> const_visit(const Node& node) override;
    void set_variable(std::size_t slot, Value value);
    Result<const SimulationData*> current_market_data() const;
    void set_scenario(const std::vector<SimulationData>* scenario) { scenario_ = scenario; }

    // Configuration: the payment whose amounts are captured, the date on or
    // before which payments are worth zero (the empty date: none), and
    // whether payments are recorded.
    std::optional<std::size_t> payment_number;
    Date cutoff_date;
    bool collect_payments = false;

    // Read after `visit_events`.
    std::optional<Dual> payment_amount;
    std::vector<CollectedPayment> collected_payments;

    const std::vector<Value>& variables() const { return variables_; }

protected:
    // The parts the smoothed evaluator changes.
    virtual Result<void> visit_if(const Node& node);
    virtual Result<void> visit_comparison(const Node& node);
    virtual Result<void> visit_statistic(const Node& node);
    // The product of the weights of the smoothed branches being evaluated;
    // none outside smoothing.
    virtual const Dual* branch_weight() const { return nullptr; }

    Result<void> run_statements(const std::vector<Node>& nodes, std::size_t from, std::size_t to);
    Result<void> run_statement(const Node& node);
    Result<Dual> pop_number();
    Result<bool> pop_bool();
    Result<std::string> pop_text();
    // The top value; "expected a value, found nothing" when there is none.
    Result<Value> take_value();
    // The array on top, or an empty one when the operand left none.
    std::vector<Value> take_array_or_empty();
    bool has_value() const { return stack_.size() > base_; }
    void push(Value v) { stack_.push_back(std::move(v)); }
    RVError type_error(std::string_view expected) const;
    std::string_view slot_name(std::size_t slot) const;
    Value& slot_value(std::size_t slot);

    std::vector<Value> variables_;
    // Operand values of the statement being evaluated; each statement leaves
    // the stack as it found it, so no leftover ever reaches the next one.
    std::vector<Value> stack_;
    std::size_t base_ = 0;
    const std::vector<SimulationData>* scenario_ = nullptr;
    std::size_t event_index_ = 0;
    Date event_date_;
    std::vector<std::string> slot_names_;

private:
    Result<void> visit_pays(const Node& node);
    Result<void> visit_assign(const Node& node);
    Result<void> visit_append(const Node& node);
    Result<void> visit_index(const Node& node);
    Result<void> visit_for(const Node& node);
    Result<void> visit_range(const Node& node);
    Result<void> visit_fif(const Node& node);
    Result<void> visit_cvg(const Node& node);
    Result<void> visit_children(const Node& node);
};


}  // namespace ravelind
