#pragma once
// The Python `Period` class: one library period per object, equal by length
// and unit, unhashable.

#include <optional>

#include "lib/ref.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"

namespace ravelind::py {

struct PeriodClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const Period& period);
    static bool is_instance(PyObject* object);
    static const Period& value_of(PyObject* object);
};

}  // namespace ravelind::py
