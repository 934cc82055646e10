#pragma once
// The Python `MarketIndex` class: one library market index per object,
// compared and hashed by value; the plain indices are class attributes.

#include "indices/market_index.hpp"
#include "lib/ref.hpp"

namespace ravelind::py {

struct MarketIndexClass {
    static PyResult<PyObject*> type();
    // A new object holding a copy of the index.
    static PyResult<Ref> make(const MarketIndex& index);
    static bool is_instance(PyObject* object);
    static const MarketIndex& value_of(PyObject* object);
};

}  // namespace ravelind::py
