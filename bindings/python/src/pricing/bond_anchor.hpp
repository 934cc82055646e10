#pragma once
// The Python `BondPricingAnchor` class, and the extraction that trades use
// to read an anchor from an anchor object or its dict form.

#include "instruments/fixedincome/bond_pricing_anchor.hpp"
#include "lib/ref.hpp"

namespace ravelind::py {

struct BondPricingAnchorClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const BondPricingAnchor& anchor);
    static bool is_instance(PyObject* object);
    static const BondPricingAnchor& value_of(PyObject* object);
};

// An anchor object taken as it is, or its dict form read under the label
// "bond pricing anchor"; then validated (finite, prices positive).
PyResult<BondPricingAnchor> extract_bond_pricing_anchor(PyObject* value);

}  // namespace ravelind::py
