/*
 * Holds a library pricing context inside a Python object and controls when its inputs may be read,
 * changed, built from and priced with. The constructor and the setters convert Python inputs first
 * and only then touch the library context; entering or initializing makes it active, and the last
 * exit drops what was built. Valuation goes through `evaluate_trade`, which tries the Python
 * pricer registry, then portfolios, then native pricing on the view from `market_view`. Shared
 * state is guarded by a thread check, a borrow flag for readers and writers, and a label naming
 * the long run in progress. A generation number moves on whenever market inputs change.
 */
#include "pricing/context.hpp"

#include <structmember.h>

#include <fmt/format.h>

#include <algorithm>

#include "ad/tape.hpp"
#include "calibration/curve_configuration.hpp"
#include "common/conversion.hpp"
#include "common/enums.hpp"
#include "common/market_index_class.hpp"
#include "instruments/scripting/scripted_product_class.hpp"
#include "lib/args.hpp"
#include "lib/interpreter_lock.hpp"
#include "lib/signal_check.hpp"
#include "lib/thread_binding.hpp"
#include "lib/value_class.hpp"
#include "market/configurations.hpp"
#include "market/scenario.hpp"
#include "market/stores.hpp"
#include "market/views.hpp"
#include "pricing/collateral.hpp"
#include "pricing/extension.hpp"
#include "pricing/native_pricing.hpp"
#include "pricing/portfolio.hpp"
#include "pricing/results.hpp"
#include "pricers/portfolio_pricer.hpp"
#include "time/date_class.hpp"
#include "time/date_time_class.hpp"
#include "xva/run_xva.hpp"

namespace ravelind::py {

namespace {

// Shared by each path that needs an active context, so `evaluate`, `evaluate_script` and
// `require_ready` raise the same text.
constexpr const char not_initialized[] =
    "PricingContext is not initialized; use it inside a `with` block or call initialize() first";

// The instance dict sits in a standard-layout head, where its offset is known.
struct ContextHead {
    PyObject_HEAD
    PyObject* dict;
};

// The members after the head are C++ objects in memory that Python allocates, so `allocate`
// constructs them in place and `context_dealloc` destroys them by hand. A new member with a
// constructor or destructor needs a line in both.
struct ContextObject {
    ContextHead head;
    // Ties the object to a thread; `Owner::check` asks it before the other members are read.
    ThreadBinding binding;
    // Readers and writers of the context take a guard from this flag. Use `read_flag` and
    // `write_flag` rather than the flag itself, so that a refusal during a long run names that
    // run.
    BorrowFlag flag;
    PricingContext library;
    PricerRegistry registry;
    // Kept beside the library context, not inside it, and handed to native pricing at each
    // valuation. This is why assigning it needs no rebuild.
    std::optional<FixedIncomePolicyTerms> fixed_income_policy;
    // Goes up by one on a rebuilding assignment, on a change of `anchor_fixings` and on the last
    // exit. It is passed along when the scenario for a market view is looked up.
    std::uint64_t generation;
    // True between a successful entry or initialization and the last exit, unless an assignment or
    // an initialization fails in between. Market views and native pricing are refused while it is
    // false.
    bool active;
    // True once `initialize` has built everything for the current inputs. It is stricter than
    // `active`: a context that was merely entered is active but not initialized, and builds
    // objects on request.
    bool initialized;
    // A re-validation after an assignment failed: the next assignment
    // re-validates too, so mended inputs make the context active again.
    bool revalidation_pending;
    // The long run holding the context, if one does (`PricingContextClass::Run`).
    std::string_view run_what;
    // An empty `run_what` means that no run is in progress; `run_method` is meaningful only
    // alongside it. Both are views that own no text, so the strings behind them must outlive the
    // run.
    std::string_view run_method;
    // Set while a run uses the market with the interpreter lock released. Plain reads of inputs
    // still pass then, but `market_view` refuses.
    bool run_owns_market;
};

// The cast relies on `head` being the first member and `PyObject_HEAD` being first within it, so
// that both pointers have the same address. It checks neither type nor thread.
ContextObject& context_of(PyObject* self) { return *reinterpret_cast<ContextObject*>(self); }

// The check that `bound_method` is given for the methods in the table below. Getters, setters and
// `repr` call it themselves.
struct Owner {
    static PyResult<void> check(PyObject* self) { return context_of(self).binding.check("PricingContext"); }
};

PyResult<Ref> none() { return Ref::borrow(Py_None); }

// What a signal handler asks of the context during a long run of it on this
// thread: refused naming the run, where the run's hold or its market forbids it.
Error busy(const ContextObject& c, std::string_view verb) {
    // With the label set by `evaluate_script` and the verb "changed", the text reads:
    // PricingContext is busy with a script run (evaluate_script) and cannot be changed until it
    // ends.
    return errors::state_error(fmt::format("PricingContext is busy with {} ({}) and cannot be {} until it ends",
                                           c.run_what, c.run_method, verb));
}

// Tries the flag first, so reads that can share with a run go through. When the flag refuses and a
// run is in progress, the error names the run; otherwise the flag's own error is returned.
PyResult<BorrowFlag::Guard> read_flag(ContextObject& c) {
    auto guard = c.flag.read();
    if (!guard && !c.run_what.empty()) return PyFail(busy(c, "used"));
    return guard;
}

// `verb` says what the refused call would have done to the context.
PyResult<BorrowFlag::Guard> write_flag(ContextObject& c, std::string_view verb) {
    // Checked before the flag, since every run forbids writes whatever kind of hold it has. For
    // the same reason a method that both writes and starts a run must take its write guard before
    // it creates the `Run`.
    if (!c.run_what.empty()) return PyFail(busy(c, verb));
    return c.flag.write();
}

// ---------------------------------------------------------------- inputs

PyResult<QuoteStore> quotes_input(PyObject* value, std::string_view function, std::string_view argument) {
    // The type test comes before the value is read, here and in the other input functions.
    // `function` and `argument` serve the error text, so constructor and setter can share one
    // conversion.
    if (!QuoteStoreClass::is_instance(value)) return PyFail(wrong_type(value, function, argument, "QuoteStore"));
    return QuoteStoreClass::value_of(value);
}

PyResult<std::shared_ptr<const FixingStore>> fixings_input(PyObject* value, std::string_view function,
                                                           std::string_view argument) {
    if (!FixingStoreClass::is_instance(value)) return PyFail(wrong_type(value, function, argument, "FixingStore"));
    // A copy shares the fixings until either holder changes them.
    return std::make_shared<const FixingStore>(RV_TRY(FixingStoreClass::copy_of(value)));
}

PyResult<FxStore> fx_input(PyObject* value, std::string_view function, std::string_view argument) {
    if (!FxStoreClass::is_instance(value)) return PyFail(wrong_type(value, function, argument, "FxStore"));
    return FxStoreClass::copy_of(value);
}

PyResult<SingleCurveCSADiscountPolicy> csa_input(PyObject* value, std::string_view function, std::string_view argument) {
    if (!SingleCurveCSADiscountPolicyClass::is_instance(value))
        return PyFail(wrong_type(value, function, argument, "SingleCurveCSADiscountPolicy"));
    return SingleCurveCSADiscountPolicyClass::value_of(value);
}

PyResult<std::optional<FixedIncomePolicyTerms>> fixed_income_input(PyObject* value, std::string_view function,
                                                                   std::string_view argument) {
    // Both an omitted argument and None give an empty optional, so the constructor needs no test
    // of its own and the setter can clear the policy with None.
    if (!value || value == Py_None) return std::optional<FixedIncomePolicyTerms>();
    if (!FixedIncomeDiscountPolicyClass::is_instance(value))
        return PyFail(wrong_type(value, function, argument, "FixedIncomeDiscountPolicy"));
    return std::optional<FixedIncomePolicyTerms>(FixedIncomeDiscountPolicyClass::value_of(value));
}

// A sequence of configuration objects of one class (subclasses included).
template <class Class>
PyResult<std::vector<std::remove_cvref_t<decltype(Class::value_of(nullptr))>>> configurations_input(
    PyObject* value, std::string_view function, std::string_view argument, std::string_view class_name) {
    using Record = std::remove_cvref_t<decltype(Class::value_of(nullptr))>;
    // The items are held as owned references while they are converted, so they stay alive even if
    // the sequence they came from changes. One wrong item fails the whole call, and no partial
    // list reaches the context. The record type above is deduced from `value_of(nullptr)` in an
    // unevaluated operand, so that call never runs.
    auto items = RV_TRY(vec_arg(value, function, argument));
    std::vector<Record> out;
    out.reserve(items.size());
    for (const Ref& item : items) {
        if (!Class::is_instance(item.get())) return PyFail(wrong_type(item.get(), function, argument, class_name));
        out.push_back(Class::value_of(item.get()));
    }
    return out;
}

template <class Class, class Range>
PyResult<Ref> configurations_output(const Range& records) {
    // Each read produces a new list made from the stored records. Changing that list leaves the
    // context alone until it is assigned back through the setter.
    return list_of(records, [](const auto& record) { return Class::make(record); });
}

// ---------------------------------------------------------------- construction

// A new, inactive context over the library context: an empty registry,
// generation 0, not initialised.
PyResult<Ref> allocate(PyTypeObject* type, PricingContext library, std::optional<FixedIncomePolicyTerms> fixed_income) {
    // Nothing after this allocation returns early, so the deallocator cannot meet an object with
    // some members still unconstructed. A step that can fail belongs before this line.
    auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
    auto& context = context_of(object.get());
    // Placement new is needed because the allocator hands out raw zeroed memory. Plain assignment
    // would treat those bytes as a live object.
    new (&context.binding) ThreadBinding();
    context.head.dict = nullptr;
    new (&context.flag) BorrowFlag();
    new (&context.library) PricingContext(std::move(library));
    new (&context.registry) PricerRegistry();
    new (&context.fixed_income_policy) std::optional<FixedIncomePolicyTerms>(std::move(fixed_income));
    context.generation = 0;
    context.active = false;
    context.initialized = false;
    context.revalidation_pending = false;
    new (&context.run_what) std::string_view();
    new (&context.run_method) std::string_view();
    context.run_owns_market = false;
    return object;
}

// All arguments are converted to library values before the Python object is allocated, so a bad
// argument raises without leaving a context behind. The indices into `a` follow the order of
// `keywords`, and a new argument needs its place in the list, the count and the format string: two
// required plus eleven optional make thirteen.
PyObject* context_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"quotes",
                                               "curves",
                                               "fixings",
                                               "fx",
                                               "volatility_surfaces",
                                               "volatility_cubes",
                                               "pricer_configurations",
                                               "simulations",
                                               "csa_policy",
                                               "fixed_income_policy",
                                               "quote_level",
                                               "credit_curves",
                                               "anchor_fixings",
                                               nullptr};
        const auto a = RV_TRY(bind<13>(args, kwargs, "OO|OOOOOOOOOOO:__new__", keywords));
        // Treats an omitted argument and an explicit None alike. The two required arguments and
        // `anchor_fixings` do not go through it.
        const auto given = [&](std::size_t i) { return a[i] && a[i] != Py_None; };
        auto quotes = RV_TRY(quotes_input(a[0], "__new__", "quotes"));
        auto curves = RV_TRY(configurations_input<CurveConfigurationClass>(a[1], "__new__", "curves", "CurveConfiguration"));
        std::optional<std::shared_ptr<const FixingStore>> fixings;
        if (given(2)) fixings = RV_TRY(fixings_input(a[2], "__new__", "fixings"));
        std::optional<FxStore> fx;
        if (given(3)) fx = RV_TRY(fx_input(a[3], "__new__", "fx"));
        std::vector<VolatilitySurfaceConfiguration> surfaces;
        if (given(4))
            surfaces = RV_TRY(configurations_input<VolatilitySurfaceConfigurationClass>(
                a[4], "__new__", "volatility_surfaces", "VolatilitySurfaceConfiguration"));
        std::vector<VolatilityCubeConfiguration> cubes;
        if (given(5))
            cubes = RV_TRY(configurations_input<VolatilityCubeConfigurationClass>(a[5], "__new__", "volatility_cubes",
                                                                                  "VolatilityCubeConfiguration"));
        std::vector<PricerConfiguration> pricers;
        if (given(6))
            pricers = RV_TRY(configurations_input<PricerConfigurationClass>(a[6], "__new__", "pricer_configurations",
                                                                            "PricerConfiguration"));
        std::vector<SimulationConfiguration> simulations;
        if (given(7))
            simulations = RV_TRY(configurations_input<SimulationConfigurationClass>(a[7], "__new__", "simulations",
                                                                                    "SimulationConfiguration"));
        std::optional<SingleCurveCSADiscountPolicy> csa;
        if (given(8)) csa = RV_TRY(csa_input(a[8], "__new__", "csa_policy"));
        // Passed without the `given` test because `fixed_income_input` accepts null and None
        // itself.
        auto fixed_income = RV_TRY(fixed_income_input(a[9], "__new__", "fixed_income_policy"));
        std::vector<CreditCurveConfiguration> credit_curves;
        if (given(11))
            credit_curves = RV_TRY(configurations_input<CreditCurveConfigurationClass>(a[11], "__new__", "credit_curves",
                                                                                       "CreditCurveConfiguration"));
        bool anchor = true;
        // Tested for null only, so an explicit None goes to the bool conversion instead of meaning
        // the default of true.
        if (a[12]) anchor = RV_TRY(bool_arg(a[12], "__new__", "anchor_fixings"));

        PricingContext library;
        library.anchor_fixings = anchor;
        // The level may still fail to convert here, which is harmless because `library` is a local
        // that is simply dropped.
        library.with_quote_level(given(10) ? RV_TRY(conversion::extract_level(a[10])) : Level::Mid);
        library.with_quote_store(std::move(quotes));
        library.with_curve_configurations(std::move(curves));
        // Fixings, FX rates and the CSA policy are set only if given, which leaves the library's
        // own defaults in place. The configuration lists are set in any case, empty when omitted.
        if (fixings) library.with_fixing_store(std::move(*fixings));
        if (fx) library.with_fx_store(std::move(*fx));
        library.with_volatility_surface_configurations(std::move(surfaces));
        library.with_volatility_cube_configurations(std::move(cubes));
        library.with_pricer_configurations(std::move(pricers));
        library.with_simulation_configurations(std::move(simulations));
        if (csa) library.with_csa_policy(*csa);
        library.with_credit_curve_configurations(std::move(credit_curves));
        return allocate(type, std::move(library), std::move(fixed_income));
    });
}

int context_traverse(PyObject* self, visitproc visit, void* arg) {
    // An instance of a class built at run time owns a reference to its class, so the collector has
    // to see that reference too. The deallocator gives it back after the memory is freed.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(context_of(self).head.dict);
    return context_of(self).registry.traverse(visit, arg);
}

// Drops the references that can form cycles, for example a registered pricer that refers back to
// its context. It can run twice, once from the collector and again from the deallocator, so it has
// to leave members that can be cleared again.
int context_clear(PyObject* self) {
    Py_CLEAR(context_of(self).head.dict);
    context_of(self).registry.clear();
    return 0;
}

void context_dealloc(PyObject* self) {
    // The type is read first because the object's memory is gone by the time the type's reference
    // is released.
    PyTypeObject* type = Py_TYPE(self);
    // Untracked before any member goes, so that a collection started by the releases below does
    // not traverse a half-destroyed object.
    PyObject_GC_UnTrack(self);
    context_clear(self);
    auto& context = context_of(self);
    std::destroy_at(&context.fixed_income_policy);
    std::destroy_at(&context.registry);
    std::destroy_at(&context.library);
    std::destroy_at(&context.flag);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* context_repr(PyObject* self) {
    return entry([&]() -> PyResult<Ref> {
        // Checks the thread but takes no hold, so a context can still be printed while a run has
        // it. The name comes from the object's class, so a subclass shows its own.
        RV_CHECK(Owner::check(self));
        return text(fmt::format("{}()", class_name_of(self)));
    });
}

// ---------------------------------------------------------------- properties

// A getter body run with the thread check and the context held for reading.
template <PyResult<Ref> (*Body)(PyObject*, ContextObject&)>
PyObject* read_getter(PyObject* self, void*) {
    return entry([&]() -> PyResult<Ref> {
        RV_CHECK(Owner::check(self));
        auto& context = context_of(self);
        // The guard lives until `Body` has returned its Python object, so a write cannot change
        // the library context while the body reads it.
        auto guard = RV_TRY(read_flag(context));
        return Body(self, context);
    });
}

PyResult<Ref> get_reference_date(PyObject*, ContextObject& c) {
    return DateClass::make(c.library.quote_store().reference_date());
}
PyResult<Ref> get_snapshot_timestamp(PyObject*, ContextObject& c) {
    const auto& timestamp = c.library.snapshot_timestamp();
    // An empty timestamp becomes None in Python.
    return timestamp ? DateTimeClass::make(*timestamp) : none();
}
PyResult<Ref> get_base_currency(PyObject*, ContextObject& c) {
    return enums::CurrencyClass::from_value(c.library.base_currency());
}
PyResult<Ref> get_base_index(PyObject*, ContextObject& c) { return MarketIndexClass::make(c.library.base_index()); }
PyResult<Ref> get_quotes(PyObject* self, ContextObject& c) {
    // An inactive context has no market view, so its stored quotes are returned unfiltered.
    if (!c.active) return QuoteStoreClass::make(c.library.quote_store());
    const MarketView view = RV_TRY(PricingContextClass::market_view(self));
    // Rebuilt from what the view selects for each identifier, so a scenario's shocks show in the
    // result. Identifiers for which the view selects nothing are left out, and the copy can be
    // smaller than the stored set.
    QuoteStore seen(c.library.quote_store().reference_date());
    for (const auto& [identifier, quote] : c.library.quote_store().quotes())
        if (auto selected = view.select(identifier)) seen.add_quote(std::move(*selected));
    return QuoteStoreClass::make(seen);
}
PyResult<Ref> get_fixings(PyObject*, ContextObject& c) {
    const auto& store = c.library.fixing_store();
    // The library holds the fixings by shared pointer, which may be null. Python then gets an
    // empty store rather than None.
    return FixingStoreClass::make(store ? *store : FixingStore());
}
PyResult<Ref> get_fx(PyObject*, ContextObject& c) { return FxStoreClass::make(c.library.fx_store()); }
PyResult<Ref> get_quote_level(PyObject*, ContextObject& c) {
    return enums::LevelClass::from_value(c.library.quote_level());
}
PyResult<Ref> get_csa_policy(PyObject*, ContextObject& c) {
    return SingleCurveCSADiscountPolicyClass::make(c.library.csa_policy());
}
PyResult<Ref> get_curves(PyObject*, ContextObject& c) {
    return configurations_output<CurveConfigurationClass>(c.library.curve_configurations());
}
PyResult<Ref> get_pricers(PyObject*, ContextObject& c) {
    return configurations_output<PricerConfigurationClass>(c.library.pricer_configurations());
}
PyResult<Ref> get_credit_curves(PyObject*, ContextObject& c) {
    return configurations_output<CreditCurveConfigurationClass>(c.library.credit_curve_configurations());
}
PyResult<Ref> get_surfaces(PyObject*, ContextObject& c) {
    return configurations_output<VolatilitySurfaceConfigurationClass>(c.library.volatility_surface_configurations());
}
PyResult<Ref> get_cubes(PyObject*, ContextObject& c) {
    return configurations_output<VolatilityCubeConfigurationClass>(c.library.volatility_cube_configurations());
}
PyResult<Ref> get_simulations(PyObject*, ContextObject& c) {
    return configurations_output<SimulationConfigurationClass>(c.library.simulation_configurations());
}
PyResult<Ref> get_fixed_income_policy(PyObject*, ContextObject& c) {
    if (!c.fixed_income_policy) return none();
    return FixedIncomeDiscountPolicyClass::make(*c.fixed_income_policy);
}
PyResult<Ref> get_anchor_fixings(PyObject*, ContextObject& c) { return boolean(c.library.anchor_fixings); }

// A setter: the thread check, a refusal of deletion, then the body.
template <PyResult<void> (*Body)(PyObject*, ContextObject&, PyObject*)>
int setter(PyObject* self, PyObject* value, void*) {
    return entry_status([&]() -> PyResult<void> {
        RV_CHECK(Owner::check(self));
        // Python signals `del context.name` by calling the setter with a null value. It is refused
        // here, so the bodies can count on a real object.
        if (!value) return PyFail(Error::make(PyExc_TypeError, "can't delete attribute"));
        return Body(self, context_of(self), value);
    });
}

// The rebuilding assignment: a fresh library context from the new input,
// nothing constructed kept, re-validated when the context was active.
template <class Apply>
PyResult<void> rebuild(ContextObject& c, Apply&& apply) {
    // The guard is held to the end, across the change and the validation. Callers convert their
    // value beforehand, so a value of the wrong type fails before this point and leaves the
    // context as it was.
    auto guard = RV_TRY(write_flag(c, "changed"));
    // Example: an active context is assigned curves that do not validate, so the call raises,
    // `active` is false and the pending mark is set. A later assignment of mended quotes finds the
    // mark, validates again and makes the context active. Without the mark it would look like a
    // context that was never entered.
    const bool was_active = c.active || c.revalidation_pending;
    c.active = false;
    c.initialized = false;
    ++c.generation;
    apply(c.library);
    // Curves and other objects built from the old inputs are dropped, since a later request could
    // otherwise be answered from them.
    c.library.with_constructed_elements(ConstructedElementStore());
    // A context that was not in use is not validated here, so several inputs can be replaced one
    // after another while they do not yet fit together. Entering validates them.
    if (!was_active) return {};
    if (auto valid = c.library.validate(); !valid) {
        // The new input stays in place although the assignment raises. The context is inactive
        // until a later assignment, an entry or an initialization succeeds.
        c.revalidation_pending = true;
        return PyFail(conversion::rv_err(valid.error()));
    }
    c.revalidation_pending = false;
    // `initialized` stays false, so objects are built on request from here on, or all at once by
    // another `initialize`.
    c.active = true;
    return {};
}

PyResult<void> set_quotes(PyObject*, ContextObject& c, PyObject* value) {
    auto store = RV_TRY(quotes_input(value, "setter", "value"));
    return rebuild(c, [&](PricingContext& l) { l.with_quote_store(std::move(store)); });
}
PyResult<void> set_fixings(PyObject*, ContextObject& c, PyObject* value) {
    auto store = RV_TRY(fixings_input(value, "setter", "value"));
    return rebuild(c, [&](PricingContext& l) { l.with_fixing_store(std::move(store)); });
}
PyResult<void> set_fx(PyObject*, ContextObject& c, PyObject* value) {
    auto store = RV_TRY(fx_input(value, "setter", "value"));
    return rebuild(c, [&](PricingContext& l) { l.with_fx_store(std::move(store)); });
}
PyResult<void> set_quote_level(PyObject*, ContextObject& c, PyObject* value) {
    // The constructor reads None as the default level, but an assignment has to name a level, so
    // None is refused with the expected types in the message.
    if (value == Py_None) return PyFail(wrong_type(value, "setter", "value", "Level or str"));
    auto level = RV_TRY(conversion::extract_level(value));
    return rebuild(c, [&](PricingContext& l) { l.with_quote_level(level); });
}
PyResult<void> set_csa_policy(PyObject*, ContextObject& c, PyObject* value) {
    // None is refused by the type test; there is no assignment that goes back to the library's
    // default policy.
    auto policy = RV_TRY(csa_input(value, "setter", "policy"));
    return rebuild(c, [&](PricingContext& l) { l.with_csa_policy(policy); });
}
// Serves both the `curves` and the `curve_configurations` property, which read and write the same
// list.
PyResult<void> set_curves(PyObject*, ContextObject& c, PyObject* value) {
    auto curves = RV_TRY(configurations_input<CurveConfigurationClass>(value, "setter", "value", "CurveConfiguration"));
    return rebuild(c, [&](PricingContext& l) { l.with_curve_configurations(std::move(curves)); });
}
PyResult<void> set_pricers(PyObject*, ContextObject& c, PyObject* value) {
    auto pricers =
        RV_TRY(configurations_input<PricerConfigurationClass>(value, "setter", "value", "PricerConfiguration"));
    return rebuild(c, [&](PricingContext& l) { l.with_pricer_configurations(std::move(pricers)); });
}
// The rebuilding assignment of one configuration list.
template <class Class, auto With, const char* ClassName>
PyResult<void> set_configurations(PyObject*, ContextObject& c, PyObject* value) {
    auto records = RV_TRY(configurations_input<Class>(value, "setter", "value", ClassName));
    // `With` is a pointer to the library member function that replaces the list, so one template
    // serves the four configuration kinds that follow.
    return rebuild(c, [&](PricingContext& l) { (l.*With)(std::move(records)); });
}
// Named arrays because a string literal cannot be a template argument, while an array with static
// storage can.
constexpr char credit_name[] = "CreditCurveConfiguration";
constexpr char surface_name[] = "VolatilitySurfaceConfiguration";
constexpr char cube_name[] = "VolatilityCubeConfiguration";
constexpr char simulation_name[] = "SimulationConfiguration";

PyResult<void> set_fixed_income_policy(PyObject*, ContextObject& c, PyObject* value) {
    auto policy = RV_TRY(fixed_income_input(value, "setter", "policy"));
    // The write guard is needed although nothing is rebuilt, since a valuation in progress may be
    // reading the policy. Activity, generation and constructed objects stay as they are, because
    // the policy is first used at the valuation itself.
    auto guard = RV_TRY(write_flag(c, "changed"));
    c.fixed_income_policy = std::move(policy);
    return {};
}

PyResult<void> set_anchor_fixings(PyObject*, ContextObject& c, PyObject* value) {
    const bool enabled = RV_TRY(bool_arg(value, "setter", "enabled"));
    auto guard = RV_TRY(write_flag(c, "changed"));
    // Keeps every input and everything constructed.
    c.library.anchor_fixings = enabled;
    // The generation still moves on, and `initialized` is cleared so that the next `initialize`
    // does its work instead of returning at once. `active` is untouched, so the change can be made
    // inside a `with` block.
    ++c.generation;
    c.initialized = false;
    return {};
}

PyGetSetDef properties[] = {
    {"reference_date", &read_getter<&get_reference_date>, nullptr, "Reference date of the underlying quote store.", nullptr},
    {"evaluation_date", &read_getter<&get_reference_date>, nullptr,
     "Alias for `reference_date`, matching the `MarketDataProvider` contract.", nullptr},
    {"snapshot_timestamp", &read_getter<&get_snapshot_timestamp>, nullptr,
     "Selected observation instant as a DateTime, or None after inputs change.", nullptr},
    {"base_currency", &read_getter<&get_base_currency>, nullptr, "Base collateral currency used for curve construction.",
     nullptr},
    {"base_index", &read_getter<&get_base_index>, nullptr, "Base collateral/remuneration index used by the context.",
     nullptr},
    {"quotes", &read_getter<&get_quotes>, &setter<&set_quotes>,
     "Snapshot of quote inputs in the active base or scenario market view.", nullptr},
    {"fixings", &read_getter<&get_fixings>, &setter<&set_fixings>,
     "Historical fixings available to built-in and Python pricers.", nullptr},
    {"fx", &read_getter<&get_fx>, &setter<&set_fx>, "FX spot store available to built-in and Python pricers.", nullptr},
    {"quote_level", &read_getter<&get_quote_level>, &setter<&set_quote_level>,
     "Quote level used for construction and calibration; defaults to `Level.Mid`.", nullptr},
    {"csa_policy", &read_getter<&get_csa_policy>, &setter<&set_csa_policy>,
     "Default collateral policy used for curve construction and derivative valuation.", nullptr},
    {"curve_configurations", &read_getter<&get_curves>, &setter<&set_curves>,
     "The original curve configurations (bootstrap inputs).", nullptr},
    {"curves", &read_getter<&get_curves>, &setter<&set_curves>,
     "Curve construction inputs. Assign a new collection to rebuild the market.", nullptr},
    {"credit_curve_configurations", &read_getter<&get_credit_curves>,
     &setter<&set_configurations<CreditCurveConfigurationClass, &PricingContext::with_credit_curve_configurations,
                                 credit_name>>,
     "The original credit curve configurations (bootstrap inputs).", nullptr},
    {"volatility_surface_configurations", &read_getter<&get_surfaces>,
     &setter<&set_configurations<VolatilitySurfaceConfigurationClass,
                                 &PricingContext::with_volatility_surface_configurations, surface_name>>,
     "The original volatility surface configurations.", nullptr},
    {"volatility_cube_configurations", &read_getter<&get_cubes>,
     &setter<&set_configurations<VolatilityCubeConfigurationClass, &PricingContext::with_volatility_cube_configurations,
                                 cube_name>>,
     "The original volatility cube configurations.", nullptr},
    {"simulation_configurations", &read_getter<&get_simulations>,
     &setter<&set_configurations<SimulationConfigurationClass, &PricingContext::with_simulation_configurations,
                                 simulation_name>>,
     "The original simulation configurations.", nullptr},
    {"pricer_configurations", &read_getter<&get_pricers>, &setter<&set_pricers>,
     "Instrument-level pricer selections and typed model assignments.", nullptr},
    {"fixed_income_policy", &read_getter<&get_fixed_income_policy>, &setter<&set_fixed_income_policy>,
     "Fixed-income discount policy, or None for the context base-curve policy.", nullptr},
    {"anchor_fixings", &read_getter<&get_anchor_fixings>, &setter<&set_anchor_fixings>,
     "True requires historical fixings; false projects every observation from curves.", nullptr},
    {},
};

// ---------------------------------------------------------------- entering and leaving

PyResult<Ref> enter_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":__enter__", keywords));
    auto& c = context_of(self);
    {
        // The guard covers validation and the change of state, and its scope ends before the stack
        // is touched. If validation fails, the context has not been put on the stack, so no exit
        // is owed.
        auto guard = RV_TRY(write_flag(c, "entered"));
        if (auto valid = c.library.validate(); !valid) return PyFail(conversion::rv_err(valid.error()));
        c.active = true;
        c.revalidation_pending = false;
    }
    // Recording on the tape starts when the stack answers true; the counterpart is in
    // `exit_method`, which stops recording and rewinds once no entry is left.
    if (RV_TRY(context_stack::enter(self))) start_recording_fwd();
    return Ref::borrow(self);
}

PyResult<Ref> exit_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"_exc_type", "_exc_value", "_traceback", nullptr};
    RV_CHECK(bind<3>(args, kwargs, "|OOO:__exit__", keywords));
    auto& c = context_of(self);
    // Not even an inner entry: leaving is the end of what the run reads.
    if (!c.run_what.empty()) return PyFail(busy(c, "left"));
    const context_stack::Exit after = RV_TRY(context_stack::peek_exit(self));
    // The same context can be entered more than once. An inner exit only pops the stack and keeps
    // everything built, so the outer block goes on with the same market.
    if (after.still_entered) {
        RV_CHECK(context_stack::pop(self));
        // Returning False lets an exception raised in the `with` block continue to the caller.
        return Ref::borrow(Py_False);
    }
    // Taken before anything changes: a valuation still holding the context
    // (a member's pricer leaving it) fails and leaves stack and tape intact.
    auto guard = RV_TRY(write_flag(c, "left"));
    RV_CHECK(context_stack::pop(self));
    // The tape is shared by the entries on the stack, so it is stopped and rewound only when the
    // last of them leaves. If another context is still entered, its recordings stay usable.
    if (!after.any_left) {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
    // The inputs are kept and the built objects are discarded. Entering again validates the same
    // inputs and builds afresh, under a new generation number.
    c.library.constructed_elements_mut() = ConstructedElementStore();
    c.active = false;
    c.initialized = false;
    c.revalidation_pending = false;
    ++c.generation;
    return Ref::borrow(Py_False);
}

PyResult<Ref> initialize_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":initialize", keywords));
    auto& c = context_of(self);
    // Taken before the `Run` below is created, because `write_flag` refuses as soon as a run is
    // labelled, and the method would refuse itself.
    auto guard = RV_TRY(write_flag(c, "initialized"));
    // A second call does no work. Assigning a market input or leaving the last block clears the
    // mark and makes the next call build again.
    if (c.initialized) return none();
    const PricingContextClass::Run run(self, "an initialization", "initialize");
    // Stopped by a signal handler (Ctrl-C), it leaves the context as it was,
    // active with what it had constructed; a failure leaves it inactive.
    auto before = c.library.constructed_market();
    // Inactive while it builds, so nothing can price on a half-built market. The old value is kept
    // for the case where a signal stops the work.
    const bool was_active = std::exchange(c.active, false);
    if (auto done = c.library.initialize(); !done) {
        // Tells a stop by signal from a real failure. On a stop the previous market and activity
        // are put back; on a failure the context stays inactive, and entering or initializing
        // again is needed to use it.
        if (const SignalCheck* signals = SignalCheck::current(); signals && signals->stopped()) {
            c.library.restore_constructed_market(std::move(before));
            c.active = was_active;
        }
        return PyFail(conversion::rv_err(done.error()));
    }
    // Activates the context without an entry on the stack, so it can be priced with outside a
    // `with` block.
    c.active = true;
    c.initialized = true;
    c.revalidation_pending = false;
    return none();
}

PyResult<Ref> evaluate_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"trade", "requests", nullptr};
    const auto a = RV_TRY(bind<2>(args, kwargs, "O|O:evaluate", keywords));
    // Checks that `requests` is a sequence before looking at the context, so a wrong argument type
    // is reported even when the context is not active. The items themselves are converted further
    // down.
    if (a[1] && a[1] != Py_None) RV_CHECK(vec_arg(a[1], "evaluate", "requests"));
    auto& c = context_of(self);
    // An optional, so that `evaluate_trade` can release the hold early when it hands over to a
    // Python pricer.
    std::optional<BorrowFlag::Guard> hold(RV_TRY(read_flag(c)));
    if (!c.active) return PyFail(errors::state_error(not_initialized));
    const auto requests = RV_TRY(requests_arg(a[1], "evaluate"));
    return PricingContextClass::evaluate_trade(self, a[0], requests, &hold);
}

// A path count or seed of a script run: out of range, an invalid value (a
// ValueError with the conversion's text) rather than the conversion's overflow.
PyResult<std::uint64_t> script_count_arg(PyObject* value, const char* argument) {
    auto read = uint64_arg(value, "evaluate_script", argument);
    // Success and other errors, such as a wrong type, pass through unchanged. Just the overflow
    // case is raised again as a ValueError with the same text.
    if (read || !PyErr_GivenExceptionMatches(read.error().object(), PyExc_OverflowError)) return read;
    return PyFail(Error::make(PyExc_ValueError, RV_TRY(str_of(read.error().object()))));
}

// The market model, the compiled script and the curves it reads live for
// this call only; what the view constructs stays in its cache.
PyResult<Ref> evaluate_script_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"script", "n_paths", "seed", nullptr};
    const auto a = RV_TRY(bind<3>(args, kwargs, "O|OO:evaluate_script", keywords));
    // A null pointer means the argument was omitted and takes the default. A given zero is read
    // normally and refused below.
    const std::uint64_t n_paths = a[1] ? RV_TRY(script_count_arg(a[1], "n_paths")) : 1000;
    const std::uint64_t seed = a[2] ? RV_TRY(script_count_arg(a[2], "seed")) : 42;
    auto& c = context_of(self);
    const BorrowFlag::Guard hold = RV_TRY(read_flag(c));
    // Declared after the hold, so it is destroyed first: the label is gone before the read guard
    // is released.
    PricingContextClass::Run run(self, "a script run", "evaluate_script");
    if (!c.active) return PyFail(errors::state_error(not_initialized));
    // Checked after the activity test, so an inactive context reports its state first even if the
    // path count is zero.
    if (n_paths == 0) return PyFail(Error::make(PyExc_ValueError, "n_paths must be positive"));
    const ScriptTerms terms = script_terms(RV_TRY(ScriptedProductClass::extract(a[0])));
    auto models = script_models(c.library, terms);
    if (!models) return PyFail(conversion::rv_err(models.error()));
    // Has to come before `own_market`, after which `market_view` refuses every caller, this method
    // included.
    const MarketView view = RV_TRY(PricingContextClass::market_view(self));
    // Library work on this thread's tape and the context's own market: no
    // Python object is touched, and the context refuses every other thread,
    // and on this one (a signal handler) every use of its market.
    run.own_market();
    auto averages =
        without_interpreter_lock([&] { return evaluate_script(c.library, view, terms, *models, n_paths, seed); });
    // Read after the interpreter lock is held again, as turning the error into a Python exception
    // needs it.
    if (!averages) return PyFail(conversion::rv_err(averages.error()));
    auto out = RV_TRY(checked(PyDict_New()));
    for (const auto& [name, average] : *averages) {
        auto value = RV_TRY(checked(PyFloat_FromDouble(average)));
        // The dict takes its own reference to the value, so `value` may release its reference at
        // the end of each turn.
        RV_CHECK(checked_status(PyDict_SetItemString(out.get(), name.c_str(), value.get())));
    }
    return out;
}

// ---------------------------------------------------------------- registry

PyResult<Ref> register_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"trade_type", "pricer", nullptr};
    const auto a = RV_TRY(bind<2>(args, kwargs, "OO:register_pricer", keywords));
    PyObject* cls = RV_TRY(class_arg(a[0], "register_pricer", "trade_type"));
    // The registry is not covered by the borrow flag: no hold is taken and the generation does not
    // move. A registration therefore works while the context is being read, and counts from the
    // next time a trade is resolved.
    RV_CHECK(context_of(self).registry.add(cls, a[1]));
    return none();
}

PyResult<Ref> unregister_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"trade_type", nullptr};
    const auto a = RV_TRY(bind<1>(args, kwargs, "O:unregister_pricer", keywords));
    PyObject* cls = RV_TRY(class_arg(a[0], "unregister_pricer", "trade_type"));
    // The result tells the caller whether there was a registration to remove.
    return boolean(context_of(self).registry.remove(cls));
}

PyResult<Ref> pricer_for_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"trade", nullptr};
    const auto a = RV_TRY(bind<1>(args, kwargs, "O:pricer_for", keywords));
    auto pricer = RV_TRY(context_of(self).registry.resolve(a[0]));
    // An empty reference means that no pricer matched, which is not an error, and is given to
    // Python as None.
    return pricer ? pricer : none();
}

// ---------------------------------------------------------------- market objects

// One kind of constructed object the context hands out as views: its request,
// its map in the answer, the configurations that define it, its view class.
struct CurveViews {
    static constexpr const char* name = "DiscountCurve";
    // Besides the argument codes, the format carries the method name, which is cut out to label
    // the run: `O:curve` without its first two characters is `curve`. The cut is fixed, so the
    // format must keep exactly one argument code.
    static constexpr const char* one_format = "O:curve";
    static constexpr const char* all_format = ":discount_curves";
    static ConstructedElementRequest request(MarketIndex index) {
        return ConstructedElementRequest::discount_curve(std::move(index));
    }
    static const auto& elements(const ConstructedElementStore& store) { return store.discount_curves; }
    static const auto& configurations(const PricingContext& context) { return context.curve_configurations(); }
    static PyResult<Ref> view(const DiscountCurveElement& element) { return DiscountCurveClass::make(element); }
};

// The same member names as in `CurveViews`, since the method templates below use them without
// knowing the kind. A new kind of object needs such a struct and two entries in the method table.
struct SurfaceViews {
    static constexpr const char* name = "VolatilitySurface";
    static constexpr const char* one_format = "O:volatility_surface";
    static constexpr const char* all_format = ":volatility_surfaces";
    static ConstructedElementRequest request(MarketIndex index) {
        return ConstructedElementRequest::volatility_surface(std::move(index));
    }
    static const auto& elements(const ConstructedElementStore& store) { return store.volatility_surfaces; }
    static const auto& configurations(const PricingContext& context) {
        return context.volatility_surface_configurations();
    }
    static PyResult<Ref> view(const VolatilitySurfaceElement& element) { return VolatilitySurfaceClass::make(element); }
};

struct CubeViews {
    static constexpr const char* name = "VolatilityCube";
    static constexpr const char* one_format = "O:volatility_cube";
    static constexpr const char* all_format = ":volatility_cubes";
    static ConstructedElementRequest request(MarketIndex index) {
        return ConstructedElementRequest::volatility_cube(std::move(index));
    }
    static const auto& elements(const ConstructedElementStore& store) { return store.volatility_cubes; }
    static const auto& configurations(const PricingContext& context) { return context.volatility_cube_configurations(); }
    static PyResult<Ref> view(const VolatilityCubeElement& element) { return VolatilityCubeClass::make(element); }
};

struct SimulationViews {
    static constexpr const char* name = "Simulation";
    static constexpr const char* one_format = "O:simulation";
    static constexpr const char* all_format = ":simulations";
    static ConstructedElementRequest request(MarketIndex index) {
        return ConstructedElementRequest::simulation(std::move(index));
    }
    static const auto& elements(const ConstructedElementStore& store) { return store.simulations; }
    static const auto& configurations(const PricingContext& context) { return context.simulation_configurations(); }
    static PyResult<Ref> view(const MonteCarloSimulationElement& element) { return SimulationClass::make(element); }
};

// The answer of the active market view to a request for exactly these
// elements; what it constructs stays in the view's cache, also on failure.
PyResult<MarketData> request_elements(PyObject* self, std::vector<ConstructedElementRequest> requests) {
    // Refuses an inactive context and a market that a run owns, so the methods built on this
    // function need no checks of their own for that.
    const MarketView view = RV_TRY(PricingContextClass::market_view(self));
    auto answer = view.handle_request(MarketDataRequest().with_constructed_elements_request(std::move(requests)));
    if (!answer) return PyFail(conversion::rv_err(answer.error()));
    return std::move(*answer);
}

template <class Kind>
PyResult<Ref> one_view_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"index", nullptr};
    const auto [index_arg] = RV_TRY(bind<1>(args, kwargs, Kind::one_format, keywords));
    // Converted before the hold is taken, so a bad index is reported without touching the context.
    const MarketIndex index = RV_TRY(conversion::extract_market_index(index_arg));
    auto hold = RV_TRY(read_flag(context_of(self)));
    // Named by the method, the format's text after the argument codes.
    const PricingContextClass::Run run(self, "a construction of market objects",
                                       std::string_view(Kind::one_format).substr(2));
    // The index is copied into the request because it is needed again for the lookup and the error
    // text.
    const MarketData answer = RV_TRY(request_elements(self, {Kind::request(index)}));
    const auto& elements = Kind::elements(answer.elements);
    const auto found = elements.find(index);
    // The request can succeed without holding the asked index, so a miss is raised as not found,
    // for example: No DiscountCurve for 'SOFR'.
    if (found == elements.end()) return PyFail(errors::not_found(fmt::format("No {} for '{}'", Kind::name, index)));
    return Kind::view(found->second);
}

template <class Kind>
PyResult<Ref> all_views_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, Kind::all_format, keywords));
    auto& c = context_of(self);
    auto hold = RV_TRY(read_flag(c));
    // The format `:discount_curves` has no argument code, so one character is cut and the run is
    // labelled `discount_curves`.
    const PricingContextClass::Run run(self, "a construction of market objects",
                                       std::string_view(Kind::all_format).substr(1));
    std::vector<ConstructedElementRequest> requests;
    // One request for each configured index. With no configuration the list is empty, but it is
    // still sent, so an inactive context raises instead of giving an empty list.
    for (const auto& configuration : Kind::configurations(c.library))
        requests.push_back(Kind::request(configuration.market_index));
    const MarketData answer = RV_TRY(request_elements(self, std::move(requests)));
    // In byte order of the index texts, which are unique within one answer.
    std::vector<std::pair<std::string, const typename std::remove_cvref_t<
                                           decltype(Kind::elements(answer.elements))>::mapped_type*>>
        sorted;
    // The entries point into `answer`, which must stay alive and unchanged until the list has been
    // made.
    for (const auto& [index, element] : Kind::elements(answer.elements)) sorted.emplace_back(index.to_string(), &element);
    std::ranges::sort(sorted, [](const auto& a, const auto& b) { return a.first < b.first; });
    return list_of(sorted, [](const auto& entry) { return Kind::view(*entry.second); });
}

PyMethodDef methods[] = {
    bound_method<Owner, &initialize_method>(
        "initialize", "initialize($self)\n--\n\nConstructs curves, volatility surfaces/cubes, and simulations.\n\n"
                      "Constructs every configured object explicitly; entering the context instead enables lazy\n"
                      "construction of the requested market objects."),
    bound_method<Owner, &enter_method>("__enter__", "__enter__($self)\n--\n\nValidates the inputs and makes the "
                                                    "context ready for pricing inside the block."),
    bound_method<Owner, &exit_method>("__exit__", "__exit__($self, _exc_type=None, _exc_value=None, _traceback=None)"
                                                  "\n--\n\nLeaves the block; the last exit discards what was built."),
    bound_method<Owner, &evaluate_method>(
        "evaluate", "evaluate($self, trade, requests=None)\n--\n\nEvaluates a trade or portfolio through the "
                    "context's pricing policies.\n\n`requests` is a list of `Request` values or their string names; "
                    "it defaults to `[Request.Value]`."),
    bound_method<Owner, &all_views_method<CurveViews>>(
        "discount_curves",
        "discount_curves($self)\n--\n\nResolves all configured discount curves in the active market view."),
    bound_method<Owner, &one_view_method<CurveViews>>(
        "curve", "curve($self, index)\n--\n\nResolves one DiscountCurve in the active market view."),
    bound_method<Owner, &all_views_method<SurfaceViews>>(
        "volatility_surfaces",
        "volatility_surfaces($self)\n--\n\nResolves all configured volatility surfaces in the active market view."),
    bound_method<Owner, &one_view_method<SurfaceViews>>(
        "volatility_surface",
        "volatility_surface($self, index)\n--\n\nResolves one VolatilitySurface in the active market view."),
    bound_method<Owner, &all_views_method<CubeViews>>(
        "volatility_cubes",
        "volatility_cubes($self)\n--\n\nResolves all configured volatility cubes in the active market view."),
    bound_method<Owner, &one_view_method<CubeViews>>(
        "volatility_cube",
        "volatility_cube($self, index)\n--\n\nResolves one VolatilityCube in the active market view."),
    bound_method<Owner, &all_views_method<SimulationViews>>(
        "simulations", "simulations($self)\n--\n\nResolves all configured simulations in the active market view."),
    bound_method<Owner, &one_view_method<SimulationViews>>(
        "simulation", "simulation($self, index)\n--\n\nResolves one Simulation in the active market view."),
    bound_method<Owner, &evaluate_script_method>(
        "evaluate_script", "evaluate_script($self, script, n_paths=1000, seed=42)\n--\n\nEvaluates dated payoff code "
                           "with native LGM models and bootstrapped context curves."),
    bound_method<Owner, &register_method>(
        "register_pricer", "register_pricer($self, trade_type, pricer)\n--\n\nRegisters (or replaces) a Python pricer "
                           "for a Python trade class.\n\nPython registrations take precedence over built-in dispatch, "
                           "so built-in trade classes can be overridden too."),
    bound_method<Owner, &unregister_method>(
        "unregister_pricer",
        "unregister_pricer($self, trade_type)\n--\n\nRemoves the Python pricer registered for an exact trade class."),
    bound_method<Owner, &pricer_for_method>(
        "pricer_for", "pricer_for($self, trade)\n--\n\nReturns the Python pricer selected for a trade, or None when "
                      "built-in dispatch will be used."),
    bound_method<Owner, &run_xva_method>("run_xva", run_xva_doc),
    {},
};

// Tells Python where the instance dict lies, which lets attributes be set on a context and its
// subclasses. The offset must match the member that the traverse and clear functions handle.
PyMemberDef members[] = {
    {"__dictoffset__", T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(ContextHead, dict)), READONLY, nullptr},
    {},
};

constexpr const char class_doc[] =
    "PricingContext(quotes, curves, fixings=None, fx=None, volatility_surfaces=None, volatility_cubes=None, "
    "pricer_configurations=None, simulations=None, csa_policy=None, fixed_income_policy=None, quote_level=None, "
    "credit_curves=None, anchor_fixings=True)\n--\n\n"
    "Market inputs and policies used to value trades.\n\n"
    "Assigning the public properties changes the inputs: reassigning market inputs invalidates\n"
    "constructed data, and construction follows later market-data requests. Collection getters\n"
    "return copies, to be assigned back. ``with context, scenario:`` applies temporary `Scenario`\n"
    "shocks; the base market stays available after the scenario block.\n\n"
    "Parameters\n----------\n"
    "quotes : QuoteStore\n    Market quotes; their reference date is the evaluation date.\n"
    "curves : sequence of CurveConfiguration\n    Discount curves to construct.\n"
    "fixings : FixingStore, optional\n    Historical fixings; default None (none).\n"
    "fx : FxStore, optional\n    FX spot rates; default None (none).\n"
    "volatility_surfaces, volatility_cubes, pricer_configurations, simulations, credit_curves : sequence, optional\n"
    "    Further configurations; default None (none).\n"
    "csa_policy : SingleCurveCSADiscountPolicy, optional\n    Default None: USD collateral remunerated at SOFR.\n"
    "fixed_income_policy : FixedIncomeDiscountPolicy, optional\n"
    "    Default None: the base currency discounted on the base index.\n"
    "quote_level : Level or str, optional\n    Default None: `Level.Mid`.\n"
    "anchor_fixings : bool\n    Default True: stored fixings before the evaluation date are required.\n\n"
    "Examples\n--------\n"
    ">>> quotes = QuoteStore.from_dict(json.load(open(\"quotes.json\")))\n"
    ">>> curves = CurveConfiguration.from_dict_list(json.load(open(\"curves.json\")))\n"
    ">>> context = PricingContext(quotes=quotes, curves=curves,\n"
    "...                          csa_policy=SingleCurveCSADiscountPolicy(\"USD\", \"SOFR\"))\n"
    ">>> with context:\n"
    "...     results = context.evaluate(trade, [\"Value\", \"Sensitivities\"])";

}  // namespace

// ---------------------------------------------------------------- the class

PyResult<PyObject*> PricingContextClass::type() {
    // The class is built on the first call and the same object is returned after that, which type
    // tests depend on.
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.PricingContext";
        spec.doc = class_doc;
        spec.basicsize = sizeof(ContextObject);
        spec.new_function = &context_new;
        spec.subclassable = true;
        // Garbage collection support goes with the traverse, clear and deallocation slots below.
        // The context can hold arbitrary Python objects through its dict and registry, so cycles
        // are possible.
        spec.gc = true;
        spec.methods = methods;
        spec.getset = properties;
        spec.members = members;
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&context_repr)},
            {Py_tp_traverse, reinterpret_cast<void*>(&context_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(&context_clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&context_dealloc)},
        };
        return build_type(spec);
    });
}

bool PricingContextClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// Wraps a library context that already exists. The result is inactive like a newly constructed
// one, so it has to be entered or initialized before it can price.
PyResult<Ref> PricingContextClass::make(PricingContext library, std::optional<FixedIncomePolicyTerms> fixed_income) {
    PyObject* cls = RV_TRY(type());
    return allocate(reinterpret_cast<PyTypeObject*>(cls), std::move(library), std::move(fixed_income));
}

PyResult<void> PricingContextClass::require_ready(PyObject* context) {
    // The thread is checked before `active` is read, so a call from a wrong thread fails without
    // reading the context's state.
    RV_CHECK(Owner::check(context));
    if (!context_of(context).active) return PyFail(errors::state_error(not_initialized));
    return {};
}

std::uint64_t PricingContextClass::generation(PyObject* context) { return context_of(context).generation; }

// A reference into the object, given without a thread check or a hold. The caller must keep the
// context alive and hold a read guard from `read`, or an assignment could change the contents
// underneath it.
const PricingContext& PricingContextClass::library(PyObject* context) { return context_of(context).library; }

PyResult<Ref> PricingContextClass::registered_pricer(PyObject* context, PyObject* trade) {
    // An empty reference means that no Python pricer applies to the trade.
    return context_of(context).registry.resolve(trade);
}

PyResult<BorrowFlag::Guard> PricingContextClass::read(PyObject* context) {
    RV_CHECK(Owner::check(context));
    return read_flag(context_of(context));
}

// Runs can nest on one context. The first one sets the label and the inner ones do nothing, so
// errors name the outermost call. The context pointer is not an owned reference, so the caller
// keeps the object alive for the life of the run.
PricingContextClass::Run::Run(PyObject* context, std::string_view what, std::string_view method)
    : context_(context), outermost_(context_of(context).run_what.empty()) {
    if (!outermost_) return;
    auto& c = context_of(context);
    c.run_what = what;
    c.run_method = method;
    c.run_owns_market = false;
}

PricingContextClass::Run::~Run() {
    // An inner run must leave the label alone, since clearing it would make the context look free
    // while the outer run still goes on.
    if (!outermost_) return;
    auto& c = context_of(context_);
    c.run_what = {};
    c.run_method = {};
    c.run_owns_market = false;
}

void PricingContextClass::Run::own_market() {
    // Has an effect for the outermost run alone; the mark is cleared when that run ends.
    if (outermost_) context_of(context_).run_owns_market = true;
}

PyResult<MarketView> PricingContextClass::market_view(PyObject* context) {
    RV_CHECK(require_ready(context));
    auto& c = context_of(context);
    // While a run works on the market with the interpreter lock released, a signal handler on this
    // thread could still ask for a view. It is refused here because both would use the same
    // constructed objects.
    if (c.run_owns_market) return PyFail(busy(c, "used"));
    auto shocks = RV_TRY(scenario_of(context, c.generation, c.library));
    // Without an active scenario the view reads the context directly. Otherwise it carries the
    // shocks and their own cache, so objects built under a scenario are kept apart from the base
    // market.
    if (!shocks) return MarketView::base(c.library);
    return MarketView(c.library, std::move(shocks->scenario)).with_cache(std::move(shocks->cache));
}

namespace {

// Each member valued by this context again, through `evaluate_trade`; the
// caller's read hold stays for the whole portfolio, so a member's pricer may
// value trades but not assign the context's inputs.
PyResult<Ref> value_portfolio(PyObject* context, PyObject* portfolio, std::span<const Request> requests,
                              std::optional<EvaluationResults>* library_results) {
    // Taken first, so an inactive or busy context fails before any member is valued.
    MarketView view = RV_TRY(PricingContextClass::market_view(context));
    const Portfolio<Ref>* members = RV_TRY(PortfolioClass::portfolio_of(portfolio));
    PortfolioPricer<ContextMemberPricer> pricer{ContextMemberPricer(context)};
    auto results = pricer.evaluate(*members, requests, view);
    // Looked at before the results, so an interruption kept by the member pricer is raised even if
    // the portfolio pricer returned something.
    if (auto interrupted = pricer.member_pricer().take_interruption()) return PyFail(std::move(*interrupted));
    if (!results) return PyFail(conversion::rv_err(results.error()));
    if (library_results) {
        *library_results = std::move(*results);
        // A caller that asks for library results gets them through the pointer, and None as the
        // Python value, which saves building a Python object it would not use.
        return Ref::borrow(Py_None);
    }
    return EvaluationResultsClass::from_rv(*results);
}

}  // namespace

PyResult<Ref> PricingContextClass::evaluate_trade(PyObject* context, PyObject* trade, std::span<const Request> requests,
                                                  std::optional<BorrowFlag::Guard>* hold,
                                                  std::optional<EvaluationResults>* library_results) {
    // Lives for the whole call, so valuations started by a Python pricer or a portfolio member run
    // inside it. Its check can refuse before any pricer is looked up.
    const NestedValuation level;
    RV_CHECK(level.check());
    auto& c = context_of(context);
    // The registry comes first, so a Python pricer can take over portfolios, built-in trades and
    // objects that are no `Trade` at all. On this path `library_results` is left untouched, so a
    // caller that passed it must be ready to read the returned object instead.
    if (auto pricer = RV_TRY(c.registry.resolve(trade))) {
        // Released before the pricer runs, so its Python code may assign the context's inputs. A
        // caller that passes null keeps its own hold in place.
        if (hold) hold->reset();
        return call_pricer(pricer.get(), trade, requests, context, "PricingContext.evaluate");
    }
    if (PortfolioClass::is_instance(trade)) return value_portfolio(context, trade, requests, library_results);
    // Also the activity check for native pricing, as nothing above it in this function looks at
    // `active`.
    MarketView view = RV_TRY(market_view(context));
    // The trade is never built on the tape; the library pricers record what
    // they differentiate, and recording is off again after every valuation.
    stop_recording_fwd();
    // A destructor is used so that recording is switched off on each way out, including the early
    // error returns below.
    struct RecordingOff {
        ~RecordingOff() { stop_recording_fwd(); }
    } recording_off;
    if (!TradeClass::is_instance(trade))
        return PyFail(
            Error::make(PyExc_TypeError, "native pricing requires Trade(instrument, trade_date, side), not a bare instrument"));
    const Position& position = *RV_TRY(TradeClass::position_of(trade));
    // Gathers what native pricing needs for this one call. The fixed-income policy is picked up
    // here at each valuation, so an assignment to it counts from the next trade on.
    NativeValuation valuation{c.library, view, c.fixed_income_policy, requests, library_results};
    return value_natively(position, valuation);
}

}  // namespace ravelind::py
