#pragma once
// The Python `Calendar` class: one library calendar with its holiday edits
// per object, compared by identity; and the date argument with the year
// range the calendar rules are tabulated for.

#include "lib/ref.hpp"
#include "time/calendars/calendar.hpp"

namespace ravelind::py {

struct CalendarClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(Calendar calendar);
    static bool is_instance(PyObject* object);
    static const Calendar& value_of(PyObject* object);
};

// A date argument whose year lies in 1902..2198.
PyResult<Date> calendar_date(PyObject* value);

}  // namespace ravelind::py
