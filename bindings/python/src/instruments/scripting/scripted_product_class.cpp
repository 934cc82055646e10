/*
 * Gives Python a scripted product type around a plain C++ record. A dict enters through read,
 * which converts the fields, parses the events and refuses a second model for an index; from_dict
 * and extract share that path. The parser is fed from script_terms, the same conversion a
 * valuation uses, so the check sees the events that will be priced.
 */
#include "instruments/scripting/scripted_product_class.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "common/conversion.hpp"
#include "common/representation.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"

namespace ravelind::py {

namespace {

using Object = Native<ScriptedProductRecord>;

constexpr std::string_view label = "scripted product";

// Reads the dict form and checks the events, then that no index has two models.
PyResult<ScriptedProductRecord> read(PyObject* obj) {
    ScriptedProductRecord product = RV_TRY(conversion::from_py<ScriptedProductRecord>(obj, label));
    // The parsed stream is dropped, since only a failure matters here: a script that does not
    // parse is refused now and not at valuation.
    RV_CHECK(event_stream(product));
    std::unordered_set<MarketIndex> seen;
    // insert reports false for an index already seen, so models for A, B, A fail at the third.
    for (const PricingModelConfiguration& m : product.models)
        if (!seen.insert(m.market_index).second)
            return PyFail(Error::make(PyExc_ValueError, fmt::format("duplicate script model for '{}'", m.market_index)));
    return product;
}

PyResult<Ref> from_dict_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    return ScriptedProductClass::make(RV_TRY(read(obj)));
}

// The fields in their own order; the model records as every record dict
// is written, keys sorted.
PyResult<Ref> to_dict_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    // Binding zero arguments still matters: it makes a stray argument a TypeError.
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", keywords));
    const ScriptedProductRecord& product = Object::of(self);
    auto out = RV_TRY(to_python(product));
    auto models = RV_TRY(representation::to_dict(product.models));
    // Setting a key that a dict already has replaces the value and keeps its position, so this
    // does not disturb the field order.
    RV_CHECK(checked_status(PyDict_SetItemString(out.get(), "models", models.get())));
    return out;
}

PyResult<Ref> name_getter(PyObject* self) { return text(Object::of(self).name); }

PyMethodDef methods[] = {
    method<&from_dict_method>(
        "from_dict",
        "from_dict(obj)\n--\n\nBuilds a script from events [{date, code}], currency, and optional model assignments.",
        METH_STATIC),
    method<&to_dict_method>("to_dict",
                            "to_dict($self)\n--\n\nReturns the script specification, including its native model schemas."),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

PyGetSetDef properties[] = {
    getter<&name_getter>("name", "Product name."),
    getter<&name_getter>("identifier", "Product identifier (an alias for name)."),
    {},
};

}  // namespace

PyResult<EventStream> event_stream(const ScriptedProductRecord& product) {
    // Tested before parsing, so that an empty list gets this message and not the parser's own
    // outcome.
    if (product.events.empty())
        return PyFail(Error::make(PyExc_ValueError, "a script must contain at least one event"));
    auto stream = EventStream::try_from(script_terms(product).events);
    if (!stream) return PyFail(conversion::rv_err(stream.error()));
    return std::move(*stream);
}

ScriptTerms script_terms(const ScriptedProductRecord& product) {
    ScriptTerms terms{{}, product.currency, product.discount_index, product.result_variable, product.models};
    terms.events.reserve(product.events.size());
    // The order flips here: ScriptEvent holds date then code, while the library event takes code
    // first.
    for (const ScriptEvent& e : product.events) terms.events.push_back({e.code, e.date});
    return terms;
}

PyResult<PyObject*> ScriptedProductClass::type() {
    static ProcessOnce once;
    // A failed build stores nothing in the ProcessOnce, so the next call tries again.
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.ScriptedProduct";
        spec.doc = "A product whose payoff is written as dated scripts; built with from_dict.";
        spec.basicsize = sizeof(Object);
        spec.methods = methods;
        spec.getset = properties;
        spec.slots = representation::mapping_slots(&Object::dealloc);
        return build_type(spec);
    });
}

// Checks nothing itself: from_dict runs read first, and another caller must pass a record that has
// met the same rules.
PyResult<Ref> ScriptedProductClass::make(ScriptedProductRecord product) {
    PyObject* cls = RV_TRY(type());
    return Object::make(reinterpret_cast<PyTypeObject*>(cls), std::move(product));
}

bool ScriptedProductClass::is_instance(PyObject* object) { return instance_of(object, type()); }

const ScriptedProductRecord& ScriptedProductClass::value_of(PyObject* object) { return Object::of(object); }

PyResult<ScriptedProductRecord> ScriptedProductClass::extract(PyObject* object) {
    // The record is copied out, so the result does not depend on the Python object's lifetime, and
    // the scripts are not parsed a second time.
    if (is_instance(object)) return value_of(object);
    return read(object);
}

}  // namespace ravelind::py
