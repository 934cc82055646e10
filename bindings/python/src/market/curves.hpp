#pragma once
// The standalone zero-rate curves: `ZeroRateTermStructure` (dated pillars)
// and `TenorBasedZeroRateTermStructure` (tenor pillars), immutable and not
// bound to a thread, each over one plain library curve.

#include "curves/zero_rate_term_structure.hpp"
#include "lib/ref.hpp"

namespace ravelind::py {

struct ZeroRateTermStructureClass {
    static PyResult<PyObject*> type();
    // A new object holding a copy of the curve.
    static PyResult<Ref> make(const ZeroRateTermStructure<double>& curve);
};

struct TenorBasedZeroRateTermStructureClass {
    static PyResult<PyObject*> type();
};

// The dated curve an object of either class holds; null for anything else.
const ZeroRateTermStructure<double>* zero_curve_of(PyObject* value);

// A copy of the dated curve a value gives: a curve object of either class
// (the tenor-based one as its dated equivalent), else the record form read
// as `ZeroRateTermStructure.from_dict` reads it.
PyResult<ZeroRateTermStructure<double>> extract_zero_curve(PyObject* value);

}  // namespace ravelind::py
