/*
 * Lets Python code apply temporary market shocks to a pricing context for the length of a `with`
 * block. A Shock is one checked target, value and type; a Scenario is an ordered list of them that
 * can be entered and left. Entering a Scenario looks up the innermost entered context, appends its
 * shocks to those already in force there and pushes the validated result on a per-thread stack,
 * from which scenario_of answers the pricing side. Contexts have their own per-thread stack, with
 * a mark beside each one that ties the two together. A context must therefore be entered before
 * its scenarios, and both kinds of scope end in reverse order.
 */
#include "market/scenario.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "common/conversion.hpp"
#include "common/enums.hpp"
#include "lib/args.hpp"
#include "lib/thread_binding.hpp"
#include "lib/thread_state.hpp"
#include "lib/value_class.hpp"
#include "market/pricing_context.hpp"
#include "pricing/context.hpp"
#include "utils/float_text.hpp"

namespace ravelind::py {

namespace {

// ---------------------------------------------------------------- the stacks

struct ActiveScenario {
    // The context by identity (the scenario object keeps it alive while
    // active); the scenario held, so its entry never outlives it.
    PyObject* context;
    Ref scenario;
    // The shocks of the entry below it for the same context, followed by this scenario's own, so
    // one entry is enough to know everything in force.
    Scenario composed;
    // Starts empty with each entry and is replaced by an empty one when the context's generation
    // moves.
    MarketCache cache;
    // The context's generation when `composed` last passed validation.
    std::uint64_t generation;
};

// One stack serves all contexts of the thread, so entries of different contexts may be
// interleaved. Pointers to its elements do not survive a push or pop.
PyResult<std::vector<ActiveScenario>*> scenario_stack() {
    return thread_state_value<std::vector<ActiveScenario>>("ravelind.active_scenarios");
}

// A Python list, so each entered context is kept alive by a strong reference until pop removes it.
// A context entered twice stands in it twice.
PyResult<PyObject*> context_list() {
    return thread_state_object("ravelind.active_contexts", [] { return checked(PyList_New(0)); });
}

// Beside each entered context, the size of the scenario stack when it was
// entered: the entries above it were entered inside that block.
PyResult<std::vector<std::size_t>*> context_marks() {
    return thread_state_value<std::vector<std::size_t>>("ravelind.context_scenario_marks");
}

// The innermost entry of the context, or null.
ActiveScenario* innermost_of(std::vector<ActiveScenario>& stack, PyObject* context) {
    // Searched from the top and matched by identity. With entries for A, B, A' (A' again on A's
    // context), A's context gives A' and B's context gives B.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (it->context == context) return &*it;
    return nullptr;
}

// ---------------------------------------------------------------- Shock

using ShockObject = Native<Shock>;

constexpr const char shock_message[] = "Market shocks require a nonempty target and a finite value";

PyObject* shock_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"target", "value", "shock_type", nullptr};
        const auto a = RV_TRY(bind<3>(args, kwargs, "OOO:__new__", keywords));
        Shock shock;
        // Copied into an owned string, so the shock does not depend on the Python argument
        // afterwards.
        shock.target = std::string(RV_TRY(text_arg(a[0], "__new__", "target")));
        shock.value = RV_TRY(float_arg(a[1], "__new__", "value"));
        shock.shock_type = RV_TRY(enums::ScenarioTypeClass::typed_arg(a[2], "__new__", "shock_type"));
        // NaN and both infinities fail here as well as an empty target, before any object exists.
        // Zero and negative values pass.
        if (shock.target.empty() || !std::isfinite(shock.value))
            return PyFail(Error::make(PyExc_ValueError, shock_message));
        return ShockObject::make(type, std::move(shock));
    });
}

// The target as a double-quoted literal: quotes, backslashes and control
// characters escaped.
std::string quoted_target(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
    }
    out += '"';
    return out;
}

PyObject* shock_repr(PyObject* self) {
    return entry([&]() -> PyResult<Ref> {
        const Shock& shock = ShockObject::of(self);
        return text(fmt::format("Shock(target={}, value={}, shock_type=ScenarioType.{})", quoted_target(shock.target),
                                plain_double_text(shock.value),
                                shock.shock_type == ScenarioType::Absolute ? "Absolute" : "Relative"));
    });
}

PyResult<Ref> target_getter(PyObject* self) { return text(ShockObject::of(self).target); }
PyResult<Ref> value_getter(PyObject* self) { return checked(PyFloat_FromDouble(ShockObject::of(self).value)); }
PyResult<Ref> shock_type_getter(PyObject* self) {
    return enums::ScenarioTypeClass::from_value(ShockObject::of(self).shock_type);
}

PyGetSetDef shock_properties[] = {
    getter<&target_getter>("target", "Exact pillar identifier or underscore-separated selector.\n\n"
                                     "EURIBOR12m selects its deposit and swap quotes; FUNDINGSPREAD selects every\n"
                                     "zero-rate quote of that funding-spread curve."),
    getter<&value_getter>("value", "Additive decimal change or fractional relative change.\n\n"
                                   "For Absolute, 0.01 is 100 basis points; for Relative, 0.10 raises the inputs "
                                   "by 10%."),
    getter<&shock_type_getter>("shock_type", "Interpretation of the shock value."),
    {},
};

bool is_shock(PyObject* object) { return instance_of(object, ShockClass::type()); }

// ---------------------------------------------------------------- Scenario

struct ScenarioObject {
    // The head has to stay first, since scenario_of_object casts a PyObject pointer straight to
    // this struct.
    PyObject_HEAD
    ThreadBinding binding;
    // Filled by the constructor and not changed afterwards; entering copies from it, so the same
    // object can be entered again after it has ended.
    std::vector<Shock> shocks;
    // The context it is active on; empty while inactive.
    Ref context;
    // Its entry was removed when the block of its context ended: exiting it
    // is then out of order, and entering it starts afresh.
    bool ended_with_context;
};

ScenarioObject& scenario_of_object(PyObject* self) { return *reinterpret_cast<ScenarioObject*>(self); }

// The thread check that the bound methods and the bound getter below are declared with. The
// traverse, clear and dealloc slots do not go through it.
struct ScenarioOwner {
    static PyResult<void> check(PyObject* self) { return scenario_of_object(self).binding.check("Scenario"); }
};

PyObject* scenario_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"shocks", nullptr};
        const auto a = RV_TRY(bind<1>(args, kwargs, "O:__new__", keywords));
        const auto items = RV_TRY(vec_arg(a[0], "__new__", "shocks"));
        std::vector<Shock> shocks;
        shocks.reserve(items.size());
        for (const Ref& item : items) {
            // The type is checked first because `of` reads the object as a Shock and has no way to
            // report an error.
            if (!is_shock(item.get())) return PyFail(wrong_type(item.get(), "__new__", "shocks", "Shock"));
            shocks.push_back(ShockObject::of(item.get()));
        }
        // Allocation comes after the shocks have been read, so a bad item fails without leaving a
        // half-built object behind.
        auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
        auto& scenario = scenario_of_object(object.get());
        // tp_alloc returns raw zeroed memory and runs no C++ constructors, so each non-trivial
        // member is constructed in place. Assigning to them instead would use objects that do not
        // exist yet.
        new (&scenario.binding) ThreadBinding();
        new (&scenario.shocks) std::vector<Shock>(std::move(shocks));
        new (&scenario.context) Ref();
        scenario.ended_with_context = false;
        return object;
    });
}

int scenario_traverse(PyObject* self, visitproc visit, void* arg) {
    // Instances of a heap type own a reference to their type, released in scenario_dealloc, so the
    // collector has to be told about it.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(scenario_of_object(self).context.get());
    return 0;
}

int scenario_clear(PyObject* self) {
    scenario_of_object(self).context = Ref();
    return 0;
}

void scenario_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Untracked before any member is destroyed, so a collection cannot traverse a partly destroyed
    // object.
    PyObject_GC_UnTrack(self);
    auto& scenario = scenario_of_object(self);
    std::destroy_at(&scenario.context);
    std::destroy_at(&scenario.shocks);
    type->tp_free(self);
    // The type's reference goes last, because tp_free is still reached through the type on the
    // line before.
    Py_DECREF(type);
}

// Builds new Shock objects from the stored values, so changing the returned list leaves the
// scenario as it was.
PyResult<Ref> shocks_getter(PyObject* self) {
    auto type = RV_TRY(ShockClass::type());
    return list_of(scenario_of_object(self).shocks,
                   [&](const Shock& shock) { return ShockObject::make(reinterpret_cast<PyTypeObject*>(type), shock); });
}

PyResult<Ref> scenario_enter(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":__enter__", keywords));
    auto& scenario = scenario_of_object(self);
    // The object has room for one context only, so it cannot be active twice, not even on two
    // different contexts.
    if (scenario.context) return PyFail(Error::make(PyExc_RuntimeError, "This Scenario object is already active"));
    auto context = RV_TRY(context_stack::active());
    RV_CHECK(PricingContextClass::require_ready(context.get()));
    auto* stack = RV_TRY(scenario_stack());
    Scenario composed;
    // The outer entry is already composed, so one lookup brings in every enclosing scenario of
    // this context. With [a, b] in force and [c] entered, the result is [a, b, c]. Shocks active
    // on another context are not taken over. The copy is made before the push below, which may
    // move the entry `outer` points to.
    if (const ActiveScenario* outer = innermost_of(*stack, context.get())) composed = outer->composed;
    composed.shocks.insert(composed.shocks.end(), scenario.shocks.begin(), scenario.shocks.end());
    // The whole combination is validated, not just the new shocks. Nothing has been changed up to
    // here, so on failure the scenario stays inactive and the stack is untouched.
    if (auto valid = composed.validate(PricingContextClass::library(context.get()).quote_store()); !valid)
        return PyFail(conversion::rv_err(valid.error()));
    // Reads the raw context pointer, so it has to come before the reference is moved into the
    // scenario.
    stack->push_back(ActiveScenario{context.get(), Ref::borrow(self), std::move(composed), MarketCache(),
                                    PricingContextClass::generation(context.get())});
    scenario.context = std::move(context);
    scenario.ended_with_context = false;
    return Ref::borrow(self);
}

PyResult<Ref> scenario_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"_exc_type", "_exc_value", "_traceback", nullptr};
    RV_CHECK(bind<3>(args, kwargs, "|OOO:__exit__", keywords));
    auto& scenario = scenario_of_object(self);
    constexpr const char out_of_order[] = "Scenario scopes must exit in reverse entry order";
    // Tested before the empty-context case: pop clears the context too, so in the other order a
    // scenario ended by its context would be reported as merely not active.
    if (scenario.ended_with_context) return PyFail(Error::make(PyExc_RuntimeError, out_of_order));
    if (!scenario.context) return PyFail(Error::make(PyExc_RuntimeError, "Scenario is not active"));
    auto* stack = RV_TRY(scenario_stack());
    // Compared with the top of the whole thread's stack, whatever the context. After entering s1
    // then s2, exiting s1 fails and changes nothing, and s2 can still be exited normally.
    if (stack->empty() || stack->back().scenario.get() != self)
        return PyFail(Error::make(PyExc_RuntimeError, out_of_order));
    // Dropping the entry drops its cache and what was built under it; the
    // scenario stays alive through `self` until this call returns.
    Ref entry = std::move(stack->back().scenario);
    stack->pop_back();
    // Held in a local so that the context is released on return, once the stack and the object
    // agree that the scenario is inactive.
    Ref released = std::move(scenario.context);
    scenario.context = Ref();
    // A false result tells Python to let an exception raised in the block carry on.
    return Ref::borrow(Py_False);
}

PyMethodDef scenario_methods[] = {
    bound_method<ScenarioOwner, &scenario_enter>(
        "__enter__", "__enter__($self)\n--\n\nActivates the scenario on the innermost entered PricingContext."),
    bound_method<ScenarioOwner, &scenario_exit>(
        "__exit__", "__exit__($self, _exc_type=None, _exc_value=None, _traceback=None)\n--\n\n"
                    "Deactivates the scenario and discards the temporary market view."),
    {},
};

PyGetSetDef scenario_properties[] = {
    bound_getter<ScenarioOwner, &shocks_getter>("shocks", "Typed market shocks, applied in their supplied order."),
    {},
};

}  // namespace

// A Shock holds plain C++ data and no Python references, so unlike Scenario it needs no garbage
// collector support.
PyResult<PyObject*> ShockClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Shock";
        spec.doc = "Shock(target, value, shock_type)\n--\n\nA market shock selecting market quote identifiers.";
        spec.basicsize = sizeof(ShockObject);
        spec.new_function = &shock_new;
        spec.getset = shock_properties;
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&shock_repr)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&ShockObject::dealloc)},
        };
        return build_type(spec);
    });
}

PyResult<PyObject*> ScenarioClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Scenario";
        spec.doc = "Scenario(shocks)\n--\n\n"
                   "A combination of temporary market shocks used in ``with context, scenario:``.\n\n"
                   "Enter after a PricingContext. Nested scenarios compose shocks in entry order.\n"
                   "The base context keeps its market inputs and constructed objects; requested curves\n"
                   "and volatility markets have independent AD state, and leaving the scope, including\n"
                   "through an exception, discards the temporary view.";
        spec.basicsize = sizeof(ScenarioObject);
        spec.new_function = &scenario_new;
        // An active scenario owns a reference to its context and can be part of a reference cycle.
        // The flag belongs with the traverse and clear slots below.
        spec.gc = true;
        spec.methods = scenario_methods;
        spec.getset = scenario_properties;
        spec.slots = {
            {Py_tp_traverse, reinterpret_cast<void*>(&scenario_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(&scenario_clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&scenario_dealloc)},
        };
        return build_type(spec);
    });
}

namespace context_stack {

// All three per-thread stores are fetched before the append, so a failed lookup cannot leave a
// context without its mark.
PyResult<bool> enter(PyObject* context) {
    PyObject* list = RV_TRY(context_list());
    auto* marks = RV_TRY(context_marks());
    const std::size_t scenarios = RV_TRY(scenario_stack())->size();
    const bool was_empty = PyList_GET_SIZE(list) == 0;
    RV_CHECK(checked_status(PyList_Append(list, context)));
    marks->push_back(scenarios);
    return was_empty;
}

// The innermost entry is left out of the count as if already removed. For [A, B, A], leaving A
// gives any_left and still_entered both true; for [A, B], leaving B gives any_left alone. An empty
// stack gives both false and no error.
PyResult<Exit> peek_exit(PyObject* context) {
    PyObject* list = RV_TRY(context_list());
    Py_ssize_t n = PyList_GET_SIZE(list);
    if (n > 0) {
        if (PyList_GET_ITEM(list, n - 1) != context)
            return PyFail(Error::make(PyExc_RuntimeError, "Pricing contexts must exit in reverse entry order"));
        --n;
    }
    Exit out;
    out.any_left = n > 0;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyList_GET_ITEM(list, i) == context) out.still_entered = true;
    return out;
}

PyResult<void> pop(PyObject* context) {
    PyObject* list = RV_TRY(context_list());
    auto* marks = RV_TRY(context_marks());
    auto* stack = RV_TRY(scenario_stack());
    const Py_ssize_t n = PyList_GET_SIZE(list);
    // A context that is not innermost is silently left in place; peek_exit is where that becomes
    // an error.
    if (n == 0 || PyList_GET_ITEM(list, n - 1) != context) return {};
    RV_CHECK(checked_status(PyList_SetSlice(list, n - 1, n, nullptr)));
    // Without a mark the current size is used, so the loop below removes nothing. Example: s1 is
    // active when a context is entered, so its mark is 1; s2 and s3 follow, making 3 entries.
    // Popping that context ends s3, then s2, and leaves s1 active.
    const std::size_t mark = marks->empty() ? stack->size() : marks->back();
    if (!marks->empty()) marks->pop_back();
    // Nothing entered inside the block outlives it: its scenarios end with
    // it, innermost first.
    while (stack->size() > mark) {
        ScenarioObject& scenario = scenario_of_object(stack->back().scenario.get());
        // Both references move to locals that die at the end of the pass, after the entry has left
        // the vector. The `scenario` reference stays valid meanwhile because `entry` keeps the
        // object alive.
        Ref released = std::move(scenario.context);
        scenario.context = Ref();
        // Makes a later __exit__ on this object fail as out of order, until it is entered again.
        scenario.ended_with_context = true;
        Ref entry = std::move(stack->back().scenario);
        stack->pop_back();
    }
    return {};
}

// Returns an owned reference, so the caller's context stays valid even if it leaves the list.
PyResult<Ref> active() {
    PyObject* list = RV_TRY(context_list());
    const Py_ssize_t n = PyList_GET_SIZE(list);
    if (n == 0)
        return PyFail(Error::make(PyExc_RuntimeError,
                                  "Scenario requires an active PricingContext; use `with context, scenario:`"));
    return Ref::borrow(PyList_GET_ITEM(list, n - 1));
}

PyResult<std::pair<std::size_t, std::size_t>> depths() {
    PyObject* list = RV_TRY(context_list());
    return std::pair{static_cast<std::size_t>(PyList_GET_SIZE(list)), RV_TRY(scenario_stack())->size()};
}

}  // namespace context_stack

PyResult<std::optional<ActiveShocks>> scenario_of(PyObject* context, std::uint64_t generation,
                                                   const PricingContext& library) {
    auto* stack = RV_TRY(scenario_stack());
    ActiveScenario* entry = innermost_of(*stack, context);
    // No entry for this context means no shocks, even while scenarios are active on other contexts
    // of the thread.
    if (!entry) return std::optional<ActiveShocks>();
    // Revalidation is lazy: a changed generation is noticed at the next request, not when it
    // changes. The new generation is stored only after validation succeeds, so a failing scenario
    // is checked again, and fails again, on each request until the quotes fit it.
    if (entry->generation != generation) {
        if (auto valid = entry->composed.validate(library.quote_store()); !valid)
            return PyFail(conversion::rv_err(valid.error()));
        entry->cache = MarketCache();
        entry->generation = generation;
    }
    return std::optional<ActiveShocks>(ActiveShocks{entry->composed, entry->cache});
}

}  // namespace ravelind::py
