#include "lib/signal_check.hpp"

namespace ravelind::py {

namespace {

thread_local SignalCheck* innermost = nullptr;

// Set in the exception's own dict, past any __setattr__ of its class; the
// error-support script reads it under the same name.
constexpr const char signalled_mark[] = "_ravelind_signalled";

}  // namespace

PyResult<void> run_signal_handlers() {
    if (PyErr_CheckSignals() == 0) return {};
    Error raised = Error::fetch();
    auto name = checked(PyUnicode_InternFromString(signalled_mark));
    if (!name || PyObject_GenericSetAttr(raised.object(), name->get(), Py_True) != 0) PyErr_Clear();
    return PyFail(std::move(raised));
}

bool raised_by_signal_handler(PyObject* exception) {
    auto dict = checked(PyObject_GenericGetDict(exception, nullptr));
    if (!dict) {
        PyErr_Clear();
        return false;
    }
    return PyDict_GetItemString(dict->get(), signalled_mark) == Py_True;
}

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
    if (auto ran = run_signal_handlers(); !ran) raised_ = std::move(ran).error();
    if (released_) released_ = PyEval_SaveThread();
    return raised_.has_value();
}

}  // namespace ravelind::py
