#include "lib/signal_check.hpp"

namespace ravelind::py {

namespace {

thread_local SignalCheck* innermost = nullptr;

}  // namespace

SignalCheck::SignalCheck() {
    // The interpreter's own test of whether this thread runs signal handlers.
    if (!_PyOS_IsMainThread()) return;
    installed_.emplace(*this);
    outer_ = std::exchange(innermost, this);
}

SignalCheck::~SignalCheck() {
    if (installed_) innermost = outer_;
}

SignalCheck* SignalCheck::current() { return innermost; }

bool SignalCheck::stop_requested() {
    if (raised_) return true;
    // On the main thread taking the lock back never ends the thread, even
    // while the interpreter finalises.
    if (released_) PyEval_RestoreThread(released_);
    if (PyErr_CheckSignals() < 0) raised_ = Error::fetch();
    if (released_) released_ = PyEval_SaveThread();
    return raised_.has_value();
}

}  // namespace ravelind::py
