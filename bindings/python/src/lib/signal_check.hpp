#pragma once
// Ctrl-C during native work. Signals reach only the interpreter's main
// thread, and only through its handlers, which run when native code asks
// (`PyErr_CheckSignals`, with the interpreter lock held). So every call made
// on the main thread installs, for its length, a `SignalCheck` as the
// library's interruption check: asked by the library's polls, it runs the
// pending handlers (taking the lock back for that moment when the call has
// released it), and a handler's exception (KeyboardInterrupt, or whatever the
// user's handler raised) stops the library's run and is what the call raises,
// unchanged: the very object, marked so that no error boundary converts it
// (an alarm's TimeoutError reaches the caller's `except TimeoutError`). No
// other thread ever takes the lock back from inside library work this way.

#include <optional>
#include <utility>

#include "lib/ref.hpp"
#include "utils/interruption.hpp"

namespace ravelind::py {

// Runs the pending signal handlers now (the calling thread holds the lock);
// the exception one raised comes back marked as the caller's own.
PyResult<void> run_signal_handlers();
// Whether a signal handler raised the exception: at a poll of native work
// (marked there), or while Python code ran inside a call (a frame of an
// installed handler in its traceback). Every error boundary and every
// conversion of a Python failure hands it on as it is.
bool raised_by_signal_handler(PyObject* exception);

class SignalCheck final : public InterruptionCheck {
public:
    // Installed on the main thread only; elsewhere it does nothing.
    SignalCheck();
    ~SignalCheck();
    SignalCheck(const SignalCheck&) = delete;
    SignalCheck& operator=(const SignalCheck&) = delete;

    bool stop_requested() override;

    // The exception a handler raised during the call, if one did.
    std::optional<Error> take_raised() { return std::exchange(raised_, std::nullopt); }
    // Whether a handler has stopped the call.
    bool stopped() const { return raised_.has_value(); }

    // The innermost check installed on the calling thread, or null.
    static SignalCheck* current();
    // The thread state while the call runs library work without the lock
    // (`without_interpreter_lock`), null while it holds the lock.
    void set_released(PyThreadState* state) { released_ = state; }

private:
    std::optional<ScopedInterruptionCheck> installed_;
    std::optional<Error> raised_;
    PyThreadState* released_ = nullptr;
    SignalCheck* outer_ = nullptr;
};

}  // namespace ravelind::py
