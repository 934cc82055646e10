/*
 * Builds the Python exceptions that native code raises and guards the constructors of the module's
 * classes. `initialize` creates or finds the shared base exception, then either runs the support
 * script and stores its helpers on that base, or, when an earlier call has done so, copies the
 * exception classes from the saved namespace. Later conversions fetch those helpers through
 * `support`, so they work without knowing which module was initialised first. `native` turns a
 * library error into such an exception, and `context`, `described` and `handed_on` add to or mark
 * one that exists. `install_constructors` replaces `__new__` on public classes so that a failed
 * construction passes through `context` with the class name as its operation.
 */
#include "common/errors.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/error_support_script.hpp"
#include "lib/entry.hpp"
#include "lib/script.hpp"
#include "lib/signal_check.hpp"
#include "lib/type_builder.hpp"

namespace ravelind::py::errors {

namespace {

// ------------------------------------------------------------ small helpers

PyResult<Ref> attr(PyObject* object, const char* name) { return checked(PyObject_GetAttrString(object, name)); }

PyResult<void> set_attr(PyObject* object, const char* name, PyObject* value) {
    return checked_status(PyObject_SetAttrString(object, name, value));
}

// Field assignments on a fresh exception never fail the conversion.
void set_attr_quietly(PyObject* object, const char* name, PyResult<Ref> value) {
    // Covers both failures: the value could not be made, or the assignment was refused. Clearing
    // the indicator matters because the caller carries on using the Python API.
    if (!value || PyObject_SetAttrString(object, name, value->get()) < 0) PyErr_Clear();
}

PyResult<Ref> call(PyObject* callable, std::initializer_list<PyObject*> args) {
    auto tuple = RV_TRY(checked(PyTuple_New(static_cast<Py_ssize_t>(args.size()))));
    Py_ssize_t i = 0;
    // PyTuple_SET_ITEM takes over a reference, so each borrowed argument is first given one of its
    // own; the tuple drops them all when it goes.
    for (PyObject* arg : args) PyTuple_SET_ITEM(tuple.get(), i++, Ref::borrow(arg).release());
    return checked(PyObject_Call(callable, tuple.get(), nullptr));
}

PyResult<Ref> optional_text(std::optional<std::string_view> value) {
    if (!value) return Ref::borrow(Py_None);
    return text(*value);
}

// True when the object's attribute is a str equal to the text.
bool attr_equals(PyObject* object, const char* name, std::string_view expected) {
    // A missing attribute counts as not equal. The failed lookup is not reported, so a caller that
    // goes on must clear the error indicator itself, as `context` does.
    auto value = attr(object, name);
    if (!value) return false;
    if (!PyUnicode_Check(value->get())) return false;
    auto view = utf8(value->get());
    return view && *view == expected;
}

void set_cause(PyObject* exception, PyObject* cause) {
    // PyException_SetCause steals the reference and also suppresses the context.
    PyException_SetCause(exception, Ref::borrow(cause).release());
}

// ------------------------------------------------------------ the constructor guard

// Keeps a class's native allocation function while `__new__` is replaced.
struct ErrorConstructor {
    PyObject_HEAD
    PyObject* name;
    // Owned reference to the guarded class; `construct` accepts this class and its subclasses as
    // `cls`.
    PyObject* cls;
    // The class's tp_new as it was before `__new__` was replaced. It is a bare C pointer, kept
    // usable by the reference held in `cls`.
    newfunc allocate;
};

// Runs as the replaced `__new__`: the first positional argument is the class to allocate and the
// rest are the constructor's own. For a call with (C, 1, 2), `n` is 3, `cls` is C and the native
// allocator receives (1, 2).
PyResult<Ref> construct(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* guard = reinterpret_cast<ErrorConstructor*>(self);
    const auto name = RV_TRY(utf8(guard->name));
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n < 1)
        return PyFail(Error::make(PyExc_TypeError, "_ErrorConstructor() missing required argument 'cls' (pos 1)"));
    PyObject* cls = PyTuple_GET_ITEM(args, 0);
    // The allocator writes the native layout of the guarded class, so an unrelated type must be
    // refused before it is called. PyType_Check comes first because the cast is only valid for a
    // type object.
    if (!PyType_Check(cls) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls), reinterpret_cast<PyTypeObject*>(guard->cls)))
        return PyFail(context(invalid_type(cls, name), name, std::nullopt));
    auto rest = RV_TRY(checked(PyTuple_GetSlice(args, 1, n)));
    // An empty keyword dict is passed as null, the usual C form of a call without keywords.
    PyObject* keywords = kwargs && PyDict_GET_SIZE(kwargs) > 0 ? kwargs : nullptr;
    PyObject* made = guard->allocate(reinterpret_cast<PyTypeObject*>(cls), rest.get(), keywords);
    // The allocator reports failure through the Python error indicator; fetching it takes the
    // exception out so that it can be given the class name as its operation.
    if (!made) return PyFail(context(Error::fetch(), name, std::nullopt));
    return Ref::steal(made);
}

PyObject* constructor_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return entry([&] { return construct(self, args, kwargs); });
}

// The guard refers to its class, and the class reaches the guard through its new `__new__`, so the
// two can form a cycle that only the collector can free. The type is visited because instances of
// a heap type own a reference to it. The name is a str and cannot be part of a cycle.
int constructor_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* guard = reinterpret_cast<ErrorConstructor*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(guard->cls);
    return 0;
}

int constructor_clear(PyObject* self) {
    auto* guard = reinterpret_cast<ErrorConstructor*>(self);
    Py_CLEAR(guard->cls);
    Py_CLEAR(guard->name);
    return 0;
}

// Untracking comes before clearing so that the collector cannot visit a half-emptied object. The
// type is read first and released last, since its tp_free is still needed after the fields are
// gone.
void constructor_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    constructor_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyResult<PyObject*> constructor_type() {
    static ProcessOnce once;
    return once.get([] {
        ClassSpec spec;
        spec.name = "ravelind._ErrorConstructor";
        spec.doc =
            "Keep the original allocation function while guarding Python argument extraction.\n"
            "Replacing __new__ with a Python wrapper around its descriptor is unsafe for\n"
            "extension types: CPython rejects that descriptor after the slot changes.";
        spec.basicsize = sizeof(ErrorConstructor);
        spec.gc = true;
        spec.slots = {
            {Py_tp_call, reinterpret_cast<void*>(&constructor_call)},
            {Py_tp_traverse, reinterpret_cast<void*>(&constructor_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(&constructor_clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&constructor_dealloc)},
        };
        return build_type(spec);
    });
}

PyResult<Ref> make_constructor(PyObject* name, PyObject* cls, newfunc allocate) {
    auto* type = reinterpret_cast<PyTypeObject*>(RV_TRY(constructor_type()));
    // tp_alloc returns zeroed memory, so the fields are null until they are set below and a
    // traversal in between skips them.
    auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
    auto* guard = reinterpret_cast<ErrorConstructor*>(object.get());
    guard->name = Ref::borrow(name).release();
    guard->cls = Ref::borrow(cls).release();
    // No reference to count: this is a plain function pointer.
    guard->allocate = allocate;
    return object;
}

// ------------------------------------------------------------ start-up

constexpr const char* support_functions[] = {"_make_error", "_with_context", "_constructor_signature", "_constructor"};
// The names looked up in the saved support namespace when a further module is initialised.
constexpr const char* subclass_names[] = {"UnresolvedProductErr", "RavelindTypeError",   "RavelindValueError",
                                          "RavelindStateError",   "RavelindIOError",     "RavelindNotImplementedError"};

// The boundaries' test of a signal handler's exception, which they hand on as it is.
PyObject* signalled_call(PyObject*, PyObject* exception) {
    return entry([&]() -> PyResult<Ref> { return checked(PyBool_FromLong(raised_by_signal_handler(exception))); });
}

// Must have static storage: the function object made from it keeps a pointer to this structure
// instead of copying it.
PyMethodDef signalled_method = {"_raised_by_signal_handler", signalled_call, METH_O,
                                "Whether a signal handler raised the exception during a call."};

// Runs once error support has not yet been stored on the base class. The order matters: the
// helpers must be on the base before `install_constructors`, which fetches `_constructor` through
// `support`. `_support_namespace` is what `initialize` tests, so a failure before it is set makes
// the next call start here again.
PyResult<void> first_initialization(PyObject* module, PyObject* base) {
    PyObject* namespace_dict = PyModule_GetDict(module);
    auto signalled = RV_TRY(checked(PyCFunction_New(&signalled_method, nullptr)));
    // Added before the script runs, in the same dict that serves as the script's globals, so that
    // its code can find the function by name.
    RV_CHECK(checked_status(PyDict_SetItemString(namespace_dict, signalled_method.ml_name, signalled.get())));
    RV_CHECK(run_script(detail::error_support_script, namespace_dict));
    auto initialize_fn = RV_TRY(attr(module, "_initialize"));
    auto returned = RV_TRY(call(initialize_fn.get(), {base}));
    if (!PyDict_Check(returned.get()))
        return PyFail(Error::make(PyExc_TypeError, "error support: _initialize must return a dict"));
    // Merged into the module before the loop below, so a support function may come from the script
    // itself or from the returned dict.
    RV_CHECK(checked_status(PyDict_Update(namespace_dict, returned.get())));
    for (const char* name : support_functions) {
        auto function = RV_TRY(attr(module, name));
        // As a static method the function is returned unbound whether it is read from the class or
        // from an exception instance; a plain function would receive the instance as an extra
        // first argument.
        auto wrapped = RV_TRY(checked(PyStaticMethod_New(function.get())));
        RV_CHECK(set_attr(base, name, wrapped.get()));
    }
    RV_CHECK(set_attr(base, "_support_namespace", namespace_dict));
    RV_CHECK(install_constructors(module));
    auto install = RV_TRY(attr(module, "_install_error_boundaries"));
    RV_CHECK(call(install.get(), {namespace_dict}));
    return {};
}

// Reuses the exception classes made by the first initialisation instead of running the script
// again. Every module then exposes the same class objects, so an `except` clause written against
// one module also catches errors raised through another.
PyResult<void> later_initialization(PyObject* module, PyObject* saved) {
    for (const char* name : subclass_names) {
        auto key = RV_TRY(text(name));
        auto subclass = RV_TRY(checked(PyObject_GetItem(saved, key.get())));
        RV_CHECK(add_to_module(module, name, subclass.get()));
    }
    return install_boundaries(module);
}

}  // namespace

PyResult<PyObject*> base_type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        // The dotted name is split by CPython: the part before the last dot becomes `__module__`,
        // the rest the class name.
        PyObject* type = PyErr_NewExceptionWithDoc("ravelind.RavelindError", "Raised when a ravelind operation fails.",
                                                   PyExc_Exception, nullptr);
        if (!type) {
            PyErr_Clear();
            stop("Failed to initialize new exception type.");
        }
        return Ref::steal(type);
    });
}

PyResult<void> add_to_module(PyObject* module, const char* name, PyObject* object) {
    PyObject* namespace_dict = PyModule_GetDict(module);
    PyObject* all = PyDict_GetItemString(namespace_dict, "__all__");
    if (!all) {
        auto list = RV_TRY(checked(PyList_New(0)));
        RV_CHECK(checked_status(PyDict_SetItemString(namespace_dict, "__all__", list.get())));
        // Stays valid after `list` is released at the end of this block, because the module dict
        // now holds its own reference.
        all = list.get();
    } else if (!PyList_Check(all)) {
        return PyFail(Error::make(PyExc_TypeError, "__all__ must be a list"));
    }
    auto key = RV_TRY(text(name));
    RV_CHECK(checked_status(PyList_Append(all, key.get())));
    // Takes a new reference, so the caller keeps its own.
    return checked_status(PyModule_AddObjectRef(module, name, object));
}

PyResult<void> initialize(PyObject* module) {
    PyObject* base = RV_TRY(base_type());
    RV_CHECK(add_to_module(module, "RavelindError", base));
    auto saved = attr(base, "_support_namespace");
    // The presence of this attribute on the base decides between the two paths. A failed lookup is
    // read as "not initialised yet".
    if (!saved) return first_initialization(module, base);
    return later_initialization(module, saved->get());
}

// Needs an earlier successful first initialisation, as both the namespace and the installer are
// read from the base class. The installer comes from the saved namespace but is given the dict of
// the module passed in.
PyResult<void> install_boundaries(PyObject* module) {
    RV_CHECK(install_constructors(module));
    PyObject* base = RV_TRY(base_type());
    auto saved = RV_TRY(attr(base, "_support_namespace"));
    auto key = RV_TRY(text("_install_error_boundaries"));
    auto install = RV_TRY(checked(PyObject_GetItem(saved.get(), key.get())));
    RV_CHECK(call(install.get(), {PyModule_GetDict(module)}));
    return {};
}

// Works in two passes over the module's values: the first collects signatures, the second replaces
// `__new__`. Classes already marked are skipped, so it can be called again after more classes have
// been added.
PyResult<void> install_constructors(PyObject* module) {
    auto inspect = RV_TRY(checked(PyImport_ImportModule("inspect")));
    auto signature_fn = RV_TRY(attr(inspect.get(), "signature"));
    auto builtins = RV_TRY(checked(PyImport_ImportModule("builtins")));
    auto staticmethod = RV_TRY(attr(builtins.get(), "staticmethod"));
    PyObject* namespace_dict = PyModule_GetDict(module);

    // Every signature is read before any __new__ changes.
    std::vector<std::pair<PyObject*, Ref>> signatures;
    {
        // PyDict_Values makes a separate list, so the loop does not depend on the dict staying
        // unchanged while Python code runs.
        auto values = RV_TRY(checked(PyDict_Values(namespace_dict)));
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(values.get()); i < n; ++i) {
            PyObject* value = PyList_GET_ITEM(values.get(), i);
            if (!PyType_Check(value)) continue;
            auto signature = call(signature_fn.get(), {value});
            // A class whose signature cannot be read is still guarded below; it merely gets no
            // `__signature__`.
            if (!signature) continue;
            // A class bound to two names in the module appears twice here; the older entry is
            // dropped so that each class has one signature.
            std::erase_if(signatures, [&](const auto& entry) { return entry.first == value; });
            signatures.emplace_back(value, std::move(*signature));
        }
    }

    auto values = RV_TRY(checked(PyDict_Values(namespace_dict)));
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(values.get()); i < n; ++i) {
        PyObject* value = PyList_GET_ITEM(values.get(), i);
        if (!PyType_Check(value)) continue;
        auto* type = reinterpret_cast<PyTypeObject*>(value);
        auto name = RV_TRY(attr(value, "__name__"));
        const auto name_text = RV_TRY(utf8(name.get()));
        if (name_text.starts_with("_")) continue;
        if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(PyExc_BaseException))) continue;
        // The mark is sought in the class's own dict, because a normal attribute lookup would also
        // find the mark of a guarded base and leave the subclass unguarded.
        auto own = RV_TRY(attr(value, "__dict__"));
        const int marked = PyMapping_HasKeyString(own.get(), "_ravelind_constructor");
        if (marked) continue;
        // A type without an allocator cannot be constructed from Python, so there is nothing to
        // guard.
        if (!type->tp_new) continue;

        Ref signature;
        for (auto it = signatures.begin(); it != signatures.end(); ++it) {
            if (it->first != value) continue;
            signature = std::move(it->second);
            signatures.erase(it);
            break;
        }

        // tp_new must be captured before `__new__` is assigned: the assignment makes CPython point
        // the slot at its generic dispatcher, which calls `__new__` and would lead the guard back
        // to itself.
        auto guard = RV_TRY(make_constructor(name.get(), value, type->tp_new));
        auto constructor_fn = RV_TRY(support("_constructor"));
        auto previous_new = RV_TRY(attr(value, "__new__"));
        auto construct_fn = RV_TRY(call(constructor_fn.get(), {guard.get(), previous_new.get()}));
        auto static_new = RV_TRY(call(staticmethod.get(), {construct_fn.get()}));
        RV_CHECK(set_attr(value, "__new__", static_new.get()));
        // Makes later passes, and a second name for the same class in this pass, skip it instead
        // of wrapping the wrapper.
        RV_CHECK(set_attr(value, "_ravelind_constructor", Py_True));
        if (signature) {
            auto signature_support = RV_TRY(support("_constructor_signature"));
            auto descriptor = RV_TRY(call(signature_support.get(), {value, signature.get()}));
            RV_CHECK(set_attr(value, "__signature__", descriptor.get()));
        }
    }
    return {};
}

PyResult<Ref> support(const char* name) {
    PyObject* base = RV_TRY(base_type());
    return attr(base, name);
}

// ------------------------------------------------------------ conversions

namespace {

// The exception `_make_error` builds for the message and code; without
// working error support, the base class alone carrying the text.
std::optional<Ref> make_exception(const std::string& message, std::string_view code) {
    // Made outside the lambda because the fallback needs it too; without it no exception can carry
    // the message and the result is empty.
    auto message_text = text(message);
    if (!message_text) return std::nullopt;
    auto made = [&]() -> PyResult<Ref> {
        auto make_error = RV_TRY(support("_make_error"));
        auto kwargs = RV_TRY(checked(PyDict_New()));
        auto code_text = RV_TRY(text(code));
        RV_CHECK(checked_status(PyDict_SetItemString(kwargs.get(), "code", code_text.get())));
        // These fields are passed as None here; `native` fills `expected` and `actual` afterwards,
        // and `context` supplies the operation and path.
        for (const char* key : {"operation", "path", "expected", "actual"})
            RV_CHECK(checked_status(PyDict_SetItemString(kwargs.get(), key, Py_None)));
        auto args = RV_TRY(checked(PyTuple_Pack(1, message_text->get())));
        return checked(PyObject_Call(make_error.get(), args.get(), kwargs.get()));
    }();
    if (made) return std::move(*made);
    auto base = base_type();
    if (!base) return std::nullopt;
    auto plain = checked(PyObject_CallOneArg(*base, message_text->get()));
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

}  // namespace

Error native(const RVError& error) {
    // Declared first so that it is destroyed last, after the references created below.
    Attached attached;
    const auto kind = error.kind();
    auto made = make_exception(error.to_string(), kind.code);
    // Last resort when not even the base exception could be built; the message survives, but the
    // attributes and cause below are not set.
    if (!made) return Error::make(PyExc_SystemError, error.to_string());
    Ref exception = std::move(*made);
    PyObject* object = exception.get();

    set_attr_quietly(object, "native_type", text(kind.native_type));
    const auto contexts = error.contexts();
    set_attr_quietly(object, "contexts", [&]() -> PyResult<Ref> {
        auto tuple = RV_TRY(checked(PyTuple_New(static_cast<Py_ssize_t>(contexts.size()))));
        for (std::size_t i = 0; i < contexts.size(); ++i)
            PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), RV_TRY(text(contexts[i])).release());
        return tuple;
    }());
    // `got_text` is dereferenced without a check of its own, so an error with an expected text
    // must also have a got text.
    if (const std::string* expected = error.expected_text()) {
        set_attr_quietly(object, "expected", text(*expected));
        set_attr_quietly(object, "actual", text(*error.got_text()));
    }

    switch (error.tag()) {
        case ErrorKind::Io: set_cause(object, Error::make(PyExc_OSError, error.detail()).object()); break;
        case ErrorKind::DateParsing: set_cause(object, Error::make(PyExc_ValueError, error.detail()).object()); break;
        // Recurses, giving one exception per layer. A context around an I/O error becomes an
        // exception whose cause is the converted I/O error, whose own cause is an OSError.
        case ErrorKind::Context: set_cause(object, native(*error.wrapped()).object()); break;
        default: break;
    }
    return Error::from(std::move(exception));
}

Error state_error(std::string_view message) { return native(RVError::evaluation(std::string(message))); }

Error invalid_value(std::string message) { return native(RVError::invalid_value(std::move(message))); }

Error not_found(std::string message) { return native(RVError::not_found(std::move(message))); }

// The path is optional: without one the converted error is returned directly, otherwise `context`
// adds it and leaves the operation unset.
Error invalid_type(PyObject* object, std::string_view expected, std::optional<std::string_view> path) {
    Attached attached;
    Error converted = native(RVError::invalid_type(std::string(expected), type_name(object)));
    if (!path) return converted;
    return context(std::move(converted), std::nullopt, path);
}

// Attaches an operation and a path by building a new exception with the old one as its cause. If
// that fails, the original error is returned, so adding context never loses it.
Error context(Error error, std::optional<std::string_view> operation, std::optional<std::string_view> path) {
    Attached attached;
    // An exception raised by a signal handler, such as KeyboardInterrupt, must reach the caller as
    // it is.
    if (raised_by_signal_handler(error.object())) return error;
    auto base = base_type();
    if (base && PyObject_IsInstance(error.object(), *base) == 1) {
        // Only the parts given are compared. An error whose operation is already "Curve" comes
        // back unchanged for operation "Curve" with no path, which avoids a second identical
        // layer; with operation "Swap" it is remade.
        bool matches = true;
        if (operation) matches = attr_equals(error.object(), "operation", *operation);
        if (path && matches) matches = attr_equals(error.object(), "path", *path);
        if (matches) return error;
    }
    // The instance test and the attribute lookups above may have left an error set, which must not
    // be pending when Python is called again.
    PyErr_Clear();
    auto remade = [&]() -> PyResult<Ref> {
        auto with_context = RV_TRY(support("_with_context"));
        auto operation_text = RV_TRY(optional_text(operation));
        auto path_text = RV_TRY(optional_text(path));
        return call(with_context.get(), {error.object(), operation_text.get(), path_text.get()});
    }();
    if (!remade) return error;
    set_cause(remade->get(), error.object());
    return Error::from(std::move(*remade));
}

// Unlike `context`, this has no early return for a matching operation or a signal handler's
// exception: it tries to remake the error each time, with the given message as the sixth argument
// of `_with_context`.
Error described(Error error, std::string_view operation, std::string_view message) {
    Attached attached;
    auto remade = [&]() -> PyResult<Ref> {
        auto with_context = RV_TRY(support("_with_context"));
        auto operation_text = RV_TRY(text(operation));
        auto message_text = RV_TRY(text(message));
        return call(with_context.get(),
                    {error.object(), operation_text.get(), Py_None, Py_None, Py_None, message_text.get()});
    }();
    if (!remade) return error;
    set_cause(remade->get(), error.object());
    return Error::from(std::move(*remade));
}

Error handed_on(Error error) {
    Attached attached;
    auto base = base_type();
    // A result of -1 means that the test itself failed; it is treated like "not an instance", and
    // the indicator is cleared.
    if (!base || PyObject_IsInstance(error.object(), *base) != 1) {
        PyErr_Clear();
        return error;
    }
    auto operation = attr(error.object(), "operation");
    // Only an error that already names its operation is marked; one with a missing, non-str or
    // zero-length operation is returned unmarked.
    if (!operation || !PyUnicode_Check(operation->get()) || PyUnicode_GetLength(operation->get()) == 0) {
        PyErr_Clear();
        return error;
    }
    // Sets the mark on the existing exception object, so other holders of that object see it too.
    // A failure to set it is ignored.
    if (PyObject_SetAttrString(error.object(), "_ravelind_handed_on", Py_True) != 0) PyErr_Clear();
    return error;
}

}  // namespace ravelind::py::errors
