#pragma once
// The Python `CallScheduleEntry`: one validated issuer call of a callable
// bond, a single date or an inclusive window, with its strike. Immutable and
// usable from any thread.

#include "instruments/fixedincome/call_schedule.hpp"
#include "lib/ref.hpp"

namespace ravelind::py {

struct CallScheduleEntryClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const CallScheduleEntry& entry);
    static bool is_instance(PyObject* object);
    static const CallScheduleEntry& value_of(PyObject* object);
};

}  // namespace ravelind::py
