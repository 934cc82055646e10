#pragma once
// The Python `InterestRate`: an annual rate with its day counter,
// compounding and frequency; the rate of a fixed coupon. Immutable and
// usable from any thread.

#include "lib/ref.hpp"
#include "rates/interest_rate.hpp"

namespace ravelind::py {

struct InterestRateClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const InterestRate<double>& rate);
    static bool is_instance(PyObject* object);
    static const InterestRate<double>& value_of(PyObject* object);
};

}  // namespace ravelind::py
