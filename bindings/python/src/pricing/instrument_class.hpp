#pragma once
// The Python `Instrument`: the subclassable base of every product class. It
// holds its own copy of the identifier, set by construction and again by
// every call of its initialiser, and belongs to the thread that created it.

#include <optional>
#include <string_view>

#include "lib/thread_binding.hpp"

namespace ravelind::py {

// The layout every instrument object starts with.
struct InstrumentObject {
    PyObject_HEAD
    ThreadBinding binding;
    // An exact str of its own.
    PyObject* identifier;
};

struct InstrumentClass {
    static PyResult<PyObject*> type();
    static bool is_instance(PyObject* object);

    // The `identifier` argument of a constructor taking (identifier, ...):
    // the first positional argument or the keyword, which must be a str.
    static PyResult<Ref> identifier_argument(PyObject* args, PyObject* kwargs, const char* function);

    // Fills the base part of a freshly allocated instrument object (a
    // product included): the creating thread and a copy of the identifier.
    static PyResult<void> init_base(PyObject* self, std::string_view identifier);
    // Releases the base part; the object's own deallocation calls it.
    static void clear_base(PyObject* self) noexcept;
    // The identifier of an instrument object; nothing when its text cannot
    // be read.
    static std::optional<std::string_view> identifier_of(PyObject* instrument);
};

}  // namespace ravelind::py
