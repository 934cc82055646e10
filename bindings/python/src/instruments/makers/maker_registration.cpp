/*
 * Fills a module with the maker classes in an order that matters. The base class goes in first, so
 * it is already in the namespace when the script runs there. The function `_initialize_makers` is
 * then looked up on the module and called with that same namespace, and the classes it returns are
 * stored back.
 */
#include "instruments/makers/maker_registration.hpp"

#include <fmt/format.h>

#include "common/errors.hpp"
#include "instruments/makers/make_instrument_class.hpp"
#include "instruments/makers/maker_script.hpp"
#include "lib/script.hpp"

namespace ravelind::py::makers {

PyResult<void> register_makers(PyObject* module) {
    PyObject* make_instrument = RV_TRY(MakeInstrumentClass::type());
    RV_CHECK(errors::add_to_module(module, "MakeInstrument", make_instrument));
    // A borrowed reference that the module keeps alive, so it is not released here.
    PyObject* namespace_dict = PyModule_GetDict(module);
    RV_CHECK(run_script(detail::maker_script, namespace_dict));
    auto initialize = RV_TRY(checked(PyObject_GetAttrString(module, "_initialize_makers")));
    auto made = RV_TRY(checked(PyObject_CallOneArg(initialize.get(), namespace_dict)));
    if (!PyDict_Check(made.get()))
        return PyFail(Error::make(PyExc_TypeError,
                                  fmt::format("'{}' object cannot be converted to 'dict'", type_name(made.get()))));
    Py_ssize_t position = 0;
    PyObject *name = nullptr, *cls = nullptr;
    while (PyDict_Next(made.get(), &position, &name, &cls))
        RV_CHECK(checked_status(PyDict_SetItem(namespace_dict, name, cls)));
    return {};
}

}  // namespace ravelind::py::makers
