/*
 * Wraps two discount policies as Python classes, each object holding a C++ value. The CSA policy
 * holds the library object itself and goes to and from a dict through `CsaPolicyRecord`; the
 * fixed-income policy keeps its currency pairs as given and turns them into a library policy in
 * `to_library`. Both constructors convert every argument before they make the object, so a failed
 * conversion leaves no half-built policy behind. The class objects are built on first use, and
 * other binding code creates, tests and reads instances through `make`, `is_instance` and
 * `value_of`.
 */
#include "pricing/collateral.hpp"

#include <string_view>

#include "common/conversion.hpp"
#include "common/market_index_class.hpp"
#include "common/representation.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"

namespace ravelind::py {

FixedIncomeDiscountPolicy FixedIncomePolicyTerms::to_library() const {
    // The policy is handed over as an rvalue and assigned back at each pair, so the loop always
    // continues from the result of the step before. With no pairs the result carries just the
    // preference flag.
    FixedIncomeDiscountPolicy policy(prefer_instrument_index);
    for (const auto& [currency, index] : discount_curve_by_currency)
        policy = std::move(policy).with_discount_curve_index(currency, index);
    return policy;
}

namespace {

using CsaObject = Native<SingleCurveCSADiscountPolicy>;
using FixedIncomeObject = Native<FixedIncomePolicyTerms>;

// ---------------------------------------------------------------- CSA policy

PyObject* csa_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"collateral_currency", "collateral_index", nullptr};
        const auto [currency_arg, index_arg] =
            RV_TRY(bind<2>(args, kwargs, "OO:SingleCurveCSADiscountPolicy", keywords));
        const Currency currency = RV_TRY(conversion::extract_currency(currency_arg));
        MarketIndex index = RV_TRY(conversion::extract_market_index(index_arg));
        // The library constructor takes the index first and the currency second, the reverse of
        // the Python argument order. `type` is passed on so that the object gets the class Python
        // asked for.
        return CsaObject::make(type, SingleCurveCSADiscountPolicy(std::move(index), currency));
    });
}

PyResult<Ref> csa_to_dict(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", keywords));
    const auto& policy = CsaObject::of(self);
    // Written through the same record that `from_dict` reads, so the two forms cannot drift apart
    // in their key names.
    return representation::to_dict(CsaPolicyRecord{policy.collateral_currency(), policy.collateral_index()});
}

// A static method, so the first parameter carries no instance and the result is made through the
// class's own `make`.
PyResult<Ref> csa_from_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    // The record's traits refuse unknown fields, so a dict with a misspelt or extra key fails here
    // instead of being read in part.
    auto record = RV_TRY(conversion::from_py<CsaPolicyRecord>(obj, "CSA policy"));
    return SingleCurveCSADiscountPolicyClass::make(
        SingleCurveCSADiscountPolicy(std::move(record.collateral_index), record.collateral_currency));
}

PyResult<Ref> csa_currency(PyObject* self) {
    return enums::CurrencyClass::from_value(CsaObject::of(self).collateral_currency());
}

PyResult<Ref> csa_index(PyObject* self) { return MarketIndexClass::make(CsaObject::of(self).collateral_index()); }

PyMethodDef csa_methods[] = {
    method<&csa_to_dict>("to_dict", "to_dict($self)\n--\n\nReturns collateral_currency and collateral_index."),
    method<&csa_from_dict>("from_dict",
                           "from_dict(obj)\n--\n\nBuilds a policy from collateral_currency and collateral_index.",
                           METH_STATIC),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

PyGetSetDef csa_properties[] = {
    getter<&csa_currency>("collateral_currency", "Currency in which the CSA is denominated."),
    getter<&csa_index>("collateral_index", "Index of the remuneration (collateral) curve."),
    {},
};

// ---------------------------------------------------------------- fixed-income policy

// A Python bool, or a numpy boolean scalar.
PyResult<bool> flag_arg(PyObject* value, std::string_view function, std::string_view argument) {
    if (PyBool_Check(value)) return value == Py_True;
    // The numpy scalar is recognised by its type name, which avoids a build dependency on numpy.
    // Both spellings of the name are accepted. Other truthy values are refused: the integer 1 has
    // type name `int` and ends in the `wrong_type` error below.
    const std::string_view type = Py_TYPE(value)->tp_name;
    if (type == "numpy.bool_" || type == "numpy.bool") {
        // `PyObject_IsTrue` gives 1, 0 or -1, and -1 means that a Python exception is set, which
        // must be fetched and passed on rather than read as true.
        const int truth = PyObject_IsTrue(value);
        if (truth < 0) return PyFail(Error::fetch());
        return truth == 1;
    }
    return PyFail(wrong_type(value, function, argument, "bool"));
}

PyObject* fixed_income_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"discount_curve_by_currency", "prefer_instrument_index", nullptr};
        const auto [curves_arg, prefer_arg] = RV_TRY(bind<2>(args, kwargs, "O|O:FixedIncomeDiscountPolicy", keywords));
        // A dict or a subclass of it is required; other mapping types are refused, since
        // `PyDict_Items` below works on dicts.
        if (!PyDict_Check(curves_arg))
            return PyFail(wrong_type(curves_arg, "FixedIncomeDiscountPolicy", "discount_curve_by_currency", "dict"));
        FixedIncomePolicyTerms terms;
        // A null pointer means the argument was left out, and the default of true stays. An
        // explicit None is not null, so it reaches `flag_arg` and is refused.
        if (prefer_arg)
            terms.prefer_instrument_index =
                RV_TRY(flag_arg(prefer_arg, "FixedIncomeDiscountPolicy", "prefer_instrument_index"));
        // Entries are taken first: a conversion may run code that changes the dict.
        auto items = RV_TRY(checked(PyDict_Items(curves_arg)));
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.get()); i < n; ++i) {
            // The pair is a borrowed reference. It stays valid through both conversions because
            // `items` owns the list, and the list owns its pairs.
            PyObject* entry_pair = PyList_GET_ITEM(items.get(), i);
            const Currency currency = RV_TRY(conversion::extract_currency(PyTuple_GET_ITEM(entry_pair, 0)));
            MarketIndex index = RV_TRY(conversion::extract_market_index(PyTuple_GET_ITEM(entry_pair, 1)));
            // Keys that differ in Python can name one currency, such as `Currency.EUR` and the
            // string "EUR". Both pairs are then kept here in order, and the later one wins when
            // the policy is used or written out.
            terms.discount_curve_by_currency.emplace_back(currency, std::move(index));
        }
        return FixedIncomeObject::make(type, std::move(terms));
    });
}

PyResult<Ref> fixed_income_to_dict(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", keywords));
    const auto& terms = FixedIncomeObject::of(self);
    // The stored order, not sorted: a later pair of a currency replaces the
    // value of the earlier one in place.
    auto curves = RV_TRY(checked(PyDict_New()));
    for (const auto& [currency, index] : terms.discount_curve_by_currency) {
        auto code = RV_TRY(text(as_str(currency)));
        auto index_form = RV_TRY(to_python(index));
        // `PyDict_SetItem` takes its own references, so `code` and `index_form` may release theirs
        // at the end of each turn. For pairs EUR, USD, EUR the dict comes out as EUR, USD, with
        // the value of the last pair under EUR.
        RV_CHECK(checked_status(PyDict_SetItem(curves.get(), code.get(), index_form.get())));
    }
    auto out = RV_TRY(checked(PyDict_New()));
    RV_CHECK(checked_status(PyDict_SetItemString(out.get(), "discount_curve_by_currency", curves.get())));
    RV_CHECK(checked_status(
        PyDict_SetItemString(out.get(), "prefer_instrument_index", terms.prefer_instrument_index ? Py_True : Py_False)));
    return out;
}

PyMethodDef fixed_income_methods[] = {
    method<&fixed_income_to_dict>("to_dict",
                                  "to_dict($self)\n--\n\nReturns the currency-to-curve mapping and discount preference."),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

constexpr const char* fixed_income_doc =
    "FixedIncomeDiscountPolicy(discount_curve_by_currency, prefer_instrument_index=True)\n--\n\n"
    "Select discount curves by the cashflow currency.\n\n"
    "Parameters\n"
    "----------\n"
    "discount_curve_by_currency : dict[Currency | str, MarketIndex | str]\n"
    "    Currency-to-curve mapping. Each index must identify a configured curve.\n"
    "prefer_instrument_index : bool, optional\n"
    "    Use an instrument's discount index when present. Defaults to True.\n"
    "    Loans obtain their discount curve from the currency mapping.\n\n"
    "Examples\n"
    "--------\n"
    "FixedIncomeDiscountPolicy(discount_curve_by_currency={Currency.EUR: MarketIndex.ESTR})";

}  // namespace

PyResult<PyObject*> SingleCurveCSADiscountPolicyClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.SingleCurveCSADiscountPolicy";
        spec.doc = "SingleCurveCSADiscountPolicy(collateral_currency, collateral_index)\n--\n\n"
                   "Collateral currency and remuneration curve used by the single-curve CSA policy.";
        spec.basicsize = sizeof(CsaObject);
        spec.new_function = &csa_new;
        spec.methods = csa_methods;
        spec.getset = csa_properties;
        // The mapping slots work together with the `keys` entry of the method table, and the
        // deallocator given here belongs to the same wrapper type as `basicsize`. The three must
        // change together.
        spec.slots = representation::mapping_slots(&CsaObject::dealloc);
        return build_type(spec);
    });
}

// For C++ callers that already hold a policy. Getting the class can fail on first use, and that
// failure is returned before an object is made.
PyResult<Ref> SingleCurveCSADiscountPolicyClass::make(const SingleCurveCSADiscountPolicy& policy) {
    PyObject* cls = RV_TRY(type());
    return CsaObject::make(reinterpret_cast<PyTypeObject*>(cls), policy);
}

bool SingleCurveCSADiscountPolicyClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// Meant for an object that has already passed `is_instance`; the result carries no error, so a
// wrong type cannot be reported from here.
const SingleCurveCSADiscountPolicy& SingleCurveCSADiscountPolicyClass::value_of(PyObject* object) {
    return CsaObject::of(object);
}

PyResult<PyObject*> FixedIncomeDiscountPolicyClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.FixedIncomeDiscountPolicy";
        spec.doc = fixed_income_doc;
        spec.basicsize = sizeof(FixedIncomeObject);
        spec.new_function = &fixed_income_new;
        spec.methods = fixed_income_methods;
        // No property table is set for this class: Python code reads the terms back through
        // `to_dict` or the mapping access.
        spec.slots = representation::mapping_slots(&FixedIncomeObject::dealloc);
        return build_type(spec);
    });
}

// Takes the terms as stored, repeated currencies included, so a policy read from a context and
// assigned back keeps its pairs and their order.
PyResult<Ref> FixedIncomeDiscountPolicyClass::make(const FixedIncomePolicyTerms& terms) {
    PyObject* cls = RV_TRY(type());
    return FixedIncomeObject::make(reinterpret_cast<PyTypeObject*>(cls), terms);
}

bool FixedIncomeDiscountPolicyClass::is_instance(PyObject* object) { return instance_of(object, type()); }

const FixedIncomePolicyTerms& FixedIncomeDiscountPolicyClass::value_of(PyObject* object) {
    return FixedIncomeObject::of(object);
}

}  // namespace ravelind::py
