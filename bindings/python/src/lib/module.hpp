#pragma once
// The `ravelind` module definition: multi-phase start-up with one execution
// step, which registers the classes in their fixed order and installs the
// error support.

#include "lib/ref.hpp"

namespace ravelind::py {

// The definition handed to the interpreter by PyInit_ravelind.
PyModuleDef* module_definition();

// The execution step: 0 on success, else -1 with the exception set.
int module_exec(PyObject* module);

}  // namespace ravelind::py
