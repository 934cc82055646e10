#include "lib/entry.hpp"

#include <exception>
#include <new>
#include <stdexcept>

namespace ravelind::py {

PyObject* fault_type() {
    static ProcessOnce once;
    auto type = once.get([]() -> PyResult<Ref> {
        return checked(PyErr_NewExceptionWithDoc(
            "ravelind.InternalFault",
            "A broken invariant stopped native code; the message says which. Not an Exception: "
            "error boundaries let it pass.",
            PyExc_BaseException, nullptr));
    });
    if (!type) {
        // Without its own type the fault still reaches Python, as a SystemError.
        PyErr_Clear();
        return PyExc_SystemError;
    }
    return *type;
}

void raise_fault(const char* message) {
    try {
        PyErr_SetString(fault_type(), message);
    } catch (...) {
        if (ending_the_thread()) throw;
        Py_FatalError("uncaught panic at ffi boundary");
    }
}

void raise_current_exception() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        // The interpreter's own MemoryError has no text; the error boundary
        // adds the operation to this one. A bad array length is a bad_alloc too.
        PyErr_SetString(PyExc_MemoryError, "out of memory");
    } catch (const std::length_error&) {
        // A container asked for more than it can address ('vector::reserve'):
        // a size too large for memory, not a broken invariant.
        PyErr_SetString(PyExc_MemoryError, "out of memory");
    } catch (const std::exception& fault) {
        raise_fault(fault.what());
    } catch (...) {
        raise_fault("unknown native fault");
    }
}

}  // namespace ravelind::py
