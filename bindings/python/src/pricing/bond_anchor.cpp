/*
 * Offers the native bond pricing anchor to Python as a small value object, with static
 * constructors for four kinds of anchor and conversion to and from a dict.
 * `extract_bond_pricing_anchor` is where a Python value, be it an instance or something `from_py`
 * can convert, gets validated. `from_dict` goes through it before `make`, while the named
 * constructors go to `make` directly.
 */
#include "pricing/bond_anchor.hpp"

#include "common/conversion.hpp"
#include "common/representation.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"

namespace ravelind::py {

namespace {

using Object = Native<BondPricingAnchor>;

// A named constructor: the value is stored unchecked; extraction validates.
template <BondPricingAnchor (*Make)(double), const char* Name>
PyResult<Ref> named_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", nullptr};
    // Each instantiation has its own static string, for example "O:z_spread", built on the first
    // call and reused after that.
    static const std::string format = fmt::format("O:{}", Name);
    const auto [value_arg] = RV_TRY(bind<1>(args, kwargs, format.c_str(), keywords));
    // `OAS(0.0075)` ends up as `Make(0.0075)`; a value that is not a number is refused by
    // `float_arg` under the method's own name.
    return BondPricingAnchorClass::make(Make(RV_TRY(float_arg(value_arg, Name, "value"))));
}

// These are named arrays because a string literal cannot be a template argument. Each must equal
// the name in the method table, or argument errors would mention a different method.
constexpr char clean_price_name[] = "clean_price";
constexpr char dirty_price_name[] = "dirty_price";
constexpr char z_spread_name[] = "z_spread";
constexpr char oas_name[] = "OAS";

PyResult<Ref> to_dict_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", keywords));
    // Writes out whatever is stored, including a value that extraction would refuse.
    return representation::to_dict(Object::of(self));
}

PyResult<Ref> from_dict_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    // Since extraction also accepts an instance, passing an existing anchor gives a new, validated
    // one.
    return BondPricingAnchorClass::make(RV_TRY(extract_bond_pricing_anchor(obj)));
}

// Static methods receive no instance, which is why their functions leave the first parameter
// unnamed.
PyMethodDef methods[] = {
    method<&named_method<&BondPricingAnchor::clean_price, clean_price_name>>(
        "clean_price", "clean_price(value)\n--\n\nAnchors the trade to a clean price.", METH_STATIC),
    method<&named_method<&BondPricingAnchor::dirty_price, dirty_price_name>>(
        "dirty_price", "dirty_price(value)\n--\n\nAnchors the trade to a dirty price.", METH_STATIC),
    method<&named_method<&BondPricingAnchor::z_spread, z_spread_name>>(
        "z_spread", "z_spread(value)\n--\n\nAnchors a straight bond to a continuously compounded Z-spread.",
        METH_STATIC),
    method<&named_method<&BondPricingAnchor::oas, oas_name>>(
        "OAS", "OAS(value)\n--\n\nAnchors an issuer-call bond to an OAS.", METH_STATIC),
    method<&to_dict_method>("to_dict", "to_dict($self)\n--\n\nSerializes the native anchor enum."),
    method<&from_dict_method>(
        "from_dict", "from_dict(obj)\n--\n\nLoads an anchor such as {\"CleanPrice\": 99.5} or {\"OAS\": 0.0075}.",
        METH_STATIC),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

constexpr const char* class_doc =
    "Market observable used to anchor native straight or callable bond pricing.\n\n"
    "Use one of the named constructors; clean and dirty prices are quoted per\n"
    "the bond's units. Price anchors imply Z-spread for straight bonds and OAS\n"
    "for bonds with an issuer-call schedule.";

}  // namespace

PyResult<BondPricingAnchor> extract_bond_pricing_anchor(PyObject* value) {
    // Both branches produce a value held here, so the anchor does not depend on the Python object
    // afterwards.
    const BondPricingAnchor anchor = BondPricingAnchorClass::is_instance(value)
                                         ? BondPricingAnchorClass::value_of(value)
                                         : RV_TRY(conversion::from_py<BondPricingAnchor>(value, "bond pricing anchor"));
    // Runs on instances as well as converted values, because a named constructor may have stored a
    // number that is not valid for its kind.
    if (auto valid = anchor.validate(); !valid) return PyFail(conversion::rv_err(valid.error()));
    return anchor;
}

PyResult<PyObject*> BondPricingAnchorClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.BondPricingAnchor";
        spec.doc = class_doc;
        spec.basicsize = sizeof(Object);
        spec.methods = methods;
        // The size above and this `dealloc` must both belong to `Object`.
        spec.slots = representation::mapping_slots(&Object::dealloc);
        return build_type(spec);
    });
}

// Does not validate; callers that need a checked anchor must extract it first.
PyResult<Ref> BondPricingAnchorClass::make(const BondPricingAnchor& anchor) {
    PyObject* cls = RV_TRY(type());
    return Object::make(reinterpret_cast<PyTypeObject*>(cls), anchor);
}

bool BondPricingAnchorClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// Reads `object` without testing its type, so `is_instance` has to come first, as in extraction.
// The reference lasts only as long as the Python object.
const BondPricingAnchor& BondPricingAnchorClass::value_of(PyObject* object) { return Object::of(object); }

}  // namespace ravelind::py
