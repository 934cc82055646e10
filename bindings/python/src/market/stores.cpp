/*
 * Gives Python three market data stores: quotes, index fixings and FX rates. Each `from_dict`
 * parses its input into plain records, builds a library store from them and copies that into a new
 * Python object. Quotes cannot change once built and are read directly. Fixings and FX rates grow
 * through `add`, so each access to their contents first takes a read or write flag. Other bindings
 * use the class functions at the end: they check `is_instance` first, then read the value by
 * reference for quotes, or take a copy for the two stores that can change.
 */
#include "market/stores.hpp"

#include <algorithm>

#include "common/conversion.hpp"
#include "lib/args.hpp"
#include "lib/borrow.hpp"
#include "lib/value_class.hpp"
#include "time/date_class.hpp"
#include "utils/text.hpp"

namespace ravelind::py {

namespace {

using QuoteObject = Native<QuoteStore>;
using FixingObject = Native<Borrowed<FixingStore>>;
using FxObject = Native<Borrowed<FxStore>>;

// An absent level becomes None rather than zero or NaN, so Python can tell "not quoted" from a
// number.
PyResult<Ref> optional_float(const std::optional<double>& value) {
    if (!value) return Ref::borrow(Py_None);
    return checked(PyFloat_FromDouble(*value));
}

PyResult<Ref> new_list() { return checked(PyList_New(0)); }

// Takes the item as a `PyResult`, so callers can nest a conversion in the call and a failed one is
// passed on without touching the list. `PyList_Append` takes its own reference, and `item`
// releases its own on return.
PyResult<void> append(const Ref& list, PyResult<Ref> item) {
    if (!item) return PyFail(std::move(item).error());
    return checked_status(PyList_Append(list.get(), item->get()));
}

// The one argument of a from_dict.
PyResult<Ref> obj_arg(PyObject* args, PyObject* kwargs) {
    // Shared by the three `from_dict` functions, so they accept the same `obj` keyword and report
    // argument errors under the same name.
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    return Ref::borrow(obj);
}

// ---------------------------------------------------------------- QuoteStore

PyResult<Ref> quote_from_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    auto obj = RV_TRY(obj_arg(args, kwargs));
    // Reading parses the identifiers: one the grammar refuses is named by its path.
    const auto records = RV_TRY(conversion::from_py<QuoteStoreRecords>(obj.get(), "quotes"));
    return QuoteStoreClass::make(QuoteStore::try_from(records));
}

PyResult<Ref> quote_reference_date(PyObject* self) { return DateClass::make(QuoteObject::of(self).reference_date()); }

// The stored identifiers in ascending byte order.
std::vector<const std::string*> sorted_identifiers(const QuoteStore& store) {
    // Holds pointers to the store's own keys, so no string is copied. They are valid only while
    // the store lives unchanged, which holds here because no method modifies a QuoteStore.
    std::vector<const std::string*> out;
    out.reserve(store.size());
    for (const auto& [identifier, quote] : store.quotes()) out.push_back(&identifier);
    // Compares the strings behind the pointers; comparing the pointers would order by address.
    // Byte order is not numeric order: "X10" sorts before "X2" because '1' precedes '2'.
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return *a < *b; });
    return out;
}

PyResult<Ref> quote_identifiers(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":identifiers", keywords));
    return list_of(sorted_identifiers(QuoteObject::of(self)), [](const std::string* id) { return text(*id); });
}

// Turns the library's null for an unknown identifier into a not-found error, so callers may
// dereference the result. The pointer leads into the store held by `self` and must not outlive it.
PyResult<const Quote*> find_quote(PyObject* self, std::string_view identifier) {
    const Quote* quote = QuoteObject::of(self).quote(identifier);
    if (!quote) return PyFail(errors::not_found(fmt::format("quote '{}' was not found", identifier)));
    return quote;
}

PyResult<Ref> quote_value(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"identifier", "level", nullptr};
    const auto [identifier_arg, level_arg] = RV_TRY(bind<2>(args, kwargs, "O|O:value", keywords));
    const std::string_view identifier = RV_TRY(text_arg(identifier_arg, "value", "identifier"));
    // Omission gives "mid". An explicit None is not treated as omitted: it goes to `text_arg` like
    // any other value.
    const std::string_view level = level_arg ? RV_TRY(text_arg(level_arg, "value", "level")) : "mid";
    // A missing quote is reported before a bad level.
    const Quote* quote = RV_TRY(find_quote(self, identifier));
    // Only the comparison uses the folded text; error messages repeat the level as the caller
    // spelled it.
    const std::string folded = ascii_lower(level);
    // Points at the chosen optional rather than copying it, which keeps two failures apart: an
    // unknown level name ends in the last branch below, while a known level without a number is
    // caught after it.
    const std::optional<double>* value = nullptr;
    if (folded == "mid") value = &quote->levels.mid;
    else if (folded == "bid") value = &quote->levels.bid;
    else if (folded == "ask") value = &quote->levels.ask;
    else
        return PyFail(errors::invalid_value(
            fmt::format("invalid quote level '{}' (expected 'mid', 'bid', or 'ask')", level)));
    // The single `*` reaches the optional and tests whether it holds a number. For a quote with
    // only a mid, asking for "BID" selects the bid slot, finds it empty and reports that the quote
    // has no BID level.
    if (!*value) return PyFail(errors::not_found(fmt::format("quote '{}' has no {} level", identifier, level)));
    return checked(PyFloat_FromDouble(**value));
}

// Unlike `value`, a missing level is not an error here: a quote with only a mid of 1.5 gives
// `(1.5, None, None)`. An unknown identifier still fails.
PyResult<Ref> quote_levels(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"identifier", nullptr};
    const auto [identifier_arg] = RV_TRY(bind<1>(args, kwargs, "O:levels", keywords));
    const Quote* quote = RV_TRY(find_quote(self, RV_TRY(text_arg(identifier_arg, "levels", "identifier"))));
    auto mid = RV_TRY(optional_float(quote->levels.mid));
    auto bid = RV_TRY(optional_float(quote->levels.bid));
    auto ask = RV_TRY(optional_float(quote->levels.ask));
    // `PyTuple_Pack` takes its own reference to each item, so the three local references can be
    // released as usual.
    return checked(PyTuple_Pack(3, mid.get(), bid.get(), ask.get()));
}

PyResult<Ref> quote_to_dataframe(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dataframe", keywords));
    const QuoteStore& store = QuoteObject::of(self);
    auto identifiers = RV_TRY(new_list());
    auto mids = RV_TRY(new_list());
    auto bids = RV_TRY(new_list());
    auto asks = RV_TRY(new_list());
    // One pass fills all four lists, and a missing level appends None instead of being skipped.
    // The lists therefore keep equal lengths, and position i refers to the same quote in each.
    for (const std::string* identifier : sorted_identifiers(store)) {
        // The identifiers were collected from this same store, so `at` finds each one.
        const QuoteLevels& levels = store.quotes().at(*identifier).levels;
        RV_CHECK(append(identifiers, text(*identifier)));
        RV_CHECK(append(mids, optional_float(levels.mid)));
        RV_CHECK(append(bids, optional_float(levels.bid)));
        RV_CHECK(append(asks, optional_float(levels.ask)));
    }
    return conversion::dataframe({{"identifier", identifiers}, {"mid", mids}, {"bid", bids}, {"ask", asks}});
}

// Backs `len()`. Python also uses it for truth tests, so a store without quotes is false in an
// `if`; code that means "was a store given" should compare with None.
Py_ssize_t quote_length(PyObject* self) { return static_cast<Py_ssize_t>(QuoteObject::of(self).size()); }

// The text gives the reference date and the number of quotes, not the quotes themselves, so it
// stays short for a large store.
PyObject* quote_repr(PyObject* self) {
    return entry([&] {
        const QuoteStore& store = QuoteObject::of(self);
        return text(fmt::format("QuoteStore(reference_date='{}', quotes={})", store.reference_date().to_string(),
                                store.size()));
    });
}

// Nothing in this table modifies the store, and `value_of` and `sorted_identifiers` rely on that.
// A mutating method would call for the flag that the other two stores carry.
PyMethodDef quote_methods[] = {
    method<&quote_from_dict>("from_dict", "from_dict(obj)\n--\n\nBuilds a quote store from a dict.", METH_STATIC),
    method<&quote_identifiers>("identifiers", "identifiers($self)\n--\n\nSorted quote identifiers."),
    method<&quote_value>("value",
                         "value($self, identifier, level=\"mid\")\n--\n\n"
                         "Returns one quote level by identifier (`\"mid\"`, `\"bid\"`, or `\"ask\"`)."),
    method<&quote_levels>("levels",
                          "levels($self, identifier)\n--\n\nReturns `(mid, bid, ask)` for one quote identifier."),
    method<&quote_to_dataframe>("to_dataframe",
                                "to_dataframe($self)\n--\n\n"
                                "All quotes as a DataFrame with columns `identifier`, `mid`, `bid`,\n"
                                "`ask`, sorted by identifier."),
    {},
};

PyGetSetDef quote_properties[] = {
    getter<&quote_reference_date>("reference_date", "Reference date."),
    {},
};

// ---------------------------------------------------------------- FixingStore

PyObject* fixing_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {nullptr};
        RV_CHECK(bind<0>(args, kwargs, ":FixingStore", keywords));
        // Starts empty, inside a `Borrowed` whose flag the methods below take before they touch
        // the store.
        return FixingObject::make(type, Borrowed<FixingStore>(FixingStore()));
    });
}

PyResult<Ref> fixing_from_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    auto obj = RV_TRY(obj_arg(args, kwargs));
    // Read first, then built: a fixing that is not finite is refused as `add` refuses it.
    auto record = RV_TRY(conversion::from_py<FixingStoreRecord>(obj.get(), "fixings"));
    // The parsed values are moved out of the record, which is not used again.
    auto store = FixingStore::from_values(std::move(record.values.values));
    if (!store) return PyFail(conversion::rv_err(store.error()));
    return FixingStoreClass::make(*store);
}

PyResult<Ref> fixing_add(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"index", "date", "value", nullptr};
    const auto [index_arg, date_arg, value_arg] = RV_TRY(bind<3>(args, kwargs, "OOO:add", keywords));
    // All three arguments are converted before the flag is taken, so a bad one leaves the store
    // untouched. The value goes first, so its error is the one reported when the index or date is
    // bad as well.
    const double value = RV_TRY(float_arg(value_arg, "add", "value"));
    const MarketIndex index = RV_TRY(conversion::extract_market_index(index_arg));
    const Date date = RV_TRY(conversion::extract_date(date_arg));
    auto& object = FixingObject::of(self);
    // The guard is a named local and lasts until the function returns, so it covers the insertion
    // and the reading of its outcome.
    auto guard = RV_TRY(object.flag.write());
    if (auto added = object.value.add_fixing(index, date, value); !added)
        return PyFail(conversion::rv_err(added.error()));
    return Ref::borrow(Py_None);
}

PyResult<Ref> fixing_fixing(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"index", "date", nullptr};
    const auto [index_arg, date_arg] = RV_TRY(bind<2>(args, kwargs, "OO:fixing", keywords));
    const MarketIndex index = RV_TRY(conversion::extract_market_index(index_arg));
    const Date date = RV_TRY(conversion::extract_date(date_arg));
    auto& object = FixingObject::of(self);
    auto guard = RV_TRY(object.flag.read());
    auto value = object.value.fixing(index, date);
    // A fixing the library cannot supply raises its error; None is never returned in its place.
    if (!value) return PyFail(conversion::rv_err(value.error()));
    return checked(PyFloat_FromDouble(*value));
}

PyResult<Ref> fixing_to_dataframe(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"index", nullptr};
    const auto [index_arg] = RV_TRY(bind<1>(args, kwargs, "O:to_dataframe", keywords));
    const MarketIndex index = RV_TRY(conversion::extract_market_index(index_arg));
    auto dates = RV_TRY(new_list());
    auto values = RV_TRY(new_list());
    {
        // The block ends the read guard before the DataFrame is built. By then the dates and
        // values are Python objects of their own, and the store is no longer needed.
        auto& object = FixingObject::of(self);
        auto guard = RV_TRY(object.flag.read());
        // The series is reached by reference inside the store, not copied, so the guard has to
        // cover the whole loop.
        auto series = object.value.fixings(index);
        if (!series) return PyFail(conversion::rv_err(series.error()));
        for (const auto& [date, value] : series->get()) {
            // Dates go into the column as text, so a caller that wants date arithmetic has to
            // convert them.
            RV_CHECK(append(dates, text(date.to_string())));
            RV_CHECK(append(values, checked(PyFloat_FromDouble(value))));
        }
    }
    return conversion::dataframe({{"date", dates}, {"value", values}});
}

// Fixed text that reads nothing from the store, so it needs no flag and works even while the store
// is being modified.
PyObject* fixing_repr(PyObject*) {
    return entry([] { return text("FixingStore(...)"); });
}

PyMethodDef fixing_methods[] = {
    method<&fixing_from_dict>("from_dict", "from_dict(obj)\n--\n\nBuilds a fixing store from a dict.", METH_STATIC),
    method<&fixing_add>("add", "add($self, index, date, value)\n--\n\nAdds or replaces a fixing."),
    method<&fixing_fixing>("fixing", "fixing($self, index, date)\n--\n\nReturns one historical fixing."),
    method<&fixing_to_dataframe>(
        "to_dataframe",
        "to_dataframe($self, index)\n--\n\nAll fixings for an index as a DataFrame with `date` and `value` columns."),
    {},
};

// ---------------------------------------------------------------- FxStore

PyObject* fx_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {nullptr};
        RV_CHECK(bind<0>(args, kwargs, ":FxStore", keywords));
        // The new object uses the `type` Python passed in, unlike `FxStoreClass::make`, which uses
        // the class's own type.
        return FxObject::make(type, Borrowed<FxStore>(FxStore()));
    });
}

// A plain constant whatever the tape is doing: a pricer puts the rates on the
// tape when it reads them while recording, so no store (nor any copy of one a
// context took) keeps a node of a tape that is later rewound.
PyResult<void> add_rate(FxStore& store, Currency base, Currency quote, double rate) {
    // Both `from_dict` and `add` put rates in through here, so the library's checks and the
    // constant form of the rate are the same on either path.
    if (auto added = store.add_fx_rate(base, quote, Dual::constant(nested_constant(rate))); !added)
        return PyFail(conversion::rv_err(added.error()));
    return {};
}

PyResult<Ref> fx_from_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    auto obj = RV_TRY(obj_arg(args, kwargs));
    const auto records = RV_TRY(conversion::from_py<std::vector<FxRateRecord>>(obj.get(), "fx rates"));
    // A local store that no Python code can see yet, so it is filled without a flag.
    FxStore store;
    // Records are added in the order given, and the first one refused ends the call. The partly
    // filled store is then discarded; an empty list gives an empty store.
    for (const FxRateRecord& r : records) RV_CHECK(add_rate(store, r.base, r.quote, r.rate));
    return FxStoreClass::make(store);
}

PyResult<Ref> fx_add(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"base", "quote", "rate", nullptr};
    const auto [base_arg, quote_arg, rate_arg] = RV_TRY(bind<3>(args, kwargs, "OOO:add", keywords));
    // As in `fixing_add`, the number is checked first and everything is converted before the write
    // flag is taken.
    const double rate = RV_TRY(float_arg(rate_arg, "add", "rate"));
    const Currency base = RV_TRY(conversion::extract_currency(base_arg));
    const Currency quote = RV_TRY(conversion::extract_currency(quote_arg));
    auto& object = FxObject::of(self);
    auto guard = RV_TRY(object.flag.write());
    RV_CHECK(add_rate(object.value, base, quote, rate));
    return Ref::borrow(Py_None);
}

PyResult<Ref> fx_rate(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"base", "quote", nullptr};
    const auto [base_arg, quote_arg] = RV_TRY(bind<2>(args, kwargs, "OO:rate", keywords));
    const Currency base = RV_TRY(conversion::extract_currency(base_arg));
    const Currency quote = RV_TRY(conversion::extract_currency(quote_arg));
    auto& object = FxObject::of(self);
    auto guard = RV_TRY(object.flag.read());
    // The order of the pair matters. After `add("CLP", "USD", 0.00111)`, asking for CLP to USD
    // gives 0.00111, and asking for USD to CLP gives the inverse, about 900.9.
    auto rate = object.value.get_fx_rate(base, quote);
    if (!rate) return PyFail(conversion::rv_err(rate.error()));
    // The library's rate is a dual number; `value()` takes its plain number, so Python receives an
    // ordinary float without derivatives.
    return checked(PyFloat_FromDouble(rate->value()));
}

// Constant text for the same reason as `fixing_repr`: no flag is needed to print the object.
PyObject* fx_repr(PyObject*) {
    return entry([] { return text("FxStore(...)"); });
}

PyMethodDef fx_methods[] = {
    method<&fx_from_dict>("from_dict", "from_dict(obj)\n--\n\nBuilds an FX store from a list of rate records.",
                          METH_STATIC),
    method<&fx_add>("add", "add($self, base, quote, rate)\n--\n\nAdds a spot rate: 1 `base` = `rate` `quote`."),
    method<&fx_rate>("rate", "rate($self, base, quote)\n--\n\nReturns a direct, inverse, or triangulated FX rate."),
    {},
};

}  // namespace

// Sets no constructor function: a QuoteStore comes from `from_dict`, or from C++ through `make`.
// The type itself is built on the first call and reused afterwards.
PyResult<PyObject*> QuoteStoreClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.QuoteStore";
        spec.doc = "Market quotes with a reference date.\n\n"
                   "Created from `{\"reference_date\": \"YYYY-MM-DD\", \"quotes\": [{\"identifier\": ..., \"mid\": ...}]}`.";
        spec.basicsize = sizeof(QuoteObject);
        spec.methods = quote_methods;
        spec.getset = quote_properties;
        // The deallocator has to belong to the same `QuoteObject` that gave `basicsize`, since it
        // must destroy the C++ value stored inside the instance.
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&quote_repr)},
            {Py_mp_length, reinterpret_cast<void*>(&quote_length)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&QuoteObject::dealloc)},
        };
        return build_type(spec);
    });
}

// Takes a const reference and stores a copy, so the Python object does not depend on the caller's
// store staying alive.
PyResult<Ref> QuoteStoreClass::make(const QuoteStore& store) {
    PyObject* cls = RV_TRY(type());
    return QuoteObject::make(reinterpret_cast<PyTypeObject*>(cls), store);
}

bool QuoteStoreClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// Returns a reference into the Python object, with no type check, copy or flag. Call it only after
// `is_instance` has passed, and keep the object alive while the reference is in use.
const QuoteStore& QuoteStoreClass::value_of(PyObject* object) { return QuoteObject::of(object); }

PyResult<PyObject*> FixingStoreClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.FixingStore";
        spec.doc = "FixingStore()\n--\n\nHistorical index fixings.";
        spec.basicsize = sizeof(FixingObject);
        // Unlike QuoteStore, this class can be constructed empty from Python and then filled
        // through `add`.
        spec.new_function = &fixing_new;
        spec.methods = fixing_methods;
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&fixing_repr)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&FixingObject::dealloc)},
        };
        return build_type(spec);
    });
}

// The copy gets a new `Borrowed`, so its flag is independent of any other store object holding the
// same fixings.
PyResult<Ref> FixingStoreClass::make(const FixingStore& store) {
    PyObject* cls = RV_TRY(type());
    return FixingObject::make(reinterpret_cast<PyTypeObject*>(cls), Borrowed<FixingStore>(store));
}

bool FixingStoreClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// Returns a copy rather than a reference because `add` may change the store afterwards. The object
// must already have passed `is_instance`. The call can fail if the read flag cannot be taken.
PyResult<FixingStore> FixingStoreClass::copy_of(PyObject* object) {
    auto& held = FixingObject::of(object);
    auto guard = RV_TRY(held.flag.read());
    // The returned copy is made before the local guard is destroyed, so the read flag covers the
    // copying.
    return held.value;
}

PyResult<PyObject*> FxStoreClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.FxStore";
        spec.doc = "FxStore()\n--\n\n"
                   "FX spot rates. Records are `{\"base\": \"CLP\", \"quote\": \"USD\", \"rate\": 0.00111}`,\n"
                   "meaning 1 base = rate quote.";
        // The size is that of the wrapper with its flag, not of the bare FxStore, and must match
        // the deallocator in the slots below.
        spec.basicsize = sizeof(FxObject);
        spec.new_function = &fx_new;
        spec.methods = fx_methods;
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&fx_repr)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&FxObject::dealloc)},
        };
        return build_type(spec);
    });
}

// Copies the rates into a new object, so adding to the Python store does not reach the store
// passed in.
PyResult<Ref> FxStoreClass::make(const FxStore& store) {
    PyObject* cls = RV_TRY(type());
    return FxObject::make(reinterpret_cast<PyTypeObject*>(cls), Borrowed<FxStore>(store));
}

bool FxStoreClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// Follows the same rule as the fixing store's `copy_of`: the caller gets the rates as they are
// now, and later calls to `add` do not affect them.
PyResult<FxStore> FxStoreClass::copy_of(PyObject* object) {
    auto& held = FxObject::of(object);
    auto guard = RV_TRY(held.flag.read());
    return held.value;
}

}  // namespace ravelind::py
