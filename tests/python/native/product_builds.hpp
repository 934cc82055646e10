#pragma once
// The product builds reached from the test-only module.

#include "lib/ref.hpp"

namespace ravelind::py::testing {

// build_trade_dual(product, **position), claims(product, **position),
// build_trade(product, **position) and valued_trade(product, **position),
// with the position given as the trade's fields (trade_date defaults to
// 2025-01-02).
PyResult<Ref> build_trade_dual_function(PyObject*, PyObject* args, PyObject* kwargs);
PyResult<Ref> claims_function(PyObject*, PyObject* args, PyObject* kwargs);
PyResult<Ref> build_trade_function(PyObject*, PyObject* args, PyObject* kwargs);
// The trade the pricing layer values: build_trade_dual or build_trade,
// whichever the product's class has.
PyResult<Ref> valued_trade_function(PyObject*, PyObject* args, PyObject* kwargs);

}  // namespace ravelind::py::testing
