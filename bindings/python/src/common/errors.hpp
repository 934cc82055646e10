#pragma once
// The module's exceptions: the native base RavelindError, the error-support
// script that completes it, the guards around constructors and methods, and
// the conversion of library errors into exceptions.

#include <optional>
#include <string>
#include <string_view>

#include "lib/ref.hpp"
#include "utils/error.hpp"

namespace ravelind::py::errors {

// The RavelindError type, created on first use in the process.
PyResult<PyObject*> base_type();

// Adds RavelindError to the module, runs the error-support script (once per
// process) and guards the constructors and methods of the module's classes.
PyResult<void> initialize(PyObject* module);

// Replaces `__new__` of each native class of the module that has an
// allocation function by a guard that reports failures under the class name.
PyResult<void> install_constructors(PyObject* module);

// Guards constructors and public methods of the classes in the module, once
// error support exists (start-up does this itself).
PyResult<void> install_boundaries(PyObject* module);

// An attribute of RavelindError (`_make_error`, `_with_context`, ...).
PyResult<Ref> support(const char* name);

// The exception for a library error: class by its code, message its text,
// native_type, contexts, expected/actual and cause as the error has them.
Error native(const RVError& error);

Error state_error(std::string_view message);
Error invalid_value(std::string message);
Error not_found(std::string message);
// "Invalid type error: expected {}, got {}" for the object's type; with a
// path, a new exception carrying it whose cause is the one without.
Error invalid_type(PyObject* object, std::string_view expected, std::optional<std::string_view> path = std::nullopt);

// The exception to raise in place of `error`, carrying the operation and
// path: unchanged when it is a RavelindError that already has them, else
// re-made by `_with_context` with `error` as its cause.
Error context(Error error, std::optional<std::string_view> operation, std::optional<std::string_view> path);

// The exception the error boundary of `operation` raises for `error`, saying
// `message` in place of the error's own text; `error` is its cause. For an
// exception whose own text says nothing (a bare StopIteration).
Error described(Error error, std::string_view operation, std::string_view message);

// Marks a RavelindError that already names the operation its caller should
// see (the coupon reader's own errors under a coupon class's from_dict, a
// product constructor's under a maker's build): the boundary of the method
// that hands it on passes it unchanged, once. Any other exception is returned
// as it is.
Error handed_on(Error error);

// Appends the name to the module's `__all__` (made when missing) and sets the attribute.
PyResult<void> add_to_module(PyObject* module, const char* name, PyObject* object);

}  // namespace ravelind::py::errors
