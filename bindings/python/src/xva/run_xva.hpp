#pragma once
// `PricingContext.run_xva`: the netting sets' claims, the market frozen from
// the context's view into an engine, the run and its `XvaResult`.

#include "lib/ref.hpp"

namespace ravelind::py {

inline constexpr const char run_xva_doc[] =
    "run_xva($self, config, netting_sets)\n--\n\n"
    "Runs the XVA engine.\n\n"
    "Parameters\n----------\n"
    "config : XvaConfig\n    Models, paths, seed, frequency.\n"
    "netting_sets : list[NettingSet]\n"
    "    Each carrying its client's `CsaTerms` (collateral treatment + credit/funding).";

// The method body; `self` is a PricingContext.
PyResult<Ref> run_xva_method(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace ravelind::py
