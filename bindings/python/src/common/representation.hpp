#pragma once
// Dict and text forms of the module's record-holding classes.

#include <vector>

#include "common/conversion.hpp"
#include "utils/json_record.hpp"

namespace ravelind::py::representation {

// A JSON value as Python data: objects as dicts with their keys in ascending
// byte order, null as None.
PyResult<Ref> json_to_python(const Json& value);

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

// ---------------------------------------------------------------- the mapping protocol
// Classes whose dict form is their to_dict() behave as read-only mappings of
// it: keys() lists its keys in order and obj[key] gives one entry, so that
// dict(obj) == obj.to_dict(); the representation is class_repr. to_dict is
// called by name, so a Python subclass that overrides it changes all three;
// one that returns no dict fails with a TypeError.

// The keys of the object's to_dict() as `str`, a list in the dict's order.
PyResult<Ref> keys(PyObject* object);
// The entry of the object's to_dict() under the key; KeyError when it has none.
PyResult<Ref> item(PyObject* object, PyObject* key);

// The `keys` method body (no arguments) and its docstring.
PyResult<Ref> keys_method(PyObject* self, PyObject* args, PyObject* kwargs);
inline constexpr const char keys_doc[] = "keys($self)\n--\n\nKeys in the serialized dictionary; supports dict(obj).";

// The item-access and repr slots of the protocol.
PyObject* subscript_slot(PyObject* self, PyObject* key);
PyObject* repr_slot(PyObject* self);

// Those two slots and the class's deallocation, for a class's spec.
std::vector<PyType_Slot> mapping_slots(destructor dealloc);

}  // namespace ravelind::py::representation
