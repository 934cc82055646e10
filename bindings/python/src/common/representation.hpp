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

// The read-only mapping protocol of the record-backed classes, over their
// own to_dict() looked up by name, so dict(obj) == obj.to_dict().
// The keys of to_dict(), in its order; a TypeError when it is not a dict.
PyResult<Ref> keys(PyObject* object);
// to_dict()[key]; a missing key raises the dict's KeyError.
PyResult<Ref> item(PyObject* object, PyObject* key);

// Their slots and method row, for a class's type spec.
PyObject* repr_slot(PyObject* self) noexcept;
PyObject* subscript_slot(PyObject* self, PyObject* key) noexcept;
PyResult<Ref> keys_method(PyObject* self, PyObject* args, PyObject* kwargs);
inline constexpr const char* keys_doc = "keys($self)\n--\n\nKeys in the serialized dictionary; supports dict(obj).";

}  // namespace ravelind::py::representation
