#pragma once
// The Python `Date` class: one library date per object, ordered and hashed
// by value, with day and period arithmetic.

#include "lib/ref.hpp"
#include "time/date.hpp"

namespace ravelind::py {

struct DateClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const Date& date);
    static bool is_instance(PyObject* object);
    static const Date& value_of(PyObject* object);
};

}  // namespace ravelind::py
