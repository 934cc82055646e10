/*
 * Turns a `ClassSpec` into a heap type, appending the optional slots that are set to a copy of the
 * spec's own and deriving the flags.
 */
#include "lib/type_builder.hpp"

namespace ravelind::py {

PyResult<Ref> build_type(const ClassSpec& spec) {
    std::vector<PyType_Slot> slots = spec.slots;
    if (spec.doc) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    if (spec.new_function) slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.new_function)});
    if (spec.methods) slots.push_back({Py_tp_methods, spec.methods});
    if (spec.getset) slots.push_back({Py_tp_getset, spec.getset});
    if (spec.members) slots.push_back({Py_tp_members, spec.members});
    // The zero slot ends the array, so it goes last, before the data pointer is taken.
    slots.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT;
    // Omitting Py_tp_new alone would let the type inherit its base's.
    if (!spec.new_function) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    if (spec.subclassable) flags |= Py_TPFLAGS_BASETYPE;
    if (spec.gc) flags |= Py_TPFLAGS_HAVE_GC;

    PyType_Spec type_spec{spec.name, spec.basicsize, 0, flags, slots.data()};
    if (!spec.base) return checked(PyType_FromSpec(&type_spec));
    auto bases = RV_TRY(checked(PyTuple_Pack(1, spec.base)));
    return checked(PyType_FromSpecWithBases(&type_spec, bases.get()));
}

}  // namespace ravelind::py
