/*
 * Gives Python a selector value, a market snapshot value and a store that archives snapshots by
 * observation instant. Each entry point parses its Python arguments into library values, leaves
 * matching, capture and context rebuilding to the library, and turns a library error into a Python
 * exception. Selectors and snapshots have no mutating method here, so they are read directly. The
 * store can grow, so it is held with a flag that must be taken for reading or writing before its
 * value is touched. What a lookup hands back is a new Python object, so later inserts do not alter
 * it.
 */
#include "market/snapshots.hpp"

#include "common/conversion.hpp"
#include "common/enums.hpp"
#include "common/representation.hpp"
#include "lib/args.hpp"
#include "lib/borrow.hpp"
#include "lib/value_class.hpp"
#include "market/market_snapshot.hpp"
#include "market/stores.hpp"
#include "pricing/collateral.hpp"
#include "pricing/context.hpp"
#include "time/date_class.hpp"
#include "time/date_time_class.hpp"
#include "utils/atomic_file.hpp"
#include "utils/text.hpp"

namespace ravelind::py {

namespace {

using SelectorObject = Native<SnapshotSelector>;
using SnapshotObject = Native<MarketSnapshot>;
using StoreObject = Native<Borrowed<MarketSnapshotStore>>;

// Must hold before `SelectorObject::of` is applied to an argument: `of` takes a bare object
// pointer and has no way to report a wrong type.
bool is_selector(PyObject* object) { return instance_of(object, SnapshotSelectorClass::type()); }
bool is_snapshot(PyObject* object) { return instance_of(object, MarketSnapshotClass::type()); }

// Takes the snapshot by value and moves it into the new object. A caller with a temporary pays for
// no copy, while one holding a reference, as `store_select` does, gets its copy made at the call.
PyResult<Ref> make_snapshot(MarketSnapshot snapshot) {
    PyObject* cls = RV_TRY(MarketSnapshotClass::type());
    return SnapshotObject::make(reinterpret_cast<PyTypeObject*>(cls), std::move(snapshot));
}

// Wraps the store in a fresh `Borrowed`, so every store object starts with an access flag of its
// own. `store_new` does not use this, because it must honour the type Python passes to it.
PyResult<Ref> make_store(MarketSnapshotStore store) {
    PyObject* cls = RV_TRY(MarketSnapshotStoreClass::type());
    return StoreObject::make(reinterpret_cast<PyTypeObject*>(cls), Borrowed<MarketSnapshotStore>(std::move(store)));
}

// Bridges the library's `Result` to the binding's `PyResult`: an error goes through
// `conversion::rv_err`, and a value is moved out. Wrapping a library call in this lets `RV_TRY`
// and `RV_CHECK` handle it like any binding call.
template <class T>
PyResult<T> library(Result<T> result) {
    if (!result) return PyFail(conversion::rv_err(result.error()));
    // A void result has nothing to dereference. The test has to be `if constexpr`, so that the
    // `*result` branch is not instantiated for void.
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}

// Refuses any argument to a method that takes none; `format` carries the method's name after the
// colon. The None it returns only marks success, and callers drop it through `RV_CHECK`.
PyResult<Ref> no_arguments(PyObject* args, PyObject* kwargs, const char* format) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, format, keywords));
    return Ref::borrow(Py_None);
}

// ---------------------------------------------------------------- SnapshotSelector

// A rule object, or its name in any letter case (nothing trimmed).
PyResult<SnapshotSelectionRule> rule_arg(PyObject* value) {
    using RuleClass = enums::SnapshotSelectionRuleClass;
    // A null pointer means the argument was omitted. Omission and an explicit None both select
    // Previous.
    if (!value || value == Py_None) return SnapshotSelectionRule::Previous;
    // `is_variant` answers only yes or no, so a failure to create the enumeration type is reported
    // here, before it is asked.
    RV_CHECK(RuleClass::type());
    if (RuleClass::is_variant(value)) return RuleClass::value_of(value);
    // An object that is neither a variant nor a str is a type error; a str that names no variant
    // falls through the loop below and is a value error.
    if (!PyUnicode_Check(value))
        return PyFail(wrong_type(value, "SnapshotSelector", "rule", "SnapshotSelectionRule or str"));
    // Both sides of the comparison are lowered: "CLOSEST" becomes "closest" and matches the
    // lowered variant name, while " closest" keeps its space and matches nothing.
    const std::string lowered = ascii_lower(RV_TRY(utf8(value)));
    for (const auto& variant : record::EnumTraits<SnapshotSelectionRule>::variants)
        if (lowered == ascii_lower(variant.name)) return variant.value;
    // The loop takes its names from the enum traits, but this text is written by hand, so a new
    // variant has to be added here as well.
    return PyFail(errors::invalid_value("Expected Exact, Closest, or Previous"));
}

// Python expects a plain object pointer from a constructor, so the body runs inside `entry`, which
// takes the `PyResult`. The object is made with the `type` passed in rather than with the class's
// own `type()`.
PyObject* selector_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"timestamp", "rule", "level", nullptr};
        const auto [timestamp_arg, rule, level] = RV_TRY(bind<3>(args, kwargs, "O|OO:SnapshotSelector", keywords));
        SnapshotSelector selector;
        selector.timestamp = RV_TRY(extract_datetime(timestamp_arg));
        selector.rule = RV_TRY(rule_arg(rule));
        // Omission and None leave the level that `SnapshotSelector` starts with. The class
        // documentation promises Mid, so that default and the text must stay in step.
        if (level && level != Py_None) selector.level = RV_TRY(conversion::extract_level(level));
        return SelectorObject::make(type, selector);
    });
}

PyResult<Ref> selector_timestamp(PyObject* self) { return DateTimeClass::make(SelectorObject::of(self).timestamp); }
PyResult<Ref> selector_rule(PyObject* self) {
    return enums::SnapshotSelectionRuleClass::from_value(SelectorObject::of(self).rule);
}
PyResult<Ref> selector_level(PyObject* self) { return enums::LevelClass::from_value(SelectorObject::of(self).level); }

PyResult<Ref> selector_to_dict(PyObject* self, PyObject* args, PyObject* kwargs) {
    RV_CHECK(no_arguments(args, kwargs, ":to_dict"));
    return representation::to_dict(SelectorObject::of(self));
}

// The empty last entry ends the table. Python reads entries until it meets a null name, so without
// it the scan would run past the array.
PyMethodDef selector_methods[] = {
    method<&selector_to_dict>("to_dict", "to_dict($self)\n--\n\n"
                                         "Returns timestamp, selection rule, and quote level as a dictionary."),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

// Only getters are listed: a selector is fixed once built, which is what lets the store functions
// read it without a flag.
PyGetSetDef selector_properties[] = {
    getter<&selector_timestamp>("timestamp", "Requested observation instant as a library DateTime."),
    getter<&selector_rule>("rule", "Timestamp matching policy."),
    getter<&selector_level>("level", "Quote level of the rebuilt context."),
    {},
};

// ---------------------------------------------------------------- MarketSnapshot

PyResult<Ref> snapshot_from_context(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"timestamp", "context", nullptr};
    const auto [timestamp_arg, context] = RV_TRY(bind<2>(args, kwargs, "OO:from_context", keywords));
    // The timestamp is converted before the context is checked, so when both arguments are bad the
    // timestamp's error is the one reported.
    const DateTime timestamp = RV_TRY(extract_datetime(timestamp_arg));
    if (!PricingContextClass::is_instance(context))
        return PyFail(wrong_type(context, "from_context", "context", "PricingContext"));
    // A named local, so the read hold on the context lasts until the function returns and covers
    // the whole capture below. As a discarded temporary it would end before the capture began.
    auto hold = RV_TRY(PricingContextClass::read(context));
    // The context's own inputs: a scenario active on it shocks only its views.
    return make_snapshot(RV_TRY(library(MarketSnapshot::from_context(timestamp, PricingContextClass::library(context)))));
}

PyResult<Ref> snapshot_from_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", nullptr};
    const auto [value] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    // A value that does not parse returns its error from here, before any Python object is
    // created.
    return make_snapshot(RV_TRY(conversion::from_py<MarketSnapshot>(value, "market snapshot")));
}

PyResult<Ref> snapshot_to_dict(PyObject* self, PyObject* args, PyObject* kwargs) {
    RV_CHECK(no_arguments(args, kwargs, ":to_dict"));
    // In field order, unlike the sorted dicts of the other records.
    return to_python(SnapshotObject::of(self));
}

PyResult<Ref> snapshot_timestamp(PyObject* self) { return DateTimeClass::make(SnapshotObject::of(self).timestamp); }
// The date is taken from the quotes, not derived from the timestamp. Nothing in this binding
// compares the two, so do not assume they name the same day.
PyResult<Ref> snapshot_reference_date(PyObject* self) {
    return DateClass::make(SnapshotObject::of(self).quotes.reference_date());
}
// Every read of the attribute builds another QuoteStore with its own copy of the quotes, so
// `s.quotes is s.quotes` is False. A loop should read it once and keep the result.
PyResult<Ref> snapshot_quotes(PyObject* self) { return QuoteStoreClass::make(SnapshotObject::of(self).quotes); }

// Python passes a null self to a static method, which is why the two `METH_STATIC` functions leave
// their first parameter unnamed.
PyMethodDef snapshot_methods[] = {
    method<&snapshot_from_context>("from_context",
                                   "from_context(timestamp, context)\n--\n\n"
                                   "Capture a context's base inputs, excluding fixings and temporary scenarios.",
                                   METH_STATIC),
    method<&snapshot_from_dict>("from_dict", "from_dict(value)\n--\n\nRestore the native serialized snapshot schema.",
                                METH_STATIC),
    method<&snapshot_to_dict>("to_dict", "to_dict($self)\n--\n\nThe snapshot record as a dict, in field order."),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

PyGetSetDef snapshot_properties[] = {
    getter<&snapshot_timestamp>("timestamp", "Matched observation instant as a library DateTime."),
    getter<&snapshot_reference_date>("reference_date", "Business reference date used when pricing this market."),
    getter<&snapshot_quotes>("quotes", "The snapshot's quotes as a new QuoteStore."),
    {},
};

// ---------------------------------------------------------------- MarketSnapshotStore

PyObject* store_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        RV_CHECK(no_arguments(args, kwargs, ":MarketSnapshotStore"));
        return StoreObject::make(type, Borrowed<MarketSnapshotStore>(MarketSnapshotStore()));
    });
}

// Returns a pointer into the Python selector, not a copy. It stays valid because the call's
// arguments keep that object alive. `function` is only there to name the calling method in the
// error.
PyResult<const SnapshotSelector*> selector_arg(PyObject* value, std::string_view function) {
    if (!is_selector(value)) return PyFail(wrong_type(value, function, "selector", "SnapshotSelector"));
    return &SelectorObject::of(value);
}

PyResult<Ref> store_insert(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"snapshot", nullptr};
    const auto [snapshot] = RV_TRY(bind<1>(args, kwargs, "O:insert", keywords));
    if (!is_snapshot(snapshot)) return PyFail(wrong_type(snapshot, "insert", "snapshot", "MarketSnapshot"));
    auto& store = StoreObject::of(self);
    // Taken after the argument is checked. Getting the flag can itself fail, and the store is then
    // left as it was.
    auto guard = RV_TRY(store.flag.write());
    RV_CHECK(library(store.value.insert(SnapshotObject::of(snapshot))));
    return Ref::borrow(Py_None);
}

// The result carries the timestamp of the snapshot that matched, which need not be the one
// requested; a caller that cares about the gap has to compare them.
PyResult<Ref> store_select(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"selector", nullptr};
    const auto [selector_value] = RV_TRY(bind<1>(args, kwargs, "O:select", keywords));
    const SnapshotSelector& selector = *RV_TRY(selector_arg(selector_value, "select"));
    auto& store = StoreObject::of(self);
    auto guard = RV_TRY(store.flag.read());
    const MarketSnapshot& chosen = RV_TRY(library(store.value.select(selector)));
    // `make_snapshot` takes its argument by value, so the snapshot is copied out of the store
    // while the read guard is still held.
    return make_snapshot(chosen);
}

PyResult<Ref> store_timestamps(PyObject* self) {
    auto& store = StoreObject::of(self);
    auto guard = RV_TRY(store.flag.read());
    // The guard stays in force until the list is complete. No sorting happens here: the ascending
    // order promised to Python is the order the library returns.
    return list_of(store.value.timestamps(), [](const DateTime& t) { return DateTimeClass::make(t); });
}

// With snapshots at 09:00 and 11:00, a Closest request for 10:00 is a tie and takes 09:00, while
// one for 10:30 takes 11:00, which lies after the requested instant.
PyResult<Ref> store_pricing_context(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"selector", "fixings", "fixed_income_policy", "anchor_fixings", nullptr};
    const auto [selector_value, fixings, policy, anchor] =
        RV_TRY(bind<4>(args, kwargs, "O|OOO:pricing_context", keywords));
    const SnapshotSelector& selector = *RV_TRY(selector_arg(selector_value, "pricing_context"));
    // Starts as an empty store, so the library receives a real fixing store, never a null pointer,
    // when `fixings` is omitted or None.
    auto fixing_store = std::make_shared<const FixingStore>();
    if (fixings && fixings != Py_None) {
        if (!FixingStoreClass::is_instance(fixings))
            return PyFail(wrong_type(fixings, "pricing_context", "fixings", "FixingStore"));
        // The fixings as they are now; later additions to the store stay out.
        fixing_store = std::make_shared<const FixingStore>(RV_TRY(FixingStoreClass::copy_of(fixings)));
    }
    // Stays empty when no policy is given, and that absence is passed on as such to
    // `PricingContextClass::make`.
    std::optional<FixedIncomePolicyTerms> fixed_income;
    if (policy && policy != Py_None) {
        if (!FixedIncomeDiscountPolicyClass::is_instance(policy))
            return PyFail(wrong_type(policy, "pricing_context", "fixed_income_policy", "FixedIncomeDiscountPolicy"));
        fixed_income = FixedIncomeDiscountPolicyClass::value_of(policy);
    }
    // Only omission gives True. Unlike `fixings` and `fixed_income_policy`, an explicit None is
    // not taken as omitted but goes to `bool_arg` like any other value.
    const bool anchor_fixings = anchor ? RV_TRY(bool_arg(anchor, "pricing_context", "anchor_fixings")) : true;

    auto& store = StoreObject::of(self);
    // Every argument has been converted by now, so the flag is held only while the context is
    // built.
    auto guard = RV_TRY(store.flag.read());
    PricingContext context = RV_TRY(library(store.value.pricing_context(selector, std::move(fixing_store))));
    // The library call takes only the selector and the fixings, so this setting is applied to the
    // finished context, before it is moved into its Python object.
    context.anchor_fixings = anchor_fixings;
    return PricingContextClass::make(std::move(context), std::move(fixed_income));
}

// The archive in its JSON form, refusing numbers JSON cannot hold.
PyResult<Json> archive_json(PyObject* self) {
    auto& store = StoreObject::of(self);
    // The JSON is returned by value, so the guard can end with this function and the caller turns
    // the result into Python objects without holding the flag.
    auto guard = RV_TRY(store.flag.read());
    return library(to_json_finite(store.value));
}

PyResult<Ref> store_to_dict(PyObject* self, PyObject* args, PyObject* kwargs) {
    RV_CHECK(no_arguments(args, kwargs, ":to_dict"));
    // Puts the archive under "snapshots", the key `store_from_dict` looks up first, so the output
    // of `to_dict` can be fed back to it.
    Json wrapped = Json::object();
    wrapped["snapshots"] = RV_TRY(archive_json(self));
    return representation::json_to_dict(wrapped);
}

PyResult<Ref> store_to_json(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"path", nullptr};
    const auto [path] = RV_TRY(bind<1>(args, kwargs, "O:to_json", keywords));
    // Only a str is accepted; a `pathlib.Path` raises a type error and must be converted by the
    // caller.
    if (!PyUnicode_Check(path)) return PyFail(wrong_type(path, "to_json", "path", "str"));
    const std::string target(RV_TRY(utf8(path)));
    auto& store = StoreObject::of(self);
    auto guard = RV_TRY(store.flag.read());
    // Everything that can fail before the file is touched fails here.
    const std::string text = RV_TRY(library(store.value.to_json_text()));
    RV_CHECK(library(write_file_atomically(target, text)));
    return Ref::borrow(Py_None);
}

// A dict holding the list under "snapshots", or the list itself.
PyResult<Ref> store_from_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", nullptr};
    const auto [value] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    // `{"snapshots": [...]}` yields the inner list. A bare list raises TypeError when subscripted
    // with a str, and a dict without the key raises KeyError, which is a LookupError; in both
    // cases the whole value is used instead.
    Ref chosen = Ref::steal(PyObject_GetItem(value, Ref::steal(PyUnicode_FromString("snapshots")).get()));
    if (!chosen) {
        // Only what a subscript that does not apply raises; an interrupt passes.
        if (!PyErr_ExceptionMatches(PyExc_LookupError) && !PyErr_ExceptionMatches(PyExc_TypeError))
            return PyFail(Error::fetch());
        // The failed lookup left an exception pending. It must be cleared before more Python calls
        // are made, or it would surface later beside a successful result.
        PyErr_Clear();
        // `value` belongs to the caller, hence `borrow`; the result of the lookup above was a new
        // reference, hence `steal`.
        chosen = Ref::borrow(value);
    }
    return make_store(RV_TRY(conversion::from_py<MarketSnapshotStore>(chosen.get(), "market snapshot archive")));
}

PyMethodDef store_methods[] = {
    method<&store_insert>("insert", "insert($self, snapshot)\n--\n\n"
                                    "Insert a snapshot. Duplicate observation instants are errors."),
    method<&store_select>("select", "select($self, selector)\n--\n\n"
                                    "Resolve one coherent market; inspect timestamp for the actual match."),
    method<&store_pricing_context>(
        "pricing_context", "pricing_context($self, selector, fixings=None, fixed_income_policy=None, "
                           "anchor_fixings=True)\n--\n\n"
                           "Create an independent context at the selected market's business date.\n\n"
                           "Fixings are supplied separately; no publication-vintage filtering occurs.\n"
                           "Closest may select future data; ties prefer the earlier snapshot."),
    method<&store_to_dict>("to_dict", "to_dict($self)\n--\n\nReturn a dictionary containing the snapshot list."),
    method<&store_to_json>("to_json", "to_json($self, path)\n--\n\n"
                                      "Save all market observations and configurations, excluding runtime AD data.\n\n"
                                      "The file is replaced whole: a failed save leaves the previous file as it was."),
    method<&store_from_dict>("from_dict", "from_dict(value)\n--\n\n"
                                          "Load a snapshots dictionary or legacy list, rejecting duplicate timestamps.",
                             METH_STATIC),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

PyGetSetDef store_properties[] = {
    getter<&store_timestamps>("timestamps",
                              "Available observation instants in ascending order, as library DateTime values."),
    {},
};

// Fills in the type description shared by the three classes. `Object` sets both the instance size
// and the deallocator, which must belong to the same C++ type, so they cannot drift apart.
template <class Object>
PyResult<Ref> build(const char* name, const char* doc, newfunc new_function, PyMethodDef* methods,
                          PyGetSetDef* properties) {
    ClassSpec spec;
    spec.name = name;
    spec.doc = doc;
    spec.basicsize = sizeof(Object);
    spec.new_function = new_function;
    spec.methods = methods;
    spec.getset = properties;
    spec.slots = representation::mapping_slots(&Object::dealloc);
    return build_type(spec);
}

}  // namespace

// The static `ProcessOnce` makes the first call build the type and later calls return that same
// object, so identity and instance checks agree across the binding. Creation can fail, hence the
// `PyResult`.
PyResult<PyObject*> SnapshotSelectorClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        return build<SelectorObject>(
            "ravelind.SnapshotSelector",
            "SnapshotSelector(timestamp, rule=None, level=None)\n--\n\n"
            "Select a market instant and quote level. Defaults to Previous and Mid.\n\n"
            "Parameters\n----------\n"
            "timestamp : DateTime, RFC 3339 str or datetime\n    The requested observation instant.\n"
            "rule : SnapshotSelectionRule or str, optional\n"
            "    Exact, Closest or Previous (any letter case); default None: Previous.\n"
            "level : Level or str, optional\n    Quote level of the rebuilt context; default None: Mid.",
            &selector_new, selector_methods, selector_properties);
    });
}

// There is no constructor function: Python gets snapshots from `from_context`, `from_dict` or a
// store's `select`, so each one comes from a library value.
PyResult<PyObject*> MarketSnapshotClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        return build<SnapshotObject>(
            "ravelind.MarketSnapshot",
            "Serializable base market observations and construction inputs at one instant.\n\n"
            "Curves are rebuilt from configurations; runtime curves are not kept.",
            nullptr, snapshot_methods, snapshot_properties);
    });
}

// The only one of the three built over a `Borrowed` value, because it is the only one whose
// contents change after construction.
PyResult<PyObject*> MarketSnapshotStoreClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        return build<StoreObject>(
            "ravelind.MarketSnapshotStore",
            "MarketSnapshotStore()\n--\n\nArchive coherent markets by observation instant, with JSON persistence.",
            &store_new, store_methods, store_properties);
    });
}

}  // namespace ravelind::py
