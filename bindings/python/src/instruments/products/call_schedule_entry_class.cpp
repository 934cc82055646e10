/*
 * Wraps a native call schedule entry as a Python class. The constructor, `window` and `from_dict`
 * each fill an entry in their own way and then pass through `validated`, which runs the entry's
 * own check before any Python object is made. The getters, `contains` and `to_dict` read the
 * stored entry and do not change it. Errors travel as results, so a failed conversion ends the
 * call early.
 */
#include "instruments/products/call_schedule_entry_class.hpp"

#include "common/conversion.hpp"
#include "common/representation.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"
#include "time/date_class.hpp"

namespace ravelind::py {

namespace {

using Object = Native<CallScheduleEntry>;

const CallScheduleEntry& self_entry(PyObject* self) { return Object::of(self); }

// An argument left out arrives as null; an explicit None counts as left out too.
bool given(PyObject* value) { return value && value != Py_None; }

// The strike argument, with the product frame's note on a failed conversion.
PyResult<double> strike_argument(PyObject* value, const char* function) {
    auto strike = float_arg(value, function, "strike");
    if (strike) return *strike;
    Error error = std::move(strike).error();
    auto note = text("while processing 'strike'");
    // The note is only an extra: if it cannot be made or attached, that second error is cleared
    // and the conversion error is still the one reported.
    if (!note || !checked(PyObject_CallMethod(error.object(), "add_note", "O", note->get()))) PyErr_Clear();
    return PyFail(std::move(error));
}

// Every entry object holds a valid entry.
PyResult<Ref> validated(PyTypeObject* type, CallScheduleEntry entry) {
    if (auto valid = entry.validate(); !valid) return PyFail(conversion::rv_err(valid.error()));
    return Object::make(type, std::move(entry));
}

// For the static methods, which receive no class: the result is a plain `CallScheduleEntry`, even
// when called through a subclass.
PyResult<Ref> validated(CallScheduleEntry entry) {
    PyObject* cls = RV_TRY(CallScheduleEntryClass::type());
    return validated(reinterpret_cast<PyTypeObject*>(cls), std::move(entry));
}

PyObject* entry_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"date", "strike", "start_date", "end_date", nullptr};
        const auto [date, strike, start_date, end_date] = RV_TRY(bind<4>(args, kwargs, "|OOOO:__new__", keywords));
        CallScheduleEntry out;
        // Only a strike left out becomes 100.0. An explicit None is not null, so it goes through
        // the conversion like any other value. The strike is converted before the dates are looked
        // at, so its error is reported first.
        out.strike = strike ? RV_TRY(strike_argument(strike, "__new__")) : 100.0;
        // `date` and `start_date` name the same field.
        if (given(date) && given(start_date))
            return PyFail(Error::make(PyExc_ValueError, "specify date or start_date, not both"));
        // Both are optional to the argument parser because either may be used, so the need for one
        // of them is enforced here.
        if (!given(date) && !given(start_date))
            return PyFail(Error::make(PyExc_ValueError, "date or start_date is required"));
        out.start_date = RV_TRY(conversion::extract_date(given(date) ? date : start_date));
        // Without an end date the field keeps its initial value; readers below ask for
        // `effective_end()` instead of the raw field.
        if (given(end_date)) out.end_date = RV_TRY(conversion::extract_date(end_date));
        return validated(type, std::move(out));
    });
}

PyResult<Ref> window_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"start_date", "end_date", "strike", nullptr};
    // Unlike in the constructor, all three arguments are required and the strike has no default.
    const auto [start_date, end_date, strike] = RV_TRY(bind<3>(args, kwargs, "OOO:window", keywords));
    CallScheduleEntry out;
    out.strike = RV_TRY(strike_argument(strike, "window"));
    out.start_date = RV_TRY(conversion::extract_date(start_date));
    out.end_date = RV_TRY(conversion::extract_date(end_date));
    return validated(std::move(out));
}

PyResult<Ref> from_dict_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    // The conversion only builds the entry from the object; its rules are checked afterwards, as
    // for the other ways in.
    return validated(RV_TRY(conversion::from_py<CallScheduleEntry>(obj, "call schedule entry")));
}

PyResult<Ref> contains_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"date", nullptr};
    const auto [date] = RV_TRY(bind<1>(args, kwargs, "O:contains", keywords));
    const Date day = RV_TRY(conversion::extract_date(date));
    const auto& e = self_entry(self);
    // Both ends count, written with `<` alone. For a window from 1 June to 30 June, 30 June is
    // inside because the end is not before it, while 1 July is outside.
    return boolean(!(day < e.start_date) && !(e.effective_end() < day));
}

PyResult<Ref> to_dict_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", keywords));
    return to_python(self_entry(self));
}

PyResult<Ref> start_date_getter(PyObject* self) { return DateClass::make(self_entry(self).start_date); }
// Gives the effective end, the same bound `contains` tests against.
PyResult<Ref> end_date_getter(PyObject* self) { return DateClass::make(self_entry(self).effective_end()); }
PyResult<Ref> strike_getter(PyObject* self) { return checked(PyFloat_FromDouble(self_entry(self).strike)); }

PyMethodDef methods[] = {
    method<&window_method>("window", "window(start_date, end_date, strike)\n--\n\nCreates an inclusive issuer-call window.",
                           METH_STATIC),
    method<&from_dict_method>("from_dict", "from_dict(obj)\n--\n\nBuilds a validated native call entry from a dict.",
                              METH_STATIC),
    method<&contains_method>("contains",
                             "contains($self, date)\n--\n\nWhether a date is inside the inclusive exercise window."),
    method<&to_dict_method>("to_dict", "to_dict($self)\n--\n\nReturns the native JSON-compatible schema."),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

// `date` and `start_date` share one getter, so they agree however the entry was made. No entry has
// a setter, which keeps the checked values fixed.
PyGetSetDef properties[] = {
    getter<&start_date_getter>("date", "Issuer call date."),
    getter<&start_date_getter>("start_date", "Inclusive first exercise date."),
    getter<&end_date_getter>("end_date", "Inclusive final exercise date."),
    getter<&strike_getter>("strike", "Call strike per bond units, excluding same-day coupon and amortization."),
    {},
};

}  // namespace

PyResult<PyObject*> CallScheduleEntryClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.CallScheduleEntry";
        spec.doc = "CallScheduleEntry(date=None, strike=100.0, start_date=None, end_date=None)\n--\n\n"
                   "One dated issuer call in a callable bond's schedule.";
        spec.basicsize = sizeof(Object);
        spec.new_function = &entry_new;
        spec.methods = methods;
        spec.getset = properties;
        spec.slots = representation::mapping_slots(&Object::dealloc);
        return build_type(spec);
    });
}

// Wraps the entry without running its check, so the caller must pass one that is already valid.
PyResult<Ref> CallScheduleEntryClass::make(const CallScheduleEntry& entry) {
    PyObject* cls = RV_TRY(type());
    return Object::make(reinterpret_cast<PyTypeObject*>(cls), entry);
}

bool CallScheduleEntryClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// Gives a reference, not a copy: the object must be an entry and must outlive its use.
const CallScheduleEntry& CallScheduleEntryClass::value_of(PyObject* object) { return Object::of(object); }

}  // namespace ravelind::py
