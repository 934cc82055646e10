#pragma once
// Per-thread state of the Python layer, kept in the interpreter's dict of
// the calling thread: it lives exactly as long as the thread's Python state
// (a C++ thread_local would be destroyed after that state is gone).

#include "lib/ref.hpp"

namespace ravelind::py {

// The object stored under `key` in the calling thread's state dict, made by
// `make` on first use; the dict holds the reference.
PyResult<PyObject*> thread_state_object(const char* key, PyResult<Ref> (*make)());

// A capsule holding a default-made T, deleted with the thread's state.
template <class T>
PyResult<T*> thread_state_value(const char* key) {
    static const char* capsule_name = key;
    PyObject* capsule = RV_TRY(thread_state_object(key, [] {
        return checked(PyCapsule_New(new T(), capsule_name, [](PyObject* c) {
            delete static_cast<T*>(PyCapsule_GetPointer(c, capsule_name));
        }));
    }));
    void* pointer = PyCapsule_GetPointer(capsule, key);
    if (!pointer) return PyFail(Error::fetch());
    return static_cast<T*>(pointer);
}

}  // namespace ravelind::py
