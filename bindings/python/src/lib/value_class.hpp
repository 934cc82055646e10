#pragma once
// Helpers shared by the classes that hold one library value: instance tests,
// rich comparison by value, and Python booleans and lists.

#include <compare>
#include <vector>

#include "lib/type_builder.hpp"

namespace ravelind::py {

// Whether the object is an instance of the class (made on demand).
inline bool instance_of(PyObject* object, PyResult<PyObject*> type) {
    if (!type) return false;
    return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(*type)) != 0;
}

inline PyResult<Ref> boolean(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

// `==` and `!=` (and the orderings when `Ordered`) between two instances of
// the class holding T; anything else gives NotImplemented.
template <class T, bool Ordered>
PyObject* compare_values(PyObject* self, PyObject* other, int op, PyResult<PyObject*> type) noexcept {
    if (!instance_of(other, type) || (!Ordered && op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    const T& a = Native<T>::of(self);
    const T& b = Native<T>::of(other);
    bool result = false;
    if constexpr (Ordered) {
        const auto order = a <=> b;
        switch (op) {
            case Py_LT: result = order < 0; break;
            case Py_LE: result = order <= 0; break;
            case Py_GT: result = order > 0; break;
            case Py_GE: result = order >= 0; break;
            case Py_EQ: result = order == 0; break;
            default: result = order != 0; break;
        }
    } else {
        result = (a == b) == (op == Py_EQ);
    }
    return Ref::borrow(result ? Py_True : Py_False).release();
}

// A new list of the items made by `convert`, in order.
template <class Range, class F>
PyResult<Ref> list_of(const Range& items, F&& convert) {
    auto list = RV_TRY(checked(PyList_New(0)));
    for (const auto& item : items) {
        auto object = RV_TRY(convert(item));
        RV_CHECK(checked_status(PyList_Append(list.get(), object.get())));
    }
    return list;
}

}  // namespace ravelind::py
