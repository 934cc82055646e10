#pragma once
// Read-only Python views of constructed market objects. A view keeps the
// element's index and a handle sharing the object with the cache that built
// it (never a copy), reads it on every call, and never records on the tape.
// Views belong to the thread that made them.

#include "core/elements/monte_carlo_simulation_element.hpp"
#include "core/elements/volatility_cube_element.hpp"
#include "core/elements/volatility_surface_element.hpp"
#include "curves/curve_element.hpp"
#include "lib/ref.hpp"

namespace ravelind::py {

struct DiscountCurveClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const DiscountCurveElement& element);
    // The element a view holds; null for any other object.
    static const DiscountCurveElement* element_of(PyObject* object);
};

struct VolatilitySurfaceClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const VolatilitySurfaceElement& element);
};

struct VolatilityCubeClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const VolatilityCubeElement& element);
};

// Also keeps its own copy of the element's Hull-White calibration records.
struct SimulationClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const MonteCarloSimulationElement& element);
};

}  // namespace ravelind::py
