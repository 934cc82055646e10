#pragma once
// Every call from the interpreter into native code enters through `entry`:
// a failure value becomes the raised exception, and a library stop (or any
// other C++ exception) becomes the binding layer's fault exception, so that
// nothing unwinds into the interpreter.

#include <atomic>
#include <mutex>
#include <utility>

#include "lib/ref.hpp"

namespace ravelind::py {

// The exception raised for a stop inside native code: derived from
// BaseException, so no error boundary converts it. Created once per process.
PyObject* fault_type();

// Raises the fault exception with the message (the interpreter goes on).
void raise_fault(const char* message) noexcept;

// Sets the Python exception for the C++ exception being handled.
void raise_current_exception() noexcept;

template <class F>
PyObject* entry(F&& body) noexcept {
    try {
        PyResult<Ref> result = body();
        if (!result) {
            std::move(result).error().restore();
            return nullptr;
        }
        return result->release();
    } catch (...) {
        raise_current_exception();
        return nullptr;
    }
}

// For slots that report success as 0 and failure as -1.
template <class F>
int entry_status(F&& body) noexcept {
    try {
        PyResult<void> result = body();
        if (!result) {
            std::move(result).error().restore();
            return -1;
        }
        return 0;
    } catch (...) {
        raise_current_exception();
        return -1;
    }
}

// A process-wide object (a type object, normally) made on first use. A thread
// that finds another one making it waits without holding the interpreter.
class ProcessOnce {
public:
    template <class F>
    PyResult<PyObject*> get(F&& make) {
        if (PyObject* ready = value_.load(std::memory_order_acquire)) return ready;
        PyThreadState* state = PyEval_SaveThread();
        std::unique_lock lock(mutex_);
        PyEval_RestoreThread(state);
        if (PyObject* ready = value_.load(std::memory_order_acquire)) return ready;
        PyResult<Ref> made = make();
        if (!made) return PyFail(std::move(made).error());
        // Kept for the life of the process.
        PyObject* object = made->release();
        value_.store(object, std::memory_order_release);
        return object;
    }

private:
    std::atomic<PyObject*> value_{nullptr};
    std::mutex mutex_;
};

}  // namespace ravelind::py
