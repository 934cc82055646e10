/*
 * Turns library enumerations into Python classes whose variants are objects created once, each
 * holding a pointer to its class description and an index. EnumClass::type builds the class
 * through build_class, which also fills the objects table; lookups call type first, since that
 * table is null before. Text is turned into an index by find, and the index leads to the Python
 * object through variant or to the library value through Decl.variants. Day counters, sides and
 * currencies add methods or properties of their own to this frame.
 */
#include "common/enums.hpp"

#include <fmt/ranges.h>

#include "common/conversion.hpp"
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

// Equality within one class only (and with the integers for the classes
// that ask for it); no ordering.
PyObject* variant_richcompare(PyObject* self, PyObject* other, int op) {
    // NotImplemented hands the decision back to Python: ordering ends in TypeError unless the
    // other operand supports it, and == between two variant classes falls back to identity, which
    // is false.
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    if (Py_TYPE(other) != Py_TYPE(self)) {
        if (!as_variant(self).info->options.equals_int || !PyLong_Check(other)) Py_RETURN_NOTIMPLEMENTED;
        // Compared as Python ints, so an int of any size works without an overflow check, and op
        // passes through to serve == and != alike.
        Ref index = Ref::steal(PyLong_FromUnsignedLong(as_variant(self).index));
        if (!index) return nullptr;
        return PyObject_RichCompare(index.get(), other, op);
    }
    const bool equal = as_variant(self).index == as_variant(other).index;
    // For != the comparison is inverted: unequal variants give false == false, hence True.
    return Ref::borrow(equal == (op == Py_EQ) ? Py_True : Py_False).release();
}

// An instance of a heap type owns a reference to its type. The type is read first, since self is
// gone after tp_free, and released last, since tp_free is reached through it.
void variant_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

}  // namespace

// Creates the type, then one instance per name, stored both as a class attribute and in objects.
// The instances keep the address of info, so info must outlive them; objects needs a slot for each
// name, and the 8-bit index allows at most 256 names.
PyResult<Ref> build_class(const ClassInfo& info, const char* qualified_name, const char* doc, PyMethodDef* methods,
                          PyGetSetDef* properties, std::span<PyObject*> objects) {
    ClassSpec spec;
    spec.name = qualified_name;
    spec.doc = doc;
    spec.basicsize = sizeof(VariantObject);
    spec.methods = methods;
    spec.getset = properties;
    // The address of variant_str doubles as the mark by which variant_info recognises these
    // classes. Where hashing is off, PyObject_HashNotImplemented makes hash() raise TypeError, so
    // such variants cannot be dict keys.
    spec.slots = {
        {Py_tp_str, reinterpret_cast<void*>(&variant_str)},
        {Py_tp_repr, reinterpret_cast<void*>(&variant_repr)},
        {Py_tp_hash, info.options.hashable ? reinterpret_cast<void*>(&variant_hash)
                                           : reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
        {Py_tp_richcompare, reinterpret_cast<void*>(&variant_richcompare)},
        {Py_nb_int, reinterpret_cast<void*>(&variant_int)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&variant_dealloc)},
    };
    auto type = RV_TRY(build_type(spec));
    auto* cls = reinterpret_cast<PyTypeObject*>(type.get());
    for (std::size_t i = 0; i < info.names.size(); ++i) {
        // Allocated directly, without running a constructor, so both fields must be set before the
        // object is published on the class.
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
    // Any object may be passed: the cast is made only after the tp_str slot proves to be this
    // file's own function. A plain str or int therefore gives null.
    if (Py_TYPE(object)->tp_str != &variant_str) return nullptr;
    return as_variant(object).info;
}

// Call only after variant_info has returned non-null, as the cast behind it is unchecked.
std::string_view variant_name(PyObject* object) { return name_of(object); }

// ---------------------------------------------------------------- members beyond the frame

namespace {

PyResult<Ref> day_count_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"start", "end", nullptr};
    // Both ends go through extract_date, so date text and datetime.date work as well as Date
    // objects.
    const auto [start_arg, end_arg] = RV_TRY(bind<2>(args, kwargs, "OO:day_count", keywords));
    const Date start = RV_TRY(conversion::extract_date(start_arg));
    const Date end = RV_TRY(conversion::extract_date(end_arg));
    return checked(PyLong_FromLongLong(day_count(DayCounterClass::value_of(self), start, end)));
}

PyResult<Ref> year_fraction_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"start", "end", nullptr};
    const auto [start_arg, end_arg] = RV_TRY(bind<2>(args, kwargs, "OO:year_fraction", keywords));
    const Date start = RV_TRY(conversion::extract_date(start_arg));
    const Date end = RV_TRY(conversion::extract_date(end_arg));
    return checked(PyFloat_FromDouble(year_fraction(DayCounterClass::value_of(self), start, end)));
}

PyResult<Ref> sign_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":sign", keywords));
    return checked(PyFloat_FromDouble(sign(SideClass::value_of(self))));
}

// The library accessor is a template argument, so each property gets a getter function of its own.
// Text results become str, the numeric ones int.
template <class T, T (*Field)(Currency)>
PyResult<Ref> currency_field(PyObject* self) {
    const T value = Field(CurrencyClass::value_of(self));
    if constexpr (std::is_same_v<T, std::string_view>) {
        return text(value);
    } else {
        return checked(PyLong_FromUnsignedLong(value));
    }
}

}  // namespace

PyMethodDef* day_counter_methods() {
    // Static because the returned pointer is used after the call. The empty last row is the end
    // mark that the copying loop in EnumClass::type looks for.
    static PyMethodDef table[] = {
        method<&day_count_method>("day_count",
                                  "day_count($self, start, end)\n--\n\nNumber of days between two dates under this convention."),
        method<&year_fraction_method>(
            "year_fraction", "year_fraction($self, start, end)\n--\n\nYear fraction between two dates under this convention."),
        {},
    };
    return table;
}

PyMethodDef* side_methods() {
    static PyMethodDef table[] = {
        method<&sign_method>("sign", "sign($self)\n--\n\nCashflow sign: +1 for `LongReceive`, -1 for `PayShort`."),
        {},
    };
    return table;
}

PyGetSetDef* currency_properties() {
    // Unlike the method tables, this one is handed to build_class as it stands, so it must last as
    // long as the type.
    static PyGetSetDef table[] = {
        getter<&currency_field<std::string_view, &as_str>>("code", "Alphabetic ISO 4217 code."),
        getter<&currency_field<std::string_view, &name>>("name", "Display name (e.g. \"US Dollar\")."),
        getter<&currency_field<std::string_view, &symbol>>("symbol", "Currency symbol (e.g. \"$\")."),
        getter<&currency_field<std::uint8_t, &precision>>("precision", "Decimal precision."),
        getter<&currency_field<std::uint16_t, &numeric_code>>("numeric_code", "Numeric ISO 4217 code."),
        {},
    };
    return table;
}

// Long, Receive and LongReceive, or Pay, Short and PayShort, in any ASCII case.
PyResult<std::size_t> side_parse_rule(std::string_view text) {
    // The results are positions in the variants of Side: 0 must stay the receiving side and 1 the
    // paying one. Only whole words match, so "LONG" gives 0 while "long " with a trailing space is
    // an error.
    const std::string lowered = ascii_lower(text);
    for (std::string_view word : {"long", "receive", "longreceive"})
        if (lowered == word) return 0;
    for (std::string_view word : {"pay", "short", "payshort"})
        if (lowered == word) return 1;
    return PyFail(errors::invalid_value(fmt::format("invalid Side '{}' (expected 'LongReceive' or 'PayShort')", text)));
}

// ---------------------------------------------------------------- the class template

template <const auto& Decl>
std::array<PyObject*, EnumClass<Decl>::size> EnumClass<Decl>::objects{};

template <const auto& Decl>
PyResult<PyObject*> EnumClass<Decl>::type() {
    static ProcessOnce once;
    return once.get([] {
        static const std::string qualified = fmt::format("ravelind.{}", Decl.name);
        // `parse`, then the class's own methods.
        static std::vector<PyMethodDef> methods = [] {
            std::vector<PyMethodDef> table;
            if constexpr (Decl.options.parse)
                table.push_back(method<&EnumClass::parse_method>("parse", Decl.parse_doc, METH_STATIC));
            // The class's rows are copied up to their end mark, and a new end mark follows them.
            // The table is complete before methods.data() is taken, since later growth could move
            // it.
            if constexpr (Decl.methods != nullptr)
                for (PyMethodDef* row = Decl.methods(); row->ml_name; ++row) table.push_back(*row);
            table.push_back({});
            return table;
        }();
        PyGetSetDef* properties = nullptr;
        if constexpr (Decl.properties != nullptr) properties = Decl.properties();
        return build_class(info, qualified.c_str(), Decl.doc, methods.data(), properties, objects);
    });
}

template <const auto& Decl>
PyResult<Ref> EnumClass<Decl>::variant(std::size_t index) {
    // Building the class fills objects; before that its slots are null. The index itself is not
    // checked.
    RV_CHECK(type());
    return Ref::borrow(objects[index]);
}

template <const auto& Decl>
PyResult<Ref> EnumClass<Decl>::from_value(Value value) {
    // The declaration must list each value the library can hand over, since one without a variant
    // ends in stop rather than in a returned error.
    for (std::size_t i = 0; i < size; ++i)
        if (Decl.variants[i].value == value) return variant(i);
    stop("{}: value without a variant", Decl.name);
}

template <const auto& Decl>
PyResult<std::size_t> EnumClass<Decl>::find(std::string_view text) {
    // A parse rule replaces the search by name entirely: such a class accepts a variant's name
    // only if its rule does.
    if constexpr (Decl.parse_rule != nullptr) {
        return Decl.parse_rule(text);
    } else {
        return find_variant(info, text);
    }
}

template <const auto& Decl>
PyResult<Ref> EnumClass<Decl>::parse(std::string_view text) {
    RV_CHECK(type());
    const std::size_t index = RV_TRY(find(text));
    return variant(index);
}

template <const auto& Decl>
bool EnumClass<Decl>::is_variant(PyObject* value) {
    // A failed build counts as no match and its exception is cleared, because a bool cannot carry
    // it. The type test is exact, so instances of a subclass do not match.
    auto cls = type();
    if (!cls) {
        PyErr_Clear();
        return false;
    }
    return Py_TYPE(value) == reinterpret_cast<PyTypeObject*>(*cls);
}

template <const auto& Decl>
auto EnumClass<Decl>::extract(PyObject* value) -> PyResult<Value> {
    // Called before is_variant, which would hide a failed build and let it end as a misleading
    // invalid_type error.
    RV_CHECK(type());
    if (is_variant(value)) return value_of(value);
    if (PyUnicode_Check(value)) {
        const auto text = RV_TRY(utf8(value));
        return Decl.variants[RV_TRY(find(text))].value;
    }
    return PyFail(errors::invalid_type(value, Decl.expected, Decl.path));
}

template <const auto& Decl>
auto EnumClass<Decl>::typed_arg(PyObject* value, std::string_view function, std::string_view argument)
    -> PyResult<Value> {
    // Takes variants only: text that extract would parse gets a type error here.
    RV_CHECK(type());
    if (is_variant(value)) return value_of(value);
    return PyFail(wrong_type(value, function, argument, Decl.name));
}

template <const auto& Decl>
PyResult<Ref> EnumClass<Decl>::parse_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"s", nullptr};
    const auto [s] = RV_TRY(bind<1>(args, kwargs, "O:parse", keywords));
    const auto text = RV_TRY(text_arg(s, "parse", "s"));
    return parse(text);
}

// The member templates are defined in this file, so other files can link only against the classes
// instantiated here; a new declaration needs its own line.
template class EnumClass<frequency>;
template class EnumClass<time_unit>;
template class EnumClass<business_day_convention>;
template class EnumClass<date_generation_rule>;
template class EnumClass<payment_structure>;
template class EnumClass<cap_floor_type>;
template class EnumClass<caplet_floorlet_type>;
template class EnumClass<option_type>;
template class EnumClass<swaption_type>;
template class EnumClass<day_counter>;
template class EnumClass<compounding>;
template class EnumClass<interpolator>;
template class EnumClass<level>;
template class EnumClass<scenario_type>;
template class EnumClass<smile_type>;
template class EnumClass<volatility_type>;
template class EnumClass<snapshot_selection_rule>;
template class EnumClass<side>;
template class EnumClass<currency>;
template class EnumClass<united_states_market>;
template class EnumClass<brazil_market>;
template class EnumClass<canada_market>;
template class EnumClass<australia_market>;
template class EnumClass<new_zealand_market>;
template class EnumClass<south_korea_market>;
template class EnumClass<china_market>;
template class EnumClass<joint_calendar_rule>;

}  // namespace ravelind::py::enums
