#pragma once
// Native classes: a type object from a spec, method tables whose docstrings
// start with the text signature ("name($self, a, b)\n--\n\n..."), so that
// inspect.signature works, and the layout of a class holding one C++ value.

#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

#include "lib/entry.hpp"

namespace ravelind::py {

struct ClassSpec {
    // Qualified name, "ravelind.Swap": the part before the point is __module__.
    const char* name = nullptr;
    // For a class with a constructor the first line is the constructor's text
    // signature ("Swap(notional, rate)\n--\n\n...").
    const char* doc = nullptr;
    int basicsize = 0;
    // The allocation function; a class without one cannot be instantiated
    // (the interpreter's own error applies) and is never guarded.
    newfunc new_function = nullptr;
    bool subclassable = false;
    bool gc = false;
    PyMethodDef* methods = nullptr;
    PyGetSetDef* getset = nullptr;
    // Members such as "__dictoffset__", which gives instances a __dict__.
    PyMemberDef* members = nullptr;
    // The native base class (a class built here), or none for object.
    PyObject* base = nullptr;
    // Further slots (Py_tp_str, Py_tp_hash, Py_nb_int, ...).
    std::vector<PyType_Slot> slots;
};

PyResult<Ref> build_type(const ClassSpec& spec);

// Method bodies return the result or the exception to raise; the entry
// wrappers below turn that into the interpreter's convention.
using MethodBody = PyResult<Ref> (*)(PyObject* self, PyObject* args, PyObject* kwargs);
using GetterBody = PyResult<Ref> (*)(PyObject* self);

template <MethodBody Body>
PyObject* method_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    return entry([&] { return Body(self, args, kwargs); });
}

template <GetterBody Body>
PyObject* getter_entry(PyObject* self, void*) {
    return entry([&] { return Body(self); });
}

// One method-table row. `flags` adds METH_STATIC or METH_CLASS.
template <MethodBody Body>
constexpr PyMethodDef method(const char* name, const char* doc, int flags = 0) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_entry<Body>)),
            METH_VARARGS | METH_KEYWORDS | flags, doc};
}

template <GetterBody Body>
constexpr PyGetSetDef getter(const char* name, const char* doc) {
    return {name, &getter_entry<Body>, nullptr, doc, nullptr};
}

// Layout of a class whose instances hold one C++ value.
template <class T>
struct Native {
    PyObject_HEAD
    T value;

    static T& of(PyObject* self) { return reinterpret_cast<Native*>(self)->value; }

    // A new instance of `type` (the class or a subclass) holding the value.
    static PyResult<Ref> make(PyTypeObject* type, T value) {
        auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
        new (&reinterpret_cast<Native*>(object.get())->value) T(std::move(value));
        return object;
    }

    static void dealloc(PyObject* self) noexcept {
        PyTypeObject* type = Py_TYPE(self);
        std::destroy_at(&of(self));
        type->tp_free(self);
        Py_DECREF(type);
    }
};

}  // namespace ravelind::py
