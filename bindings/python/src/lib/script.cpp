/*
 * Compiles Python text and executes it in the caller's dict, where its definitions remain.
 */
#include "lib/script.hpp"

#include <cstring>

namespace ravelind::py {

PyResult<void> run_script(const char* source, std::size_t size, PyObject* namespace_dict) {
    // Py_CompileString stops at the first NUL, so one inside the text would silently cut the
    // script short.
    if (std::strlen(source) != size) stop("an embedded script contains no NUL bytes");
    if (!PyDict_GetItemString(namespace_dict, "__builtins__"))
        RV_CHECK(checked_status(PyDict_SetItemString(namespace_dict, "__builtins__", PyEval_GetBuiltins())));
    auto code = RV_TRY(checked(Py_CompileString(source, "<string>", Py_file_input)));
    RV_CHECK(checked(PyEval_EvalCode(code.get(), namespace_dict, namespace_dict)));
    return {};
}

}  // namespace ravelind::py
