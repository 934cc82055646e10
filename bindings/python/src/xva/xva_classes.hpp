#pragma once
// The Python XVA classes: `XvaConfig` and `CsaTerms` over their library
// records, `NettingSet` (a name, its trades by reference and its terms),
// and the results `XvaResult` and `ExposureProfile`.

#include "lib/ref.hpp"
#include "xva/exposure_simulation.hpp"
#include "xva/netting_set.hpp"
#include "xva/xva_config.hpp"

namespace ravelind::py {

struct XvaConfigClass {
    static PyResult<PyObject*> type();
    static bool is_instance(PyObject* object);
    static const XvaEngineConfig& value_of(PyObject* object);
};

struct CsaTermsClass {
    static PyResult<PyObject*> type();
    static bool is_instance(PyObject* object);
    static const CsaTerms& value_of(PyObject* object);
};

struct NettingSetClass {
    static PyResult<PyObject*> type();
    static bool is_instance(PyObject* object);
    static const std::string& name_of(PyObject* object);
    // The claims of the trades in trade order under a copy of the terms;
    // the first trade that gives no claims ends it.
    static PyResult<NettingSet> build(PyObject* object);
};

struct XvaResultClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> from_rv(const ExposureResult& result);
};

struct ExposureProfileClass {
    static PyResult<PyObject*> type();
};

}  // namespace ravelind::py
