#include "common/enums.hpp"

#include <fmt/ranges.h>

#include "lib/siphash.hpp"
#include "utils/text.hpp"

namespace ravelind::py::enums {

namespace {

const VariantObject& as_variant(PyObject* self) { return *reinterpret_cast<VariantObject*>(self); }

std::string_view name_of(PyObject* self) {
    const auto& v = as_variant(self);
    return v.info->names[v.index];
}

PyObject* variant_str(PyObject* self) {
    return entry([&] { return text(name_of(self)); });
}

PyObject* variant_repr(PyObject* self) {
    return entry([&] { return text(fmt::format("{}.{}", as_variant(self).info->name, name_of(self))); });
}

PyObject* variant_int(PyObject* self) { return PyLong_FromUnsignedLong(as_variant(self).index); }

Py_hash_t variant_hash(PyObject* self) { return value_hash(static_cast<std::uint64_t>(as_variant(self).index)); }

// Equality within one class only; no ordering.
PyObject* variant_richcompare(PyObject* self, PyObject* other, int op) {
    if (Py_TYPE(other) != Py_TYPE(self) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = as_variant(self).index == as_variant(other).index;
    return Ref::borrow(equal == (op == Py_EQ) ? Py_True : Py_False).release();
}

void variant_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

}  // namespace

PyResult<Ref> build_class(const ClassInfo& info, const char* qualified_name, const char* doc, PyMethodDef* methods,
                          std::span<PyObject*> objects) {
    ClassSpec spec;
    spec.name = qualified_name;
    spec.doc = doc;
    spec.basicsize = sizeof(VariantObject);
    spec.methods = methods;
    spec.slots = {
        {Py_tp_str, reinterpret_cast<void*>(&variant_str)},
        {Py_tp_repr, reinterpret_cast<void*>(&variant_repr)},
        {Py_tp_hash, reinterpret_cast<void*>(&variant_hash)},
        {Py_tp_richcompare, reinterpret_cast<void*>(&variant_richcompare)},
        {Py_nb_int, reinterpret_cast<void*>(&variant_int)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&variant_dealloc)},
    };
    auto type = RV_TRY(build_type(spec));
    auto* cls = reinterpret_cast<PyTypeObject*>(type.get());
    for (std::size_t i = 0; i < info.names.size(); ++i) {
        auto object = RV_TRY(checked(cls->tp_alloc(cls, 0)));
        auto* variant = reinterpret_cast<VariantObject*>(object.get());
        variant->info = &info;
        variant->index = static_cast<std::uint8_t>(i);
        const std::string name(info.names[i]);
        RV_CHECK(checked_status(PyObject_SetAttrString(type.get(), name.c_str(), object.get())));
        // One object per variant for the life of the process.
        objects[i] = object.release();
    }
    return type;
}

PyResult<std::size_t> find_variant(const ClassInfo& info, std::string_view text) {
    for (std::size_t i = 0; i < info.names.size(); ++i)
        if (ascii_iequals(info.names[i], text)) return i;
    return PyFail(errors::invalid_value(
        fmt::format("invalid {} '{}' (expected one of: {})", info.name, text, fmt::join(info.names, ", "))));
}

const ClassInfo* variant_info(PyObject* object) {
    if (Py_TYPE(object)->tp_str != &variant_str) return nullptr;
    return as_variant(object).info;
}

std::string_view variant_name(PyObject* object) { return name_of(object); }

// ---------------------------------------------------------------- the class template

template <const auto& Decl>
PyMethodDef EnumClass<Decl>::methods[2] = {method<&EnumClass<Decl>::parse_method>("parse", Decl.parse_doc, METH_STATIC),
                                           {}};

template <const auto& Decl>
std::array<PyObject*, EnumClass<Decl>::size> EnumClass<Decl>::objects{};

template <const auto& Decl>
PyResult<PyObject*> EnumClass<Decl>::type() {
    static ProcessOnce once;
    return once.get([] {
        static const std::string qualified = fmt::format("ravelind.{}", Decl.name);
        return build_class(info, qualified.c_str(), Decl.doc, methods, objects);
    });
}

template <const auto& Decl>
PyResult<Ref> EnumClass<Decl>::variant(std::size_t index) {
    RV_CHECK(type());
    return Ref::borrow(objects[index]);
}

template <const auto& Decl>
PyResult<Ref> EnumClass<Decl>::from_value(Value value) {
    for (std::size_t i = 0; i < size; ++i)
        if (Decl.variants[i].value == value) return variant(i);
    stop("{}: value without a variant", Decl.name);
}

template <const auto& Decl>
PyResult<Ref> EnumClass<Decl>::parse(std::string_view text) {
    RV_CHECK(type());
    const std::size_t index = RV_TRY(find_variant(info, text));
    return variant(index);
}

template <const auto& Decl>
auto EnumClass<Decl>::extract(PyObject* value) -> PyResult<Value> {
    PyObject* cls = RV_TRY(type());
    if (Py_TYPE(value) == reinterpret_cast<PyTypeObject*>(cls))
        return Decl.variants[reinterpret_cast<VariantObject*>(value)->index].value;
    if (PyUnicode_Check(value)) {
        const auto text = RV_TRY(utf8(value));
        return Decl.variants[RV_TRY(find_variant(info, text))].value;
    }
    return PyFail(errors::invalid_type(value, Decl.expected, Decl.path));
}

template <const auto& Decl>
PyResult<Ref> EnumClass<Decl>::parse_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"s", nullptr};
    const auto [s] = RV_TRY(bind<1>(args, kwargs, "O:parse", keywords));
    const auto text = RV_TRY(text_arg(s, "parse", "s"));
    return parse(text);
}

template class EnumClass<frequency>;
template class EnumClass<time_unit>;
template class EnumClass<business_day_convention>;
template class EnumClass<date_generation_rule>;
template class EnumClass<payment_structure>;
template class EnumClass<cap_floor_type>;
template class EnumClass<caplet_floorlet_type>;
template class EnumClass<option_type>;
template class EnumClass<swaption_type>;

}  // namespace ravelind::py::enums
