/*
 * Defines the Python classes for positions, pricers, market-data providers and the dispatcher
 * between them, and runs Python pricers from C++. A trade's class selects a pricer in
 * PricerRegistry::resolve; call_pricer then runs that object's evaluate method and checks the type
 * of the result. ContextMemberPricer values portfolio members through the pricing context.
 * Failures travel as Error values inside PyResult until a slot function hands them to Python.
 * NestedValuation counts open valuations per thread to bound pricers that call back in. Object
 * memory comes from tp_alloc, so the C++ members are constructed and destroyed by hand.
 */
#include "pricing/extension.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/conversion.hpp"
#include "common/enums.hpp"
#include "common/request_class.hpp"
#include "instruments/makers/make_instrument_class.hpp"
#include "instruments/products/rate_futures.hpp"
#include "lib/args.hpp"
#include "lib/borrow.hpp"
#include "lib/signal_check.hpp"
#include "lib/value_class.hpp"
#include "pricing/bond_anchor.hpp"
#include "pricing/context.hpp"
#include "pricing/results.hpp"
#include "time/date_class.hpp"

namespace ravelind::py {

// ---------------------------------------------------------------- shared helpers

std::string python_type_name(PyObject* type) {
    // The text goes into error messages, so a class with a broken __name__ must not replace the
    // error being reported; both failure paths return a placeholder.
    auto name = checked(PyObject_GetAttrString(type, "__name__"));
    if (!name) return "<unknown>";
    auto text = str_of(name->get());
    if (!text) {
        // str_of leaves its exception set, and returning a normal string with one pending would
        // confuse the next C API call.
        PyErr_Clear();
        return "<unknown>";
    }
    return *text;
}

std::string class_name_of(PyObject* object) { return python_type_name(reinterpret_cast<PyObject*>(Py_TYPE(object))); }

// Returns the argument itself as a borrowed pointer, valid as long as the caller's arguments are.
// A caller that keeps the class must take its own reference, as PricerRegistry::add does.
PyResult<PyObject*> class_arg(PyObject* value, std::string_view function, std::string_view argument) {
    if (!PyType_Check(value)) return PyFail(wrong_type(value, function, argument, "type"));
    return value;
}

PyResult<std::vector<Request>> requests_arg(PyObject* value, std::string_view function) {
    // An omitted argument (null) and an explicit None both mean a single Value request. An empty
    // list does not count as omitted: it goes on to extract_requests as it stands.
    if (!value || value == Py_None) return std::vector<Request>{Request::of(Request::Kind::Value)};
    auto items = RV_TRY(vec_arg(value, function, "requests"));
    return conversion::extract_requests(items);
}

namespace {

// Whether the exception is an ordinary failure (an Exception subclass) rather
// than an interruption, a signal handler's exception or an internal fault,
// which must reach the caller as they are.
bool is_ordinary(const Error& error) {
    // KeyboardInterrupt and SystemExit derive from BaseException but not from Exception, so the
    // first test leaves them out. A signal handler can raise a plain ValueError, which the first
    // test accepts, so the second asks where the exception came from.
    return PyErr_GivenExceptionMatches(error.object(), PyExc_Exception) != 0 &&
           !raised_by_signal_handler(error.object());
}

PyResult<Ref> none() { return Ref::borrow(Py_None); }

}  // namespace

// ---------------------------------------------------------------- nesting

namespace {
// Number of valuations open on this thread. Being thread_local it needs no lock, and valuations on
// other threads do not count towards the limit.
thread_local std::size_t valuations_in_progress = 0;
}  // namespace

// The post-increment stores how many valuations were already open: 0 for the outermost, 1 for one
// started inside it. The count goes up even if check() then fails; the destructor still runs and
// takes it down again.
NestedValuation::NestedValuation() : enclosing_(valuations_in_progress++) {}

NestedValuation::~NestedValuation() { --valuations_in_progress; }

// A constructor could not return the error, hence this separate call, which the user of the object
// must make before going on. The comparison leaves out the present level: if the limit were 2,
// valuations seeing 0, 1 and 2 would pass and one seeing 3 would fail.
PyResult<void> NestedValuation::check() const {
    if (enclosing_ <= max_valuation_nesting) return {};
    return PyFail(errors::invalid_value(
        fmt::format("Valuation nesting depth {} exceeds {} levels", enclosing_, max_valuation_nesting)));
}

// ---------------------------------------------------------------- registry

PyResult<void> PricerRegistry::add(PyObject* trade_type, PyObject* pricer) {
    // The pricer is examined before entries_ is touched, so a rejected one leaves the registry as
    // it was. The lookup can run Python code, through a property or __getattr__, so more than
    // AttributeError may come back.
    auto evaluate = checked(PyObject_GetAttrString(pricer, "evaluate"));
    if (!evaluate) {
        // Interruptions pass through unchanged, while an ordinary failure of the lookup, whatever
        // its class, becomes the message about the missing method.
        if (!is_ordinary(evaluate.error())) return PyFail(std::move(evaluate).error());
        return PyFail(errors::invalid_value(fmt::format("pricer of type '{}' must define evaluate(trade, requests, context)",
                                                        class_name_of(pricer))));
    }
    if (!PyCallable_Check(evaluate->get())) return PyFail(errors::invalid_value("pricer.evaluate must be callable"));
    // A class has at most one entry. Registering it again swaps the pricer in place and keeps its
    // position, which matters to the reverse scan in resolve: after registering A, B and A again
    // the order is still A, B, and B is tried first.
    for (auto& [cls, held] : entries_) {
        if (cls.get() == trade_type) {
            held = Ref::borrow(pricer);
            return {};
        }
    }
    // The registry holds references to both objects. A registered class therefore stays alive, and
    // its address cannot be reused by another class that would then match by identity.
    entries_.emplace_back(Ref::borrow(trade_type), Ref::borrow(pricer));
    return {};
}

// Matches by identity, so removing a base class leaves the entries of its subclasses alone. An
// unknown class gives false, not an error.
bool PricerRegistry::remove(PyObject* trade_type) {
    const auto before = entries_.size();
    std::erase_if(entries_, [&](const auto& entry) { return entry.first.get() == trade_type; });
    return entries_.size() != before;
}

// Searches in two passes: first the classes in the trade's method resolution order, then instance
// checks. An empty Ref means that no pricer matched, which the caller must handle: pricer_for
// returns None for it and evaluate raises.
PyResult<Ref> PricerRegistry::resolve(PyObject* trade) const {
    if (entries_.empty()) return Ref();
    auto mro = RV_TRY(checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(trade)), "__mro__")));
    auto classes = RV_TRY(checked(PySequence_Fast(mro.get(), "__mro__ must be a sequence")));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(classes.get());
    // With the MRO as the outer loop the nearest class wins, whatever the order of registration.
    // If Base and Derived(Base) are both registered, a Derived trade meets Derived at index 0 and
    // Base later. Comparing pointers runs no Python code, so entries_ can be walked directly here.
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* cls = PySequence_Fast_GET_ITEM(classes.get(), i);
        for (const auto& [registered, pricer] : entries_)
            if (registered.get() == cls) return pricer;
    }
    // Instance checks run Python code that may change the registry: walk a copy.
    const auto entries = entries_;
    // Reached for matches outside the MRO, such as abstract base classes with virtual subclasses.
    // Nearness is undefined there, so the latest entry wins: if A and then B were registered and
    // both match, B's pricer is returned.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // The result is -1 with an exception set when __instancecheck__ raises; testing it as a
        // plain boolean would count that as a match.
        const int found = PyObject_IsInstance(trade, it->first.get());
        if (found < 0) return PyFail(Error::fetch());
        if (found) return it->second;
    }
    return Ref();
}

// Shows the collector the references held by the registry, without which a cycle such as a pricer
// that keeps its own evaluator could not be freed. Py_VISIT returns from this function at the
// first non-zero result and needs the parameters to be named visit and arg.
int PricerRegistry::traverse(visitproc visit, void* arg) const {
    for (const auto& [cls, pricer] : entries_) {
        Py_VISIT(cls.get());
        Py_VISIT(pricer.get());
    }
    return 0;
}

namespace {

// " with value 'done'" for an exception raised with a value, else nothing.
PyResult<std::string> value_text(PyObject* exception) {
    auto args = RV_TRY(checked(PyObject_GetAttrString(exception, "args")));
    // The tuple test comes first because the GET_SIZE and GET_ITEM macros do no checking of their
    // own, and a subclass can override args with something else.
    if (!PyTuple_Check(args.get()) || PyTuple_GET_SIZE(args.get()) == 0) return std::string();
    auto shown = RV_TRY(checked(PyObject_Repr(PyTuple_GET_ITEM(args.get(), 0))));
    return fmt::format(" with value {}", RV_TRY(utf8(shown.get())));
}

// Replaces a StopIteration that escaped from a pricer. Passed on as it is, it could travel up
// through a caller's __next__ and be read as the normal end of an iteration, cutting a series of
// valuations short without an error.
Error stop_iteration_of(PyObject* pricer, Error error, std::string_view operation) {
    // If the value cannot be shown, for instance because its repr raises, that second error is
    // dropped and the message goes without the value.
    const auto value = value_text(error.object());
    const std::string message =
        fmt::format("{}.evaluate raised StopIteration{}", class_name_of(pricer), value ? *value : std::string());
    return errors::described(std::move(error), operation, message);
}

}  // namespace

// Runs a Python pricer and enforces the contract on its result: an EvaluationResults object
// passes, another type is an error naming the pricer's class and the class it returned. Exceptions
// other than StopIteration are passed on unchanged; operation serves to describe the StopIteration
// case.
PyResult<Ref> call_pricer(PyObject* pricer, PyObject* trade, std::span<const Request> requests, PyObject* context,
                          std::string_view operation) {
    // The list is built anew for this call, so a pricer that alters it does not change the
    // caller's requests.
    auto list = RV_TRY(list_of(requests, [](const Request& r) { return RequestClass::make(r); }));
    // Looked up again although add() has checked it, since the attribute can be replaced or
    // deleted after registration.
    auto evaluate = RV_TRY(checked(PyObject_GetAttrString(pricer, "evaluate")));
    auto result = checked(PyObject_CallFunctionObjArgs(evaluate.get(), trade, list.get(), context, nullptr));
    if (!result) {
        if (!PyErr_GivenExceptionMatches(result.error().object(), PyExc_StopIteration))
            return PyFail(std::move(result).error());
        return PyFail(stop_iteration_of(pricer, std::move(result).error(), operation));
    }
    if (EvaluationResultsClass::is_instance(result->get())) return std::move(*result);
    return PyFail(errors::invalid_value(fmt::format("{}.evaluate must return EvaluationResults, got {}",
                                                    class_name_of(pricer), class_name_of(result->get()))));
}

// ---------------------------------------------------------------- Trade

namespace {

// An unchecked cast: the caller must already know that the object is a Trade or an instance of a
// subclass.
TradeObject& trade_of(PyObject* self) { return *reinterpret_cast<TradeObject*>(self); }

// Supplies the binding check to the method and getter wrappers. trade_repr and position_of are
// reached without those wrappers and call it themselves.
struct TradeOwner {
    static PyResult<void> check(PyObject* self) { return trade_of(self).binding.check("Trade"); }
};

constexpr const char amount_message[] = "position amounts must be finite and non-negative; use side for direction";

// Keeps a missing amount apart from zero: null or None gives an empty optional, while 0 is a real
// amount. Range checks are left to check_amount.
PyResult<std::optional<double>> amount_arg(PyObject* value, const char* argument) {
    if (!value || value == Py_None) return std::optional<double>();
    return std::optional<double>(RV_TRY(float_arg(value, "__new__", argument)));
}

// Checks the amount and normalises it in place; an empty optional passes. NaN has to be caught by
// isfinite because NaN < 0.0 is false. So is -0.0 < 0.0, which is how negative zero reaches the
// assignment below, while -1.0 is rejected.
PyResult<void> check_amount(std::optional<double>& amount) {
    if (!amount) return {};
    if (!std::isfinite(*amount) || *amount < 0.0) return PyFail(Error::make(PyExc_ValueError, amount_message));
    if (*amount == 0.0) *amount = 0.0;  // negative zero is zero
    return {};
}

// The type is tested before extraction so that an int, for example, gets a message naming both
// accepted forms. What a string may contain is decided by extract.
PyResult<Side> side_arg(PyObject* value) {
    if (!value || value == Py_None) return Side::LongReceive;
    if (!enums::SideClass::is_variant(value) && !PyUnicode_Check(value))
        return PyFail(errors::invalid_type(value, "side enum or string", "side"));
    return enums::SideClass::extract(value);
}

// A new plain Trade holding the position.
PyResult<Ref> make_trade(PyTypeObject* type, Position position) {
    // tp_alloc returns zeroed memory and runs no C++ constructors, so both members are built by
    // placement new. Plain assignment would treat raw bytes as live objects, and trade_dealloc
    // relies on position having been constructed. Allocating through the given type leaves room
    // for what a subclass adds.
    auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
    auto& trade = trade_of(object.get());
    new (&trade.binding) ThreadBinding();
    new (&trade.position) Position(std::move(position));
    return object;
}

// The order of the checks decides which error is reported when several arguments are bad: amounts,
// then dates and tenor, then an unbuilt instrument, then side, anchor, settlement date and day
// counter. Values are gathered in a local Position and the Python object is allocated last, so a
// failed check leaves no half-built trade.
PyObject* trade_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"instrument",     "trade_date",      "side",
                                               "notional",       "domestic_notional", "foreign_notional",
                                               "num_contracts",  "pricing_anchor",  "settlement_date",
                                               "spread_day_counter", "trade_tenor", nullptr};
        // Arguments after the bar in the format are optional and stay null when omitted, so they
        // need a null test before use.
        const auto a = RV_TRY(bind<11>(args, kwargs, "O|OOOOOOOOOO:__new__", keywords));
        Position position;
        position.instrument = Ref::borrow(a[0]);
        position.notional = RV_TRY(amount_arg(a[3], "notional"));
        position.domestic_notional = RV_TRY(amount_arg(a[4], "domestic_notional"));
        position.foreign_notional = RV_TRY(amount_arg(a[5], "foreign_notional"));
        // Omitted means one contract. Unlike for the notionals, None gets no special treatment and
        // is passed to float_arg. The optional is there to suit check_amount; it holds a value on
        // both paths, so the dereference below is valid.
        std::optional<double> contracts = 1.0;
        if (a[6]) contracts = RV_TRY(float_arg(a[6], "__new__", "num_contracts"));
        // The amounts are all converted before the first range check, so a later argument of the
        // wrong type is reported ahead of an earlier negative one.
        RV_CHECK(check_amount(position.notional));
        RV_CHECK(check_amount(position.domestic_notional));
        RV_CHECK(check_amount(position.foreign_notional));
        RV_CHECK(check_amount(contracts));
        position.num_contracts = *contracts;
        std::optional<Date> trade_date;
        if (a[1] && a[1] != Py_None) trade_date = RV_TRY(conversion::extract_date(a[1]));
        const auto missing_date = [] {
            return conversion::rv_err(RVError::unresolved_product(
                "Trade requires an execution date. Supply trade_date or call "
                "MakeTrade(instrument=..., trade_tenor=...).build_using(context)"));
        };
        // A tenor is refused whether or not a date is given, since resolving it takes a context
        // that this constructor does not have. It is still parsed first, so a malformed tenor is
        // reported as such.
        if (a[10] && a[10] != Py_None) {
            RV_CHECK(conversion::extract_period(a[10]));
            if (!trade_date) return PyFail(missing_date());
            return PyFail(Error::make(PyExc_ValueError, "supply trade_date or trade_tenor, not both"));
        }
        if (!trade_date) return PyFail(missing_date());
        // Tested after the date, so a call that lacks a date and also passes an unbuilt instrument
        // is told about the date first.
        if (MakeInstrumentClass::is_instance(a[0]))
            return PyFail(conversion::rv_err(RVError::unresolved_product(
                "Build the instrument first with instrument_maker.build() or instrument_maker.build_using(context), "
                "then pass the concrete instrument to Trade")));
        position.trade_date = *trade_date;
        position.side = RV_TRY(side_arg(a[2]));
        if (a[7] && a[7] != Py_None) position.pricing_anchor = RV_TRY(extract_bond_pricing_anchor(a[7]));
        if (a[8] && a[8] != Py_None) position.settlement_date = RV_TRY(conversion::extract_date(a[8]));
        if (a[9] && a[9] != Py_None) position.spread_day_counter = RV_TRY(conversion::extract_day_counter(a[9]));
        return make_trade(type, std::move(position));
    });
}

// An instance of a heap type owns a reference to its type, so the type is visited along with the
// instrument. Without that visit, a subclass made at run time and caught in a cycle could not be
// collected.
int trade_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(trade_of(self).position.instrument.get());
    return 0;
}

// Breaks cycles that run through the instrument. The trade may still be used after this during a
// collection, which is why instrument_getter and trade_repr accept an empty reference and show
// None.
int trade_clear(PyObject* self) {
    trade_of(self).position.instrument = Ref();
    return 0;
}

// The order matters. Untracking comes first so that the collector cannot visit a member being
// destroyed. The type is read while the object still exists, and its reference is dropped last
// because tp_free is called through it.
void trade_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    std::destroy_at(&trade_of(self).position);
    type->tp_free(self);
    Py_DECREF(type);
}

PyResult<Ref> optional_float(const std::optional<double>& value) {
    if (!value) return none();
    return checked(PyFloat_FromDouble(*value));
}

PyResult<Ref> instrument_getter(PyObject* self) {
    const Ref& held = trade_of(self).position.instrument;
    return held ? held : none();
}
PyResult<Ref> trade_date_getter(PyObject* self) { return DateClass::make(trade_of(self).position.trade_date); }
PyResult<Ref> side_getter(PyObject* self) { return enums::SideClass::from_value(trade_of(self).position.side); }
PyResult<Ref> notional_getter(PyObject* self) { return optional_float(trade_of(self).position.notional); }
PyResult<Ref> domestic_getter(PyObject* self) { return optional_float(trade_of(self).position.domestic_notional); }
PyResult<Ref> foreign_getter(PyObject* self) { return optional_float(trade_of(self).position.foreign_notional); }
PyResult<Ref> contracts_getter(PyObject* self) { return checked(PyFloat_FromDouble(trade_of(self).position.num_contracts)); }
PyResult<Ref> anchor_getter(PyObject* self) {
    const auto& anchor = trade_of(self).position.pricing_anchor;
    if (!anchor) return none();
    return BondPricingAnchorClass::make(*anchor);
}
PyResult<Ref> settlement_getter(PyObject* self) {
    const auto& date = trade_of(self).position.settlement_date;
    if (!date) return none();
    return DateClass::make(*date);
}
PyResult<Ref> spread_dc_getter(PyObject* self) {
    const auto& dc = trade_of(self).position.spread_day_counter;
    if (!dc) return none();
    return enums::DayCounterClass::from_value(*dc);
}

// Changes a copy, so the original trade stays as it was and both refer to the same instrument
// object. The type comes from TradeClass::type() and not from self, so calling this on a subclass
// gives a plain Trade without the subclass's own attributes.
PyResult<Ref> with_pricing_anchor(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"anchor", nullptr};
    const auto a = RV_TRY(bind<1>(args, kwargs, "O:with_pricing_anchor", keywords));
    Position position = trade_of(self).position;
    // Unlike in the constructor, None is not singled out here; it goes to the extraction like
    // another value.
    position.pricing_anchor = RV_TRY(extract_bond_pricing_anchor(a[0]));
    auto type = RV_TRY(TradeClass::type());
    return make_trade(reinterpret_cast<PyTypeObject*>(type), std::move(position));
}

// Shows the instrument, date and side but no amounts, so equal text does not mean equal trades.
// The instrument's repr may be Python code, and an error it raises is returned.
PyObject* trade_repr(PyObject* self) {
    return entry([&]() -> PyResult<Ref> {
        RV_CHECK(TradeOwner::check(self));
        const Position& position = trade_of(self).position;
        auto instrument = RV_TRY(checked(PyObject_Repr(position.instrument ? position.instrument.get() : Py_None)));
        return text(fmt::format("Trade(instrument={}, trade_date='{}', side={})", RV_TRY(utf8(instrument.get())),
                                position.trade_date.to_string(),
                                position.side == Side::LongReceive ? "LongReceive" : "PayShort"));
    });
}

// Python reads this table up to the zeroed last entry, so new methods go before it. The type keeps
// pointers into the table, which therefore needs static lifetime; the same holds for the property
// table below.
PyMethodDef trade_methods[] = {
    bound_method<TradeOwner, &with_pricing_anchor>(
        "with_pricing_anchor",
        "with_pricing_anchor($self, anchor)\n--\n\nReturns another position in the same instrument with a different "
        "bond anchor."),
    {},
};

PyGetSetDef trade_properties[] = {
    bound_getter<TradeOwner, &instrument_getter>("instrument", "Instrument held by this position."),
    bound_getter<TradeOwner, &trade_date_getter>("trade_date", "Execution date."),
    bound_getter<TradeOwner, &side_getter>("side", "Pay/receive direction."),
    bound_getter<TradeOwner, &notional_getter>("notional",
                                               "Position amount; None uses the instrument's contractual amount."),
    bound_getter<TradeOwner, &domestic_getter>("domestic_notional", "Domestic-leg amount of a two-currency position."),
    bound_getter<TradeOwner, &foreign_getter>("foreign_notional", "Foreign-leg amount of a two-currency position."),
    bound_getter<TradeOwner, &contracts_getter>("num_contracts", "Number of contracts."),
    bound_getter<TradeOwner, &anchor_getter>("pricing_anchor", "Bond pricing anchor, or None."),
    bound_getter<TradeOwner, &settlement_getter>("settlement_date", "Settlement date, or None."),
    bound_getter<TradeOwner, &spread_dc_getter>("spread_day_counter", "Day counter for a spread, or None."),
    {},
};

}  // namespace

// The type is built once and later calls return the same object. Instance checks depend on this: a
// second Trade type would not recognise instances of the first.
PyResult<PyObject*> TradeClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Trade";
        spec.doc = "Trade(instrument, trade_date=None, side=None, notional=None, domestic_notional=None, "
                   "foreign_notional=None, num_contracts=1.0, pricing_anchor=None, settlement_date=None, "
                   "spread_day_counter=None, trade_tenor=None)\n--\n\n"
                   "Generic position in an instrument.\n\n"
                   "Built-in valuation requires a Trade; the direction is carried by `side`, never by a\n"
                   "signed amount. A trade date is required; a tenor is resolved only by MakeTrade.";
        // Must cover the whole struct that trade_of casts to, since the C++ members live in this
        // space.
        spec.basicsize = sizeof(TradeObject);
        spec.new_function = &trade_new;
        spec.subclassable = true;
        // Goes together with the traverse and clear slots below and with the untracking in
        // trade_dealloc; none of these can be changed without the others.
        spec.gc = true;
        spec.methods = trade_methods;
        spec.getset = trade_properties;
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&trade_repr)},
            {Py_tp_traverse, reinterpret_cast<void*>(&trade_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(&trade_clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&trade_dealloc)},
        };
        return build_type(spec);
    });
}

bool TradeClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// The pointer leads into the Python object, so it is valid only while the caller keeps the trade
// alive. The cast is unchecked, so is_instance has to come first, as it does in
// ContextMemberPricer::evaluate.
PyResult<const Position*> TradeClass::position_of(PyObject* trade) {
    RV_CHECK(TradeOwner::check(trade));
    return &trade_of(trade).position;
}

// ---------------------------------------------------------------- Pricer

namespace {

struct PricerObject {
    PyObject_HEAD
    ThreadBinding binding;
    // Empty until set_discount_policy is called. The policy may refer back to the pricer, hence
    // the traverse and clear functions.
    Ref discount_policy;
};

PricerObject& pricer_of(PyObject* self) { return *reinterpret_cast<PricerObject*>(self); }

struct PricerOwner {
    static PyResult<void> check(PyObject* self) { return pricer_of(self).binding.check("Pricer"); }
};

// No arguments: a subclass whose constructor takes some defines __new__.
PyResult<void> no_arguments(PyObject* args, PyObject* kwargs, const char* function) {
    // An empty keyword list makes the parser reject arguments of both kinds. The text after the
    // colon in the format is the name used in the message, so ":Pricer" produces an error about
    // Pricer().
    static const char* const keywords[] = {nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, function, const_cast<char**>(keywords)))
        return PyFail(Error::fetch());
    return {};
}

PyObject* pricer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        RV_CHECK(no_arguments(args, kwargs, ":Pricer"));
        auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
        new (&pricer_of(object.get()).binding) ThreadBinding();
        // Needed although the reference starts out empty: pricer_dealloc destroys this member, so
        // it must have been constructed.
        new (&pricer_of(object.get()).discount_policy) Ref();
        return object;
    });
}

int pricer_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(pricer_of(self).discount_policy.get());
    return 0;
}

int pricer_clear(PyObject* self) {
    pricer_of(self).discount_policy = Ref();
    return 0;
}

void pricer_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    std::destroy_at(&pricer_of(self).discount_policy);
    type->tp_free(self);
    Py_DECREF(type);
}

// Default for a subclass that does not override it. Binding comes first, so a call with the wrong
// arguments is reported as that and not as a missing implementation.
PyResult<Ref> pricer_evaluate(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"_trade", "_requests", "_context", nullptr};
    RV_CHECK(bind<3>(args, kwargs, "OOO:evaluate", keywords));
    return PyFail(conversion::rv_err(RVError::not_implemented("Pricer.evaluate(trade, requests, context) must be implemented")));
}

PyResult<Ref> pricer_market_data_request(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"_trade", nullptr};
    RV_CHECK(bind<1>(args, kwargs, "O:market_data_request", keywords));
    return none();
}

// The object is stored without any check, and passing None reads back the same as having set no
// policy. call_pricer does not consult the policy, so a pricer that wants it must read the
// property itself.
PyResult<Ref> pricer_set_discount_policy(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"policy", nullptr};
    const auto a = RV_TRY(bind<1>(args, kwargs, "O:set_discount_policy", keywords));
    pricer_of(self).discount_policy = Ref::borrow(a[0]);
    return none();
}

PyResult<Ref> pricer_policy_getter(PyObject* self) {
    const Ref& policy = pricer_of(self).discount_policy;
    return policy ? policy : none();
}

PyMethodDef pricer_methods[] = {
    bound_method<PricerOwner, &pricer_evaluate>(
        "evaluate", "evaluate($self, _trade, _requests, _context)\n--\n\nEvaluates a trade. Subclasses must override "
                    "this method."),
    bound_method<PricerOwner, &pricer_market_data_request>(
        "market_data_request",
        "market_data_request($self, _trade)\n--\n\nDescribes the required market data when an implementation uses an "
        "explicit request object.\n\nPython pricers may also query the context directly."),
    bound_method<PricerOwner, &pricer_set_discount_policy>(
        "set_discount_policy",
        "set_discount_policy($self, policy)\n--\n\nInstalls a custom discount policy object for the Python pricer."),
    {},
};

PyGetSetDef pricer_properties[] = {
    bound_getter<PricerOwner, &pricer_policy_getter>("discount_policy", "Currently installed custom discount policy object."),
    {},
};

// ---------------------------------------------------------------- MarketDataProvider

struct ProviderObject {
    PyObject_HEAD
    ThreadBinding binding;
};

struct ProviderOwner {
    static PyResult<void> check(PyObject* self) {
        return reinterpret_cast<ProviderObject*>(self)->binding.check("MarketDataProvider");
    }
};

PyObject* provider_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        RV_CHECK(no_arguments(args, kwargs, ":MarketDataProvider"));
        auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
        new (&reinterpret_cast<ProviderObject*>(object.get())->binding) ThreadBinding();
        return object;
    });
}

// `evaluation_date` is looked up last, so a subclass may supply it as a
// property, a class attribute or an instance attribute.
PyObject* provider_getattro(PyObject* self, PyObject* name) {
    PyObject* found = PyObject_GenericGetAttr(self, name);
    // The order of the tests matters: PyErr_ExceptionMatches needs an exception to be set, and
    // after a successful lookup there is none. Errors other than AttributeError are passed on as
    // they are.
    if (found || !PyErr_ExceptionMatches(PyExc_AttributeError)) return found;
    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "evaluation_date") == 0) {
        // The AttributeError is cleared before other code runs with it pending; the
        // not-implemented error then takes its place. For other missing names it stays set and the
        // final null reports it.
        PyErr_Clear();
        return entry([&]() -> PyResult<Ref> {
            RV_CHECK(ProviderOwner::check(self));
            return PyFail(conversion::rv_err(
                RVError::not_implemented("MarketDataProvider.evaluation_date must be implemented")));
        });
    }
    return nullptr;
}

PyObject* provider_repr(PyObject* self) {
    return entry([&]() -> PyResult<Ref> {
        RV_CHECK(ProviderOwner::check(self));
        return text(fmt::format("{}()", class_name_of(self)));
    });
}


// ---------------------------------------------------------------- Evaluator

struct EvaluatorObject {
    PyObject_HEAD
    ThreadBinding binding;
    // Protects registry while it is in use: lookups and valuations take a read borrow, register
    // and unregister a write borrow.
    BorrowFlag flag;
    PricerRegistry registry;
};

EvaluatorObject& evaluator_of(PyObject* self) { return *reinterpret_cast<EvaluatorObject*>(self); }

struct EvaluatorOwner {
    static PyResult<void> check(PyObject* self) { return evaluator_of(self).binding.check("Evaluator"); }
};

PyObject* evaluator_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        RV_CHECK(no_arguments(args, kwargs, ":Evaluator"));
        auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
        auto& e = evaluator_of(object.get());
        new (&e.binding) ThreadBinding();
        new (&e.flag) BorrowFlag();
        new (&e.registry) PricerRegistry();
        return object;
    });
}

int evaluator_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    return evaluator_of(self).registry.traverse(visit, arg);
}

int evaluator_clear(PyObject* self) {
    evaluator_of(self).registry.clear();
    return 0;
}

void evaluator_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    std::destroy_at(&evaluator_of(self).registry);
    std::destroy_at(&evaluator_of(self).flag);
    type->tp_free(self);
    Py_DECREF(type);
}

PyResult<Ref> evaluator_register(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"trade_type", "pricer", nullptr};
    const auto a = RV_TRY(bind<2>(args, kwargs, "OO:register", keywords));
    PyObject* cls = RV_TRY(class_arg(a[0], "register", "trade_type"));
    auto& e = evaluator_of(self);
    // The guard is not mentioned again but holds the write borrow until the function returns. That
    // covers add(), whose attribute lookup can run Python code that calls this evaluator. While
    // evaluate is running the borrow is refused, so a pricer cannot replace its own registration
    // during a valuation.
    auto guard = RV_TRY(e.flag.write());
    RV_CHECK(e.registry.add(cls, a[1]));
    return none();
}

// Returns whether an entry was removed, so unregistering the same class twice gives True and then
// False.
PyResult<Ref> evaluator_unregister(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"trade_type", nullptr};
    const auto a = RV_TRY(bind<1>(args, kwargs, "O:unregister", keywords));
    PyObject* cls = RV_TRY(class_arg(a[0], "unregister", "trade_type"));
    auto& e = evaluator_of(self);
    auto guard = RV_TRY(e.flag.write());
    return boolean(e.registry.remove(cls));
}

PyResult<Ref> evaluator_pricer_for(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"trade", nullptr};
    const auto a = RV_TRY(bind<1>(args, kwargs, "O:pricer_for", keywords));
    auto& e = evaluator_of(self);
    // Read borrows can overlap, so a pricer may call pricer_for on the evaluator that is running
    // it.
    auto guard = RV_TRY(e.flag.read());
    auto pricer = RV_TRY(e.registry.resolve(a[0]));
    return pricer ? pricer : none();
}

PyResult<Ref> evaluator_evaluate(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"trade", "context", "requests", nullptr};
    const auto a = RV_TRY(bind<3>(args, kwargs, "OO|O:evaluate", keywords));
    // Repeats a check made inside requests_arg for the sake of order: a requests argument of the
    // wrong type is reported before an unready context, and a bad entry inside it after.
    if (a[2] && a[2] != Py_None) RV_CHECK(vec_arg(a[2], "evaluate", "requests"));
    // Readiness is tested for the built-in context. Another object is accepted as the provider and
    // goes to the pricer untouched.
    if (PricingContextClass::is_instance(a[1])) RV_CHECK(PricingContextClass::require_ready(a[1]));
    const auto requests = RV_TRY(requests_arg(a[2], "evaluate"));
    // The destructor lowers the count on each way out, including the error returns. A pricer that
    // keeps valuing the same trade through this evaluator is stopped by the depth check with a
    // Python error.
    const NestedValuation level;
    RV_CHECK(level.check());
    auto& e = evaluator_of(self);
    // Held while the pricer runs: it may read the registry, not change it.
    auto guard = RV_TRY(e.flag.read());
    auto pricer = RV_TRY(e.registry.resolve(a[0]));
    if (!pricer)
        return PyFail(errors::invalid_value(fmt::format("no pricer registered for trade type '{}'", class_name_of(a[0]))));
    return call_pricer(pricer.get(), a[0], requests, a[1], "Evaluator.evaluate");
}

// Serves len(). It returns a number and not an object, so it reports failure by hand: the error is
// restored and -1 returned. The class has no truth slot, so Python also uses the length for truth
// tests, and an evaluator without registrations is falsy.
Py_ssize_t evaluator_length(PyObject* self) {
    if (auto bound = EvaluatorOwner::check(self); !bound) {
        std::move(bound).error().restore();
        return -1;
    }
    return static_cast<Py_ssize_t>(evaluator_of(self).registry.size());
}

PyObject* evaluator_repr(PyObject* self) {
    return entry([&]() -> PyResult<Ref> {
        RV_CHECK(EvaluatorOwner::check(self));
        return text(fmt::format("Evaluator(registrations={})", evaluator_of(self).registry.size()));
    });
}

PyMethodDef evaluator_methods[] = {
    bound_method<EvaluatorOwner, &evaluator_register>(
        "register", "register($self, trade_type, pricer)\n--\n\nAssociates a Python trade class with a pricer object."),
    bound_method<EvaluatorOwner, &evaluator_unregister>(
        "unregister", "unregister($self, trade_type)\n--\n\nRemoves the registration for an exact Python trade class."),
    bound_method<EvaluatorOwner, &evaluator_pricer_for>(
        "pricer_for", "pricer_for($self, trade)\n--\n\nReturns the pricer selected for a trade, or `None`."),
    bound_method<EvaluatorOwner, &evaluator_evaluate>(
        "evaluate", "evaluate($self, trade, context, requests=None)\n--\n\nEvaluates a registered trade against a "
                    "market-data provider.\n\n`requests` is a list of `Request` values or their names; it defaults "
                    "to `[Request.Value]`."),
    {},
};

}  // namespace

PyResult<PyObject*> PricerClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Pricer";
        spec.doc = "Pricer()\n--\n\nOptional base class for Python pricing implementations.";
        spec.basicsize = sizeof(PricerObject);
        spec.new_function = &pricer_new;
        spec.subclassable = true;
        spec.gc = true;
        spec.methods = pricer_methods;
        spec.getset = pricer_properties;
        spec.slots = {
            {Py_tp_traverse, reinterpret_cast<void*>(&pricer_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(&pricer_clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&pricer_dealloc)},
        };
        return build_type(spec);
    });
}

PyResult<PyObject*> MarketDataProviderClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.MarketDataProvider";
        spec.doc = "MarketDataProvider()\n--\n\nOptional base class for Python market-data providers.\n\n"
                   "Its one common contract is `evaluation_date`; `PricingContext` is the full built-in provider.";
        // There is no gc flag or traverse slot here, unlike in the other three classes, because
        // the struct holds no Python reference. Adding a field that holds one would call for both.
        spec.basicsize = sizeof(ProviderObject);
        spec.new_function = &provider_new;
        spec.subclassable = true;
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&provider_repr)},
            {Py_tp_getattro, reinterpret_cast<void*>(&provider_getattro)},
        };
        return build_type(spec);
    });
}

PyResult<PyObject*> EvaluatorClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Evaluator";
        spec.doc = "Evaluator()\n--\n\nRuntime dispatcher for heterogeneous Python trade collections.";
        spec.basicsize = sizeof(EvaluatorObject);
        spec.new_function = &evaluator_new;
        spec.gc = true;
        spec.methods = evaluator_methods;
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&evaluator_repr)},
            {Py_mp_length, reinterpret_cast<void*>(&evaluator_length)},
            {Py_tp_traverse, reinterpret_cast<void*>(&evaluator_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(&evaluator_clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&evaluator_dealloc)},
        };
        return build_type(spec);
    });
}

}  // namespace ravelind::py

namespace ravelind::py {

// Turns a Python exception into a library error made of its class name and message:
// ValueError('bad curve') becomes "ValueError: bad curve". Interruptions take another path and
// keep the exception object.
RVError ContextMemberPricer::failure(Error error) {
    if (!is_ordinary(error)) {
        // The exception itself is stored, because reducing it to text would lose its type and
        // traceback. The error returned merely stops the C++ side; interrupted_ holds the real
        // cause.
        interrupted_ = std::move(error);
        return RVError::unexpected("interrupted");
    }
    PyObject* exception = error.object();
    std::string name = "<unknown>";
    // __qualname__ shows a nested class as Outer.Inner. Trouble in reading it must not hide the
    // original failure, so the placeholder name is kept and the new exception cleared.
    if (auto qualname = checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exception)), "__qualname__"))) {
        if (auto t = str_of(qualname->get())) name = *t;
        else PyErr_Clear();
    } else {
        PyErr_Clear();
    }
    auto message = str_of(exception);
    // A custom __str__ can itself raise. The class name is still reported then, and the second
    // exception is discarded.
    if (!message) {
        PyErr_Clear();
        return RVError::invalid_value(name + ": <exception str() failed>");
    }
    return RVError::invalid_value(name + ": " + *message);
}

Result<EvaluationResults> ContextMemberPricer::evaluate(const Ref& member_ref, std::span<const Request> requests,
                                                        const MarketView&) {
    // Declared first so that it is destroyed last: the guards and Python references below are then
    // released while the thread is still attached.
    Attached attached;
    // A pricer valuing its own portfolio again ends in RecursionError for
    // this member instead of exhausting the native stack.
    if (Py_EnterRecursiveCall(" while pricing a portfolio member")) return Unexpected(failure(Error::fetch()));
    // Declared after the entry check because a failed Py_EnterRecursiveCall must not be matched by
    // a leave. The destructor asks whether the interpreter is still held, since
    // Py_LeaveRecursiveCall works on the current thread state.
    struct Leave {
        ~Leave() {
            if (holds_interpreter()) Py_LeaveRecursiveCall();
        }
    } leave;
    PyObject* member = member_ref.get();
    PyObject* context = context_.get();
    // Kept in a named variable so that the read access to the context lasts until the function
    // returns, through the whole of evaluate_trade.
    auto hold = PricingContextClass::read(context);
    if (!hold) return Unexpected(failure(std::move(hold).error()));
    // These two kinds are the ones treated as currency amounts to be added up. A request list
    // without them skips the rate futures test.
    const bool monetary = std::ranges::any_of(requests, [](const Request& r) {
        return r.kind() == Request::Kind::Value || r.kind() == Request::Kind::Sensitivities;
    });
    if (monetary && TradeClass::is_instance(member)) {
        auto position = TradeClass::position_of(member);
        if (!position) return Unexpected(failure(std::move(position).error()));
        // Rate futures are refused unless a pricer is registered for the member, as that pricer
        // may return currency values. A futures Trade asked for Value without one fails here,
        // before it is evaluated. This error is built directly, not through failure(), as there is
        // no Python exception behind it.
        if (products::RateFuturesClass::is_instance((*position)->instrument.get())) {
            auto pricer = PricingContextClass::registered_pricer(context, member);
            if (!pricer) return Unexpected(failure(std::move(pricer).error()));
            if (!*pricer)
                return Unexpected(RVError::invalid_value(
                    "Portfolio monetary aggregation requires currency-valued results; rate futures return quotes"));
        }
    }
    // Results the library made reach the portfolio as they are; those of a
    // Python pricer are converted, as for a trade valued alone.
    std::optional<EvaluationResults> library;
    // library is filled when built-in valuation made the results and stays empty when a Python
    // pricer did. results is tested first, so a failure is not mistaken for the second case.
    auto results = PricingContextClass::evaluate_trade(context, member, requests, nullptr, &library);
    if (!results) return Unexpected(failure(std::move(results).error()));
    if (library) return std::move(*library);
    auto converted = EvaluationResultsClass::to_rv(results->get());
    if (!converted) return Unexpected(failure(std::move(converted).error()));
    return std::move(*converted);
}

}  // namespace ravelind::py
