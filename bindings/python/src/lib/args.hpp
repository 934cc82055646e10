#pragma once
// Argument binding: matching arguments to a signature by position or keyword
// (the interpreter's own messages for missing, surplus or duplicate
// arguments), and the conversions of plain parameters, whose type errors
// name the argument.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/ref.hpp"

namespace ravelind::py {

namespace detail {
template <std::size_t N, std::size_t... I>
int parse_args(PyObject* args, PyObject* kwargs, const char* format, const char* const* keywords,
               std::array<PyObject*, N>& out, std::index_sequence<I...>) {
    return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &out[I]...);
}
}  // namespace detail

// Binds N arguments described by a PyArg format of N "O" units (optional ones
// after "|", the function name after ":"); unbound optional arguments are null.
template <std::size_t N>
PyResult<std::array<PyObject*, N>> bind(PyObject* args, PyObject* kwargs, const char* format,
                                        const char* const (&keywords)[N + 1]) {
    std::array<PyObject*, N> out{};
    if (!detail::parse_args<N>(args, kwargs, format, keywords, out, std::make_index_sequence<N>{}))
        return PyFail(Error::fetch());
    return out;
}

// The same with the keywords in an array (null-terminated).
template <std::size_t N>
PyResult<std::array<PyObject*, N>> bind(PyObject* args, PyObject* kwargs, const char* format,
                                        const std::array<const char*, N + 1>& keywords) {
    std::array<PyObject*, N> out{};
    if (!detail::parse_args<N>(args, kwargs, format, keywords.data(), out, std::make_index_sequence<N>{}))
        return PyFail(Error::fetch());
    return out;
}

// The argument binding's TypeError: "{function}() argument '{argument}' must be {expected}, not {type}".
Error wrong_type(PyObject* value, std::string_view function, std::string_view argument, std::string_view expected);

// A str parameter; anything else is a TypeError naming the argument.
PyResult<std::string_view> text_arg(PyObject* value, std::string_view function, std::string_view argument);
// An integer parameter (objects with __index__ included); OverflowError outside the range.
PyResult<std::int64_t> int64_arg(PyObject* value, std::string_view function, std::string_view argument);
PyResult<std::uint64_t> uint64_arg(PyObject* value, std::string_view function, std::string_view argument);
PyResult<std::int32_t> int32_arg(PyObject* value, std::string_view function, std::string_view argument);
PyResult<std::uint32_t> uint32_arg(PyObject* value, std::string_view function, std::string_view argument);
// A float parameter: anything the interpreter converts to float.
PyResult<double> float_arg(PyObject* value, std::string_view function, std::string_view argument);
// True or False only.
PyResult<bool> bool_arg(PyObject* value, std::string_view function, std::string_view argument);
// The items of a list parameter: any sequence except a str.
PyResult<std::vector<Ref>> sequence_arg(PyObject* value, std::string_view function, std::string_view argument);

}  // namespace ravelind::py
