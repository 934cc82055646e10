#pragma once
// The Python `Request` class: one library request per object, compared and
// hashed by value; the kinds without data are class attributes.

#include "core/request.hpp"
#include "lib/ref.hpp"

namespace ravelind::py {

struct RequestClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const Request& request);
    static bool is_instance(PyObject* object);
    static const Request& value_of(PyObject* object);
};

// The request text reader ("npv", "fair_rate(3)", ...); failures are the
// invalid-value error ready to raise.
PyResult<Request> read_request(std::string_view text);

}  // namespace ravelind::py
