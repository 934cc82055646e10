#include "lib/signal_check.hpp"

#include <optional>
#include <vector>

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

namespace {

bool marked(PyObject* exception) {
    auto dict = checked(PyObject_GenericGetDict(exception, nullptr));
    if (!dict) {
        PyErr_Clear();
        return false;
    }
    return PyDict_GetItemString(dict->get(), signalled_mark) == Py_True;
}

// The code of a handler written in Python: a function, a method, or an
// object whose __call__ is one; null for the interpreter's own handlers.
PyObject* handler_code(PyObject* handler) {
    if (PyMethod_Check(handler)) handler = PyMethod_GET_FUNCTION(handler);
    if (PyFunction_Check(handler)) return PyFunction_GET_CODE(handler);
    return nullptr;
}

// The code objects of the Python functions now installed as signal handlers.
PyResult<std::vector<Ref>> installed_handler_codes() {
    auto signal = RV_TRY(checked(PyImport_ImportModule("signal")));
    auto valid = RV_TRY(checked(PyObject_CallMethod(signal.get(), "valid_signals", nullptr)));
    auto numbers = RV_TRY(checked(PyObject_GetIter(valid.get())));
    auto getsignal = RV_TRY(checked(PyObject_GetAttrString(signal.get(), "getsignal")));
    std::vector<Ref> codes;
    while (auto number = Ref::steal(PyIter_Next(numbers.get()))) {
        auto handler = RV_TRY(checked(PyObject_CallOneArg(getsignal.get(), number.get())));
        PyObject* code = handler_code(handler.get());
        std::optional<Ref> method;
        if (!code && !PyCFunction_Check(handler.get()) && PyObject_HasAttrString(handler.get(), "__call__")) {
            method = RV_TRY(checked(PyObject_GetAttrString(handler.get(), "__call__")));
            code = handler_code(method->get());
        }
        if (code) codes.push_back(Ref::borrow(code));
    }
    if (PyErr_Occurred()) return PyFail(Error::fetch());
    return codes;
}

// Whether a frame of the traceback runs an installed handler: a handler that
// raised while Python code ran inside a call (a Python pricer, pandas
// building a table) left its own frame there, below the frames it interrupted.
bool raised_in_a_handler_frame(PyObject* exception) {
    auto traceback = Ref::steal(PyException_GetTraceback(exception));
    if (!traceback) return false;
    auto codes = installed_handler_codes();
    if (!codes) {
        PyErr_Clear();
        return false;
    }
    if (codes->empty()) return false;
    for (auto* tb = reinterpret_cast<PyTracebackObject*>(traceback.get()); tb; tb = tb->tb_next) {
        auto code = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(tb->tb_frame)));
        for (const Ref& handler : *codes)
            if (handler.get() == code.get()) return true;
    }
    return false;
}

}  // namespace

bool raised_by_signal_handler(PyObject* exception) {
    if (marked(exception)) return true;
    // Handlers run on the main thread only.
    if (!_PyOS_IsMainThread()) return false;
    // Asked while the caller's own failure may be pending: it is kept.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    const bool found = raised_in_a_handler_frame(exception);
    PyErr_Restore(type, value, traceback);
    return found;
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
