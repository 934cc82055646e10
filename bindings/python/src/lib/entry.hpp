#pragma once
// Every call from the interpreter into native code enters through `entry`:
// a failure value becomes the raised exception, and a library stop (or any
// other C++ exception) becomes the binding layer's fault exception, so that
// nothing unwinds into the interpreter, except the interpreter's own ending
// of a thread: a thread that takes the lock back while the interpreter
// finalises leaves by `pthread_exit`, whose forced unwind must pass every
// native frame unchanged. So neither `entry` nor any function the interpreter
// calls is noexcept, and nothing of ours swallows that unwind. It comes
// wherever the thread waits for the lock: where we take it back, and inside
// any Python code we call (a Python pricer, pandas building a table); the
// destructors it runs then touch no Python object (`holds_interpreter`).

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "lib/ref.hpp"
#include "lib/signal_check.hpp"

namespace ravelind::py {

// The exception raised for a stop inside native code: derived from
// BaseException, so no error boundary converts it. Created once per process.
PyObject* fault_type();

// Raises the fault exception with the message (the interpreter goes on).
void raise_fault(const char* message);

// Sets the Python exception for the C++ exception being handled.
void raise_current_exception();

// Inside `catch (...)`: whether the exception is no C++ exception. The
// interpreter ending a thread unwinds it so (pthread_exit's forced unwind),
// and that must pass on, rethrown.
inline bool ending_the_thread() { return !std::current_exception(); }

namespace detail {
// What a call whose body has ended raises: the exception a signal handler
// raised during it, if one did, in place of whatever the body gave.
inline bool raise_signalled(SignalCheck& signals) {
    auto raised = signals.take_raised();
    if (!raised) return false;
    std::move(*raised).restore();
    return true;
}
}  // namespace detail

template <class F>
PyObject* entry(F&& body) {
    SignalCheck signals;
    try {
        PyResult<Ref> result = body();
        if (detail::raise_signalled(signals)) return nullptr;
        if (!result) {
            std::move(result).error().restore();
            return nullptr;
        }
        return result->release();
    } catch (...) {
        if (ending_the_thread()) throw;
        if (!detail::raise_signalled(signals)) raise_current_exception();
        return nullptr;
    }
}

// For slots that report success as 0 and failure as -1.
template <class F>
int entry_status(F&& body) {
    SignalCheck signals;
    try {
        PyResult<void> result = body();
        if (detail::raise_signalled(signals)) return -1;
        if (!result) {
            std::move(result).error().restore();
            return -1;
        }
        return 0;
    } catch (...) {
        if (ending_the_thread()) throw;
        if (!detail::raise_signalled(signals)) raise_current_exception();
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
        // Ends the thread during finalisation (a forced unwind, which lets go of the mutex).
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
