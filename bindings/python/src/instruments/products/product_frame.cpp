/*
 * Adds a note naming the argument to an existing Python error.
 */
#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products::detail {

Error with_note(Error error, std::string_view name) {
    auto note = text(fmt::format("while processing '{}'", name));
    // `add_note` exists from Python 3.11; when it fails, the original error is returned without
    // the note.
    if (!note || !checked(PyObject_CallMethod(error.object(), "add_note", "O", note->get()))) PyErr_Clear();
    return error;
}

}  // namespace ravelind::py::products::detail
