#pragma once
// Library work that touches no Python object lets the interpreter's other
// threads run meanwhile.

#include <utility>

#include "lib/ref.hpp"

namespace ravelind::py {

// Runs f with the interpreter lock released and takes it back afterwards,
// also when f throws (an internal fault is turned into a Python exception
// only once the lock is held again). f must not touch any Python object.
template <class F>
decltype(auto) without_interpreter_lock(F&& f) {
    struct Reacquire {
        PyThreadState* state;
        ~Reacquire() { PyEval_RestoreThread(state); }
    } reacquire{PyEval_SaveThread()};
    return std::forward<F>(f)();
}

}  // namespace ravelind::py
