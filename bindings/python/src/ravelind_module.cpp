// The extension module's one exported symbol.

#include "lib/module.hpp"

PyMODINIT_FUNC PyInit_ravelind() { return PyModuleDef_Init(ravelind::py::module_definition()); }
