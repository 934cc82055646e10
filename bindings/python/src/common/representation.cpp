/*
 * Turns JSON records into Python data and gives record classes their repr and mapping behaviour.
 * Conversion walks the JSON value recursively, and each step hands back either an owned reference
 * or a Python error that stops the whole conversion. The mapping side stores nothing: keys, item
 * and class_repr each call the object's to_dict() afresh, so they reflect what it returns at that
 * moment. The slot functions wrap these for the Python type tables that mapping_slots fills.
 */
#include "common/representation.hpp"

#include <algorithm>

#include "lib/entry.hpp"

namespace ravelind::py::representation {

PyResult<Ref> json_to_python(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return Ref::borrow(Py_None);
        case Json::value_t::boolean: return Ref::borrow(value.get<bool>() ? Py_True : Py_False);
        case Json::value_t::number_integer: return checked(PyLong_FromLongLong(value.get<std::int64_t>()));
        // Unsigned numbers need their own call: 18446744073709551615 does not fit a signed 64-bit
        // integer.
        case Json::value_t::number_unsigned: return checked(PyLong_FromUnsignedLongLong(value.get<std::uint64_t>()));
        case Json::value_t::number_float: return checked(PyFloat_FromDouble(value.get<double>()));
        case Json::value_t::string: return text(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            auto list = RV_TRY(checked(PyList_New(0)));
            for (const auto& item : value) {
                auto converted = RV_TRY(json_to_python(item));
                // PyList_Append takes its own reference, so converted may drop its one at the end
                // of each pass.
                RV_CHECK(checked_status(PyList_Append(list.get(), converted.get())));
            }
            return list;
        }
        case Json::value_t::object: {
            // The pointers refer to the key strings inside value, which stays unchanged while they
            // are in use.
            std::vector<const std::string*> keys;
            for (const auto& [key, item] : value.items()) keys.push_back(&key);
            // Byte order, as std::string compares.
            std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
            // A Python dict keeps insertion order, so inserting in sorted order fixes the order
            // callers see: "B" comes before "a", since its byte is smaller.
            auto dict = RV_TRY(checked(PyDict_New()));
            for (const std::string* key : keys) {
                auto name = RV_TRY(text(*key));
                auto converted = RV_TRY(json_to_python(value.at(*key)));
                RV_CHECK(checked_status(PyDict_SetItem(dict.get(), name.get(), converted.get())));
            }
            return dict;
        }
        default: break;
    }
    // Reached by binary and discarded values, the JSON types with no case above.
    return PyFail(conversion::rv_err(RVError::serialization("a JSON value without a Python form")));
}

PyResult<Ref> json_to_dict(const Json& value) {
    if (value.is_string()) {
        Json wrapped = Json::object();
        // The second call sees an object, not a string, so this recurses only once: "X" becomes
        // {"X": null} and then {"X": None}.
        wrapped[value.get<std::string>()] = nullptr;
        return json_to_dict(wrapped);
    }
    auto converted = json_to_python(value);
    if (converted) return converted;
    // A failure of the conversion is a serialization error of the record.
    auto shown = str_of(converted.error().object());
    // If str() of the error fails too, the fixed text is used, so the caller still gets a
    // serialization error.
    return PyFail(conversion::rv_err(RVError::serialization(shown ? *shown : std::string("conversion to Python failed"))));
}

namespace {

// The object's own to_dict(), which must be a dict.
PyResult<Ref> own_dict(PyObject* object) {
    // The subclass check below also accepts dict subclasses, and its message names the type that
    // to_dict() returned, not the object's.
    auto fields = RV_TRY(checked(PyObject_CallMethod(object, "to_dict", nullptr)));
    if (!PyDict_Check(fields.get()))
        return PyFail(Error::make(PyExc_TypeError,
                                  fmt::format("'{}' object cannot be converted to 'dict'", type_name(fields.get()))));
    return fields;
}

}  // namespace

PyResult<Ref> keys(PyObject* object) {
    auto fields = RV_TRY(own_dict(object));
    // A snapshot: a key's str() may run code that changes the dict.
    auto out = RV_TRY(checked(PyDict_Keys(fields.get())));
    // A subclass's to_dict may use keys of any type; each is listed as its str().
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(out.get()); i < n; ++i) {
        // Replacing entries in place keeps the dict's order, and keys with equal text stay as
        // separate entries: 1 and "1" both list as "1".
        auto shown = RV_TRY(checked(PyObject_Str(PyList_GET_ITEM(out.get(), i))));
        // The list owns the reference it is given.
        RV_CHECK(checked_status(PyList_SetItem(out.get(), i, shown.release())));
    }
    return out;
}

PyResult<Ref> item(PyObject* object, PyObject* key) {
    auto fields = RV_TRY(own_dict(object));
    PyObject* found = PyDict_GetItemWithError(fields.get(), key);
    // found is borrowed from the dict, which may die with fields on return, so the result takes
    // its own reference first.
    if (found) return Ref::borrow(found);
    // A null result means either a missing key or a failed lookup, such as an unhashable key; only
    // the error indicator tells them apart.
    if (PyErr_Occurred()) return PyFail(Error::fetch());
    // Made directly: PyErr_SetObject would unpack a tuple key.
    auto missing = RV_TRY(checked(PyObject_CallOneArg(PyExc_KeyError, key)));
    return PyFail(Error::from(std::move(missing)));
}

PyResult<Ref> keys_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":keys", const_cast<char**>(keywords))) return PyFail(Error::fetch());
    return keys(self);
}

PyObject* subscript_slot(PyObject* self, PyObject* key) {
    return entry([&] { return item(self, key); });
}

PyObject* repr_slot(PyObject* self) {
    return entry([&] { return class_repr(self); });
}

std::vector<PyType_Slot> mapping_slots(destructor dealloc) {
    return {
        {Py_tp_repr, reinterpret_cast<void*>(&repr_slot)},
        {Py_mp_subscript, reinterpret_cast<void*>(&subscript_slot)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    };
}

PyResult<Ref> class_repr(PyObject* object) {
    auto fields = RV_TRY(own_dict(object));
    const std::string class_name = type_name(object);
    // A tagged form is unwrapped when its tag equals the class name: {"FixedRateCoupon": {"rate":
    // 1}} prints as FixedRateCoupon(rate=1). With any other tag the outer dict is printed.
    if (PyDict_GET_SIZE(fields.get()) == 1) {
        Py_ssize_t position = 0;
        PyObject *key = nullptr, *value = nullptr;
        PyDict_Next(fields.get(), &position, &key, &value);
        if (PyUnicode_Check(key) && PyDict_Check(value)) {
            auto name = RV_TRY(utf8(key));
            // The inner dict gets its own reference before the assignment releases the outer one
            // that held it.
            if (name == class_name) fields = Ref::borrow(value);
        }
    }
    // A snapshot: the reprs may run code that changes the dict.
    auto items = RV_TRY(checked(PyDict_Items(fields.get())));
    std::string out = class_name + "(";
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.get()); i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        // Keys print through str() and values through repr(), so {"a": "x"} gives a='x'; an empty
        // dict gives just the name and "()".
        auto key_text = RV_TRY(str_of(PyTuple_GET_ITEM(item, 0)));
        auto shown = RV_TRY(checked(PyObject_Repr(PyTuple_GET_ITEM(item, 1))));
        auto value_text = RV_TRY(utf8(shown.get()));
        if (i > 0) out += ", ";
        out += key_text;
        out += '=';
        out += value_text;
    }
    out += ')';
    return text(out);
}

}  // namespace ravelind::py::representation
