#pragma once
// The number rules the coupon classes, payoff expressions and interest rates
// share: one finiteness message for every rate, spread, fixing and payoff
// constant given from Python, and "anything convertible to a float".

#include <cmath>
#include <optional>

#include "common/errors.hpp"
#include "lib/ref.hpp"

namespace ravelind::py::coupons {

inline constexpr const char* not_finite =
    "Coupon rates, spreads, fixings, and payoff constants must be finite";

inline PyResult<double> finite(double value) {
    if (!std::isfinite(value)) return PyFail(errors::invalid_value(not_finite));
    return value;
}

// The value as a float when the interpreter can convert it; nothing when it
// is no number (the TypeError of the conversion is dropped, any other
// failure, such as an overflow, is kept).
inline PyResult<std::optional<double>> as_number(PyObject* value) {
    if (!PyFloat_Check(value) && !PyIndex_Check(value) &&
        !(Py_TYPE(value)->tp_as_number && Py_TYPE(value)->tp_as_number->nb_float))
        return std::optional<double>{};
    const double out = PyFloat_AsDouble(value);
    if (out == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return PyFail(Error::fetch());
        PyErr_Clear();
        return std::optional<double>{};
    }
    return std::optional<double>(out);
}

}  // namespace ravelind::py::coupons
