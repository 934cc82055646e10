/*
 * Implements the Python Instrument type and the helpers that fill, read and release the base part
 * of an instrument object. Construction first picks and checks the identifier argument, then
 * allocates, then lets init_base store the thread binding and a fresh str. The initialiser repeats
 * the same argument check and swaps in a new copy. The initialiser and the repr check the owning
 * thread before touching the object, while deallocation and identifier_of read it directly.
 */
#include "pricing/instrument_class.hpp"

#include <fmt/format.h>

#include "lib/args.hpp"

namespace ravelind::py {

namespace {

InstrumentObject& object_of(PyObject* self) { return *reinterpret_cast<InstrumentObject*>(self); }

struct Owner {
    static PyResult<void> check(PyObject* self) { return object_of(self).binding.check("Instrument"); }
};

PyObject* instrument_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        // The argument is checked before allocation, so a bad call never creates an object. If
        // init_base then fails, the zero-filled allocation still has a null identifier, which
        // deallocation accepts.
        auto identifier = RV_TRY(InstrumentClass::identifier_argument(args, kwargs, "Instrument"));
        auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
        RV_CHECK(InstrumentClass::init_base(object.get(), RV_TRY(utf8(identifier.get()))));
        return object;
    });
}

// Sets the identifier again; the further arguments are a subclass's business.
int instrument_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    return entry_status([&]() -> PyResult<void> {
        RV_CHECK(Owner::check(self));
        auto identifier = RV_TRY(InstrumentClass::identifier_argument(args, kwargs, "__init__"));
        auto copy = RV_TRY(text(RV_TRY(utf8(identifier.get()))));
        // The new copy exists before the old one is dropped, so a failed call leaves the previous
        // identifier in place. The macro stores the new pointer before releasing the old one.
        Py_XSETREF(object_of(self).identifier, copy.release());
        return {};
    });
}

void instrument_dealloc(PyObject* self) {
    // An instance of a heap type owns a reference to its type. The type is read before the memory
    // is freed, and its reference is dropped last because tp_free is still reached through it.
    PyTypeObject* type = Py_TYPE(self);
    InstrumentClass::clear_base(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyResult<Ref> identifier_getter(PyObject* self) { return Ref::borrow(object_of(self).identifier); }

PyObject* instrument_repr(PyObject* self) {
    return entry([&]() -> PyResult<Ref> {
        RV_CHECK(Owner::check(self));
        return text(fmt::format("Instrument(identifier='{}')", RV_TRY(utf8(object_of(self).identifier))));
    });
}

PyGetSetDef properties[] = {
    bound_getter<Owner, &identifier_getter>("identifier",
                                            "Stable product identifier used in evaluation results and diagnostics."),
    {},
};

}  // namespace

PyResult<PyObject*> InstrumentClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Instrument";
        spec.doc = "Instrument(identifier, *_args, **_kwargs)\n--\n\nOptional base class for user-defined financial products.";
        spec.basicsize = sizeof(InstrumentObject);
        spec.new_function = &instrument_new;
        spec.subclassable = true;
        spec.getset = properties;
        spec.slots = {
            {Py_tp_init, reinterpret_cast<void*>(&instrument_init)},
            {Py_tp_repr, reinterpret_cast<void*>(&instrument_repr)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&instrument_dealloc)},
        };
        return build_type(spec);
    });
}

bool InstrumentClass::is_instance(PyObject* object) {
    // A failure to build the type counts as "not an instance" and is not reported to the caller.
    auto cls = type();
    return cls && PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(*cls));
}

PyResult<Ref> InstrumentClass::identifier_argument(PyObject* args, PyObject* kwargs, const char* function) {
    PyObject* positional = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
    PyObject* keyword = nullptr;
    if (kwargs) {
        auto key = RV_TRY(text("identifier"));
        keyword = PyDict_GetItemWithError(kwargs, key.get());
        // The lookup gives null both for a missing key and for an error; only the pending
        // exception tells them apart.
        if (!keyword && PyErr_Occurred()) return PyFail(Error::fetch());
    }
    // Instrument("A", identifier="B") ends here, while Instrument("A", 5) passes with "A", since
    // further positional arguments are not looked at.
    if (positional && keyword)
        return PyFail(Error::make(
            PyExc_TypeError, fmt::format("argument for {}() given by name ('identifier') and position (1)", function)));
    PyObject* given = positional ? positional : keyword;
    if (!given)
        return PyFail(
            Error::make(PyExc_TypeError, fmt::format("{}() missing required argument 'identifier' (pos 1)", function)));
    RV_CHECK(text_arg(given, function, "identifier"));
    return Ref::borrow(given);
}

PyResult<void> InstrumentClass::init_base(PyObject* self, std::string_view identifier) {
    auto copy = RV_TRY(text(identifier));
    auto& base = object_of(self);
    // The allocator runs no C++ constructor, so the binding is constructed in place. The text copy
    // above is the step that can fail, and it comes before the object is changed.
    new (&base.binding) ThreadBinding();
    base.identifier = copy.release();
    return {};
}

void InstrumentClass::clear_base(PyObject* self) noexcept { Py_CLEAR(object_of(self).identifier); }

// The returned view owns no text, so it must not outlive the identifier, which a repeated __init__
// call replaces.
std::optional<std::string_view> InstrumentClass::identifier_of(PyObject* instrument) {
    PyObject* identifier = object_of(instrument).identifier;
    if (identifier == nullptr) return std::nullopt;
    auto view = utf8(identifier);
    if (!view) return std::nullopt;
    return *view;
}

}  // namespace ravelind::py
