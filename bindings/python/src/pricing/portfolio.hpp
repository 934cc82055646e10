#pragma once
// The Python `Portfolio`: a named, ordered list of trade objects valued as one
// position by `PricingContext.evaluate`. It holds the library portfolio over
// owning references, so the library checks its inputs; the members stay
// Python objects until the valuation reaches them.

#include "core/portfolio.hpp"
#include "lib/ref.hpp"

namespace ravelind::py {

struct PortfolioClass {
    static PyResult<PyObject*> type();
    static bool is_instance(PyObject* object);
    // The library portfolio, after the thread check.
    static PyResult<const Portfolio<Ref>*> portfolio_of(PyObject* portfolio);
};

}  // namespace ravelind::py
