/*
 * Looks up an object in the calling thread's state dict, creating and storing it on the first
 * request.
 */
#include "lib/thread_state.hpp"

namespace ravelind::py {

PyResult<PyObject*> thread_state_object(const char* key, PyResult<Ref> (*make)()) {
    PyObject* dict = PyThreadState_GetDict();
    if (!dict) return PyFail(Error::make(PyExc_RuntimeError, "no thread state dict"));
    PyObject* found = PyDict_GetItemString(dict, key);
    if (found) return found;
    auto made = RV_TRY(make());
    RV_CHECK(checked_status(PyDict_SetItemString(dict, key, made.get())));
    // Borrowed: the dict's reference outlives `made`.
    return made.get();
}

}  // namespace ravelind::py
