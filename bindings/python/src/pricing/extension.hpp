#pragma once
// The open end of the pricing layer: `Trade` (a position in any instrument),
// the subclassable bases `Pricer` and `MarketDataProvider`, the registry that
// maps Python trade classes to Python pricers, and the standalone `Evaluator`.
// A pricer is any object with a callable `evaluate(trade, requests, context)`
// returning an `EvaluationResults`.

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/portfolio.hpp"
#include "core/request.hpp"
#include "lib/ref.hpp"
#include "lib/thread_binding.hpp"
#include "pricing/position.hpp"

namespace ravelind::py {

struct TradeObject {
    PyObject_HEAD
    ThreadBinding binding;
    Position position;
};

struct TradeClass {
    static PyResult<PyObject*> type();
    static bool is_instance(PyObject* object);
    // The position of a trade (or of a Python subclass), after the thread check.
    static PyResult<const Position*> position_of(PyObject* trade);
};

struct PricerClass {
    static PyResult<PyObject*> type();
};

struct MarketDataProviderClass {
    static PyResult<PyObject*> type();
};

// Registrations by class identity, in first-registration order.
class PricerRegistry {
public:
    // Adds or replaces; refuses a pricer without a callable `evaluate`.
    PyResult<void> add(PyObject* trade_type, PyObject* pricer);
    // Whether an entry of exactly this class was removed.
    bool remove(PyObject* trade_type);
    // The pricer for the trade, or an empty reference: the first class of the
    // trade's MRO with an entry, else the latest registered class the trade
    // passes an instance check against.
    PyResult<Ref> resolve(PyObject* trade) const;
    std::size_t size() const { return entries_.size(); }

    int traverse(visitproc visit, void* arg) const;
    void clear() { entries_.clear(); }

private:
    std::vector<std::pair<Ref, Ref>> entries_;
};

// Valuations nested in one another on the calling thread: a Python pricer
// valuing trades through its context or an Evaluator, portfolio members. Each
// takes native stack that the interpreter's recursion limit does not bound,
// so as many may enclose a valuation as the deepest portfolio needs for its
// innermost trades, and no more.
inline constexpr std::size_t max_valuation_nesting = max_portfolio_depth;

// One valuation in progress for its scope.
class NestedValuation {
public:
    NestedValuation();
    ~NestedValuation();
    NestedValuation(const NestedValuation&) = delete;
    NestedValuation& operator=(const NestedValuation&) = delete;

    // "Valuation nesting depth {} exceeds {} levels" (an invalid value) when
    // more valuations than max_valuation_nesting enclose this one.
    PyResult<void> check() const;

private:
    std::size_t enclosing_;
};

// Calls `pricer.evaluate(trade, [Request, ...], context)` and returns the
// `EvaluationResults` (or subclass instance) it gave; exceptions pass
// unchanged, but for a StopIteration, which the error boundary of `operation`
// (the method valuing the trade) would convert with no text of its own: it is
// converted here, naming the pricer's class and method and its value if any.
PyResult<Ref> call_pricer(PyObject* pricer, PyObject* trade, std::span<const Request> requests, PyObject* context,
                          std::string_view operation);

// The class's __name__, or "<unknown>".
std::string python_type_name(PyObject* type);
// The __name__ of the object's class, or "<unknown>".
std::string class_name_of(PyObject* object);

// A parameter that must be a class: the argument binding's TypeError otherwise.
PyResult<PyObject*> class_arg(PyObject* value, std::string_view function, std::string_view argument);

// The `requests` argument of an evaluation: None gives [Value]; a str or a
// non-sequence is a TypeError naming `requests`.
PyResult<std::vector<Request>> requests_arg(PyObject* value, std::string_view function);

struct EvaluatorClass {
    static PyResult<PyObject*> type();
};

}  // namespace ravelind::py

#include <optional>

#include "core/evaluation_results.hpp"
#include "market/market_view.hpp"
#include "utils/error.hpp"

namespace ravelind::py {

// The member pricer of the library portfolio pricer: each member valued
// through the Python context as a single trade, inside the interpreter's
// recursion guard. Ordinary Python failures become the library's
// invalid_value error; an interruption or internal fault is kept, to reach
// the caller unchanged (`take_interruption`).
class ContextMemberPricer {
public:
    explicit ContextMemberPricer(PyObject* context) : context_(Ref::borrow(context)) {}

    // The market is not read: the context takes its own view, as for a
    // trade valued alone.
    Result<EvaluationResults> evaluate(const Ref& member, std::span<const Request> requests, const MarketView& market);

    // The kept interruption, if a member raised one (then the library error
    // returned for it is only a placeholder).
    std::optional<Error> take_interruption() { return std::exchange(interrupted_, std::nullopt); }

private:
    RVError failure(Error error);

    Ref context_;
    std::optional<Error> interrupted_;
};

}  // namespace ravelind::py
