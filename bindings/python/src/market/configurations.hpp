#pragma once
// The Python configuration classes and the loan terms: each wraps one
// library record and offers its dict forms and the read-only mapping
// protocol; one template serves them all, with per-class builders beside it.

#include "lib/ref.hpp"

namespace ravelind {
// Declared only: users of the classes need not see the records' headers.
class CurveConfiguration;
struct CreditCurveConfiguration;
struct VolatilitySurfaceConfiguration;
struct VolatilityCubeConfiguration;
struct PricerConfiguration;
struct SimulationConfiguration;
class LoanRepaymentStructure;
class PrepaymentModelConfiguration;
}  // namespace ravelind

namespace ravelind::py {

// Defined and instantiated, for each record, in configurations.cpp.
template <class Record>
struct ConfigurationClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const Record& record);
    static bool is_instance(PyObject* object);
    static const Record& value_of(PyObject* object);
};

using CurveConfigurationClass = ConfigurationClass<CurveConfiguration>;
using CreditCurveConfigurationClass = ConfigurationClass<CreditCurveConfiguration>;
using VolatilitySurfaceConfigurationClass = ConfigurationClass<VolatilitySurfaceConfiguration>;
using VolatilityCubeConfigurationClass = ConfigurationClass<VolatilityCubeConfiguration>;
using PricerConfigurationClass = ConfigurationClass<PricerConfiguration>;
using SimulationConfigurationClass = ConfigurationClass<SimulationConfiguration>;
// The loan terms: no constructor, static builders that check types only.
using LoanRepaymentStructureClass = ConfigurationClass<LoanRepaymentStructure>;
using PrepaymentModelConfigurationClass = ConfigurationClass<PrepaymentModelConfiguration>;

}  // namespace ravelind::py
