#include "lib/type_builder.hpp"

namespace ravelind::py {

PyResult<Ref> build_type(const ClassSpec& spec) {
    std::vector<PyType_Slot> slots = spec.slots;
    if (spec.doc) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    if (spec.new_function) slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.new_function)});
    if (spec.methods) slots.push_back({Py_tp_methods, spec.methods});
    if (spec.getset) slots.push_back({Py_tp_getset, spec.getset});
    slots.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT;
    if (!spec.new_function) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    if (spec.subclassable) flags |= Py_TPFLAGS_BASETYPE;
    if (spec.gc) flags |= Py_TPFLAGS_HAVE_GC;

    PyType_Spec type_spec{spec.name, spec.basicsize, 0, flags, slots.data()};
    return checked(PyType_FromSpec(&type_spec));
}

}  // namespace ravelind::py
