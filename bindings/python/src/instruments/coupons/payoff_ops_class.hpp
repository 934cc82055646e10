#pragma once
// The Python `PayoffOps`: an immutable payoff expression over one index
// fixing (floors, caps, collars, leverage, margins) for option-embedded
// coupons. Builders and operators copy their operands; no two objects share
// nodes. Usable from any thread.

#include "core/payoff_ops.hpp"
#include "lib/ref.hpp"

namespace ravelind::py {

struct PayoffOpsClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(PayoffOps payoff);
    static bool is_instance(PyObject* object);
    static const PayoffOps& value_of(PyObject* object);

    // The one reading of a value that stands for an expression: a PayoffOps
    // object (copied), a finite number (a constant), else the payoff record
    // under the label "payoff operations".
    static PyResult<PayoffOps> extract(PyObject* value);
};

}  // namespace ravelind::py
