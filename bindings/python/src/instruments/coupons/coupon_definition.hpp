#pragma once
// One coupon as products and loans keep it: a library coupon cashflow of one
// of the three coupon kinds (fixed, floating, option-embedded), read from a
// coupon object or its tagged dict, written as that dict, and turned back
// into a new coupon object. Templates carry 1970-01-01 as all three dates.

#include <string_view>
#include <vector>

#include "instruments/cashflows/cashflow_type.hpp"
#include "lib/ref.hpp"
#include "utils/json_record.hpp"

namespace ravelind::py {

struct CouponDefinition {
    using Value = CashflowType<double>;

    // A coupon object (copied) or a one-entry tagged dict, {"Fixed": {...}},
    // whose terms go to the coupon class's constructor as keywords.
    static PyResult<Value> from_py(PyObject* value);
    // A flat sequence of those, failures located at "{path}[{position}]".
    static PyResult<std::vector<Value>> list_from_py(PyObject* value, std::string_view path);
    // The tagged coupon dict: {kind name: terms}, keys sorted, a template
    // without its dates.
    static PyResult<Json> specification(const Value& definition);
    // A new object of the coupon's class holding a copy.
    static PyResult<Ref> to_python(const Value& definition);
};

}  // namespace ravelind::py
