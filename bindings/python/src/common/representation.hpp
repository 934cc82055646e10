#pragma once
// Dict and text forms of the module's record-holding classes.

#include "common/conversion.hpp"
#include "utils/json_record.hpp"

namespace ravelind::py::representation {

// A record's JSON form as Python data: dict keys in ascending byte order at
// every level, non-finite numbers as None, and a record that is a bare
// variant name as the one-key dict {name: None}.
PyResult<Ref> json_to_dict(const Json& value);

template <class T>
PyResult<Ref> to_dict(const T& record) {
    Json value;
    try {
        value = to_json(record);
    } catch (const Json::exception& failure) {
        return PyFail(conversion::rv_err(failure));
    }
    return json_to_dict(value);
}

// "ClassName(field=repr, ...)" from the object's own to_dict().
PyResult<Ref> class_repr(PyObject* object);

}  // namespace ravelind::py::representation
