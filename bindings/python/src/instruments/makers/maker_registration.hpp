#pragma once
// The maker classes of the module: `MakeInstrument` and the named makers
// (`MakeSwap`, `MakeTrade`, ...), which the maker script creates as thin
// Python subclasses over the product classes already registered.

#include "lib/ref.hpp"

namespace ravelind::py::makers {

// Adds MakeInstrument, runs the maker script in the module's namespace and
// stores the named makers it makes there; the first failure aborts the import.
PyResult<void> register_makers(PyObject* module);

}  // namespace ravelind::py::makers
