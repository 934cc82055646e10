#pragma once
// The Python `DateTime` class: one UTC instant per object, ordered and
// hashed by value, and the conversion of timestamp arguments.

#include "lib/ref.hpp"
#include "time/date_time.hpp"

namespace ravelind::py {

struct DateTimeClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const DateTime& instant);
    static bool is_instance(PyObject* object);
    static const DateTime& value_of(PyObject* object);
};

// A timestamp argument: a DateTime, RFC 3339 text, or an object whose
// isoformat() gives such text; converted to UTC.
PyResult<DateTime> extract_datetime(PyObject* value);

}  // namespace ravelind::py
