#pragma once
// The Python `IMM` class: static IMM date and code functions that check
// their arguments before the library functions, which stop on misuse.

#include "lib/ref.hpp"

namespace ravelind::py {

struct IMMClass {
    static PyResult<PyObject*> type();
};

}  // namespace ravelind::py
