#pragma once
// The Python `MakeInstrument`: a product class and the keyword arguments of
// its constructor, some dates given as tenors. `build` constructs the
// product from the parameters alone; `build_using(context)` first counts every
// tenor from the context's reference date (or from another date of the same
// product) and turns the tenor lists into the explicit lists the products
// take. Makers are not instruments; they are fixed at construction,
// subclassable and bound to their creating thread.

#include "lib/ref.hpp"

namespace ravelind::py {

struct MakeInstrumentClass {
    static PyResult<PyObject*> type();
    // An instance of MakeInstrument or of any subclass (the named makers).
    static bool is_instance(PyObject* object);
};

}  // namespace ravelind::py
