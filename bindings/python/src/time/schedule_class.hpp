#pragma once
// The Python `Schedule` class: a generated schedule, checked before and
// after generation, read-only afterwards and compared by identity.

#include "lib/ref.hpp"
#include "time/schedule.hpp"

namespace ravelind::py {

struct ScheduleClass {
    static PyResult<PyObject*> type();
};

}  // namespace ravelind::py
