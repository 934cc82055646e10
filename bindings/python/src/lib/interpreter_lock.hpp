#pragma once
// Library work that touches no Python object lets the interpreter's other
// threads run meanwhile.

#include <utility>

#include "lib/ref.hpp"
#include "lib/signal_check.hpp"

namespace ravelind::py {

// Runs f with the interpreter lock released and takes it back afterwards,
// also when f throws (an internal fault is turned into a Python exception
// only once the lock is held again). f must not touch any Python object.
// Taking the lock back ends a thread other than the main one while the
// interpreter finalises: that forced unwind leaves here as any exception
// would, so the lock is never taken back in a destructor (noexcept); the
// references of the caller's frames then see that the thread holds no lock
// (`holds_interpreter`) and leave their objects alone.
template <class F>
auto without_interpreter_lock(F&& f) {
    SignalCheck* signals = SignalCheck::current();
    PyThreadState* state = PyEval_SaveThread();
    if (signals) signals->set_released(state);
    const auto take_back = [&] {
        if (signals) signals->set_released(nullptr);
        PyEval_RestoreThread(state);
    };
    auto result = [&] {
        try {
            return std::forward<F>(f)();
        } catch (...) {
            take_back();
            throw;
        }
    }();
    take_back();
    return result;
}

}  // namespace ravelind::py
