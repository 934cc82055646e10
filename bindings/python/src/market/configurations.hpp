#pragma once
// The Python configuration classes: each wraps one library configuration
// record and offers its dict forms and the read-only mapping protocol; one
// template serves them all, with per-class builders beside it.

#include <vector>

#include "core/pricer_configuration.hpp"
#include "lib/ref.hpp"

namespace ravelind::py {

template <class Record>
struct ConfigurationClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const Record& record);
    static bool is_instance(PyObject* object);
    static const Record& value_of(PyObject* object);
};

extern template struct ConfigurationClass<PricerConfiguration>;

using PricerConfigurationClass = ConfigurationClass<PricerConfiguration>;

}  // namespace ravelind::py
