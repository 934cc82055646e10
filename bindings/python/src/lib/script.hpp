#pragma once
// Python source that the module carries as text and runs in a namespace of
// its own choosing (file mode, the namespace as globals and locals).

#include <cstddef>

#include "lib/ref.hpp"

namespace ravelind::py {

// Runs the source; a NUL byte inside it is an internal fault.
PyResult<void> run_script(const char* source, std::size_t size, PyObject* namespace_dict);

template <std::size_t N>
PyResult<void> run_script(const char (&source)[N], PyObject* namespace_dict) {
    return run_script(source, N - 1, namespace_dict);
}

}  // namespace ravelind::py
