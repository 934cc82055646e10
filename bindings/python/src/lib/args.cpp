/*
 * Converts single Python arguments to C++ values, or to errors that name the function and the
 * argument. The converters test the type first and then let the C API do the work. Both 32-bit
 * forms go through int64_arg and are narrowed afterwards, and vec_arg only adds its own message
 * for a str before handing over to sequence_arg.
 */
#include "lib/args.hpp"

#include <utility>

#include <fmt/format.h>

namespace ravelind::py {

Error wrong_type(PyObject* value, std::string_view function, std::string_view argument, std::string_view expected) {
    return Error::make(PyExc_TypeError, fmt::format("{}() argument '{}' must be {}, not {}", function, argument,
                                                    expected, type_name(value)));
}

namespace {

// An integer parameter narrowed to T; OverflowError outside its range.
template <class T>
PyResult<T> narrow_arg(PyObject* value, std::string_view function, std::string_view argument) {
    // A value beyond 64 bits already fails here, with the interpreter's own overflow message.
    const auto wide = RV_TRY(int64_arg(value, function, argument));
    // in_range compares by value across signedness, so -1 is refused for uint32_t and does not
    // wrap to 4294967295.
    if (!std::in_range<T>(wide))
        return PyFail(Error::make(PyExc_OverflowError,
                                  fmt::format("{}() argument '{}' is out of range for {}", function, argument,
                                              std::is_signed_v<T> ? "a signed 32-bit integer" : "an unsigned 32-bit integer")));
    return static_cast<T>(wide);
}

}  // namespace

// The returned view owns no text, so the str must outlive it.
PyResult<std::string_view> text_arg(PyObject* value, std::string_view function, std::string_view argument) {
    if (!PyUnicode_Check(value)) return PyFail(wrong_type(value, function, argument, "str"));
    return utf8(value);
}

PyResult<std::int64_t> int64_arg(PyObject* value, std::string_view function, std::string_view argument) {
    // A float has no __index__, so 2.0 is a TypeError and is not truncated; True passes as 1.
    if (!PyIndex_Check(value)) return PyFail(wrong_type(value, function, argument, "int"));
    auto index = RV_TRY(checked(PyNumber_Index(value)));
    const long long out = PyLong_AsLongLong(index.get());
    // -1 is also a legal argument, so it means failure only when an exception is pending.
    if (out == -1 && PyErr_Occurred()) return PyFail(Error::fetch());
    return static_cast<std::int64_t>(out);
}

PyResult<std::uint64_t> uint64_arg(PyObject* value, std::string_view function, std::string_view argument) {
    if (!PyIndex_Check(value)) return PyFail(wrong_type(value, function, argument, "int"));
    // PyLong_AsUnsignedLongLong takes only a real int and does not call __index__ itself, so the
    // conversion comes first.
    auto index = RV_TRY(checked(PyNumber_Index(value)));
    const unsigned long long out = PyLong_AsUnsignedLongLong(index.get());
    if (out == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return PyFail(Error::fetch());
        // Negative or too large: the message names the argument, as the narrower integers' do.
        PyErr_Clear();
        return PyFail(Error::make(PyExc_OverflowError, fmt::format("{}() argument '{}' is out of range for an "
                                                                   "unsigned 64-bit integer",
                                                                   function, argument)));
    }
    return static_cast<std::uint64_t>(out);
}

PyResult<std::int32_t> int32_arg(PyObject* value, std::string_view function, std::string_view argument) {
    return narrow_arg<std::int32_t>(value, function, argument);
}

PyResult<std::uint32_t> uint32_arg(PyObject* value, std::string_view function, std::string_view argument) {
    return narrow_arg<std::uint32_t>(value, function, argument);
}

PyResult<double> float_arg(PyObject* value, std::string_view function, std::string_view argument) {
    // Only a coarse filter: a str has a number table too (for %), so "abc" gets past it and is
    // turned away by the TypeError below.
    if (!PyFloat_Check(value) && !PyIndex_Check(value) && !Py_TYPE(value)->tp_as_number)
        return PyFail(wrong_type(value, function, argument, "float"));
    const double out = PyFloat_AsDouble(value);
    if (out == -1.0 && PyErr_Occurred()) {
        // Fetching first frees the error state. A TypeError is then reworded to name the argument,
        // while other exceptions, such as one raised inside __float__, pass on unchanged.
        auto error = Error::fetch();
        if (PyErr_GivenExceptionMatches(error.object(), PyExc_TypeError))
            return PyFail(wrong_type(value, function, argument, "float"));
        return PyFail(std::move(error));
    }
    return out;
}

PyResult<bool> bool_arg(PyObject* value, std::string_view function, std::string_view argument) {
    if (!PyBool_Check(value)) return PyFail(wrong_type(value, function, argument, "bool"));
    // True is a singleton, so comparing pointers is enough once the type is known.
    return value == Py_True;
}

PyResult<std::vector<Ref>> sequence_arg(PyObject* value, std::string_view function, std::string_view argument) {
    // A str is a sequence of its characters, so "abc" would otherwise become three items. Sets and
    // generators are refused too, although PySequence_Fast alone would accept them.
    if (PyUnicode_Check(value) || !PySequence_Check(value))
        return PyFail(wrong_type(value, function, argument, "a sequence"));
    auto fast = RV_TRY(checked(PySequence_Fast(value, "expected a sequence")));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    std::vector<Ref> items;
    items.reserve(static_cast<std::size_t>(n));
    // The macro only lends its references and the vector outlives fast, so each item needs a Ref
    // of its own.
    for (Py_ssize_t i = 0; i < n; ++i) items.push_back(Ref::borrow(PySequence_Fast_GET_ITEM(fast.get(), i)));
    return items;
}

PyResult<std::vector<Ref>> vec_arg(PyObject* value, std::string_view function, std::string_view argument) {
    if (PyUnicode_Check(value))
        return PyFail(Error::make(PyExc_TypeError, fmt::format("argument '{}': Can't extract `str` to `Vec`", argument)));
    return sequence_arg(value, function, argument);
}

}  // namespace ravelind::py
