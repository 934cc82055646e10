#pragma once
// The Python market-data stores: `QuoteStore` (immutable), `FixingStore`
// and `FxStore` (growing through `add`, under the access discipline).

#include "lib/ref.hpp"
#include "quotes/fixing_store.hpp"
#include "quotes/fx_store.hpp"
#include "quotes/quote_store.hpp"

namespace ravelind::py {

struct QuoteStoreClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const QuoteStore& store);
    static bool is_instance(PyObject* object);
    static const QuoteStore& value_of(PyObject* object);
};

struct FixingStoreClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const FixingStore& store);
    static bool is_instance(PyObject* object);
    // A copy, taken under shared access (the fixings stay shared until a change).
    static PyResult<FixingStore> copy_of(PyObject* object);
};

struct FxStoreClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const FxStore& store);
    static bool is_instance(PyObject* object);
    // An independent copy, taken under shared access.
    static PyResult<FxStore> copy_of(PyObject* object);
};

}  // namespace ravelind::py
