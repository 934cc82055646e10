#pragma once
// Owning references to Python objects, and pending Python exceptions as
// values, so native code propagates failures the way the library does.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.hpp"

namespace ravelind::py {

#if defined(__SANITIZE_ADDRESS__)
namespace detail {
// The unwind of a thread the interpreter ends begins inside the interpreter,
// out of the address sanitizer's sight, so the frames it has left keep their
// poisoned stack shadow, on which the sanitizer's own calls from the frames
// unwound next then report. Cleared for the whole stack, once a thread.
void forget_unwound_frames();
}  // namespace detail
#endif

// Whether the calling thread holds the interpreter. Our frames always do,
// except while the interpreter ends a daemon thread at exit: the thread gave
// the lock away for good inside Python code we called, and the unwind that
// ends it runs our destructors without it. Those then leave every Python
// object alone; what they held is the dying thread's, and the process ends.
// The thread's own state is compared with the one holding the lock, which
// this interpreter keeps process-wide, not per thread.
inline bool holds_interpreter() {
    PyThreadState* current = _PyThreadState_UncheckedGet();
    if (current != nullptr && current == PyGILState_GetThisThreadState()) return true;
#if defined(__SANITIZE_ADDRESS__)
    detail::forget_unwound_frames();
#endif
    return false;
}

// One strong reference to a Python object (or none).
class Ref {
public:
    Ref() = default;
    // Takes over a new reference; null stays empty.
    static Ref steal(PyObject* object) { return Ref(object); }
    // Adds a reference to a borrowed object.
    static Ref borrow(PyObject* object) {
        Py_XINCREF(object);
        return Ref(object);
    }

    Ref(const Ref& other) : object_(other.object_) { Py_XINCREF(object_); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() {
        if (object_ && holds_interpreter()) Py_DECREF(object_);
    }

    PyObject* get() const { return object_; }
    // Hands the reference to the caller (for returning to the interpreter).
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit Ref(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// A Python exception that is not (or no longer) set in the interpreter.
class Error {
public:
    // Takes the interpreter's current exception; a missing one becomes a
    // SystemError so that a failure is never lost.
    static Error fetch();
    // A new exception of `type` with the message as its one argument.
    static Error make(PyObject* type, std::string_view message);
    // An existing exception instance.
    static Error from(Ref exception) { return Error(std::move(exception)); }

    PyObject* object() const { return exception_.get(); }
    // Sets this exception in the interpreter (the caller then returns null / -1).
    void restore() &&;

private:
    explicit Error(Ref exception) : exception_(std::move(exception)) {}
    Ref exception_;
};

// Attaches the calling thread to the interpreter for a scope (allowed when
// it is attached already). A thread ended at exit inside the scope has no
// attachment left to release.
class Attached {
public:
    Attached() : state_(PyGILState_Ensure()) {}
    ~Attached() {
        if (holds_interpreter()) PyGILState_Release(state_);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    PyGILState_STATE state_;
};

template <class T>
using PyResult = std::expected<T, Error>;
using PyFail = std::unexpected<Error>;

// A new reference from a C API call, or the pending exception when it is null.
inline PyResult<Ref> checked(PyObject* new_reference) {
    if (!new_reference) return PyFail(Error::fetch());
    return Ref::steal(new_reference);
}

// A status from a C API call (0 success, -1 failure).
inline PyResult<void> checked_status(int status) {
    if (status < 0) return PyFail(Error::fetch());
    return {};
}

PyResult<Ref> text(std::string_view value);
// The UTF-8 text of a str object (borrowed storage, owned by the object).
PyResult<std::string_view> utf8(PyObject* text);
// str(object) as UTF-8.
PyResult<std::string> str_of(PyObject* object);
// The __name__ of the object's type (empty when it cannot be read).
std::string type_name(PyObject* object);

}  // namespace ravelind::py
