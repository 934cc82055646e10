/*
 * Defines the Python objects around an XVA run: its configuration, the collateral and credit terms
 * of a client, a named set of trades, and the results. The terms are validated when they are
 * created, and a netting set tries out the conversion of each trade at construction but stores
 * only the trades, so `build` derives the claims anew for each run. `XvaResultClass::from_rv`
 * copies a finished run into plain strings and numbers, from which the properties make new lists
 * and DataFrames on each access. Only the netting set is set up for cyclic garbage collection,
 * because it owns references to other Python objects.
 */
#include "xva/xva_classes.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "common/conversion.hpp"
#include "common/enums.hpp"
#include "common/errors.hpp"
#include "common/market_index_class.hpp"
#include "instruments/products/products.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"
#include "market/curves.hpp"
#include "pricing/extension.hpp"
#include "pricing/instrument_class.hpp"
#include "utils/float_text.hpp"

namespace ravelind::py {

namespace {

// Creating a float can fail for lack of memory; `checked` turns the null pointer into an error.
PyResult<Ref> float_object(double x) { return checked(PyFloat_FromDouble(x)); }

PyResult<Ref> float_list(const std::vector<double>& values) { return list_of(values, float_object); }

PyResult<Ref> optional_index(const std::optional<MarketIndex>& index) {
    if (!index) return Ref::borrow(Py_None);
    return MarketIndexClass::make(*index);
}

// ---------------------------------------------------------------- XvaConfig

using ConfigObject = Native<XvaEngineConfig>;

// A static method receives no class, so the type is fetched here and a call through a subclass
// still gives a plain `XvaConfig`.
PyResult<Ref> config_from_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    auto config = RV_TRY(conversion::from_py<XvaEngineConfig>(obj, "xva config"));
    PyObject* cls = RV_TRY(XvaConfigClass::type());
    return ConfigObject::make(reinterpret_cast<PyTypeObject*>(cls), std::move(config));
}

// Shows the number of models and not their content, which keeps the text to one short line.
PyObject* config_repr(PyObject* self) {
    return entry([&] {
        const auto& c = ConfigObject::of(self);
        return text(fmt::format("XvaConfig(n_paths={}, seed={}, models={})", c.n_paths, c.seed, c.model_configs.size()));
    });
}

PyMethodDef config_methods[] = {
    method<&config_from_dict>("from_dict", "from_dict(obj)\n--\n\nBuilds the configuration from a dict.", METH_STATIC),
    {},
};

// ---------------------------------------------------------------- CsaTerms

using CsaObject = Native<CsaTerms>;

// Both the constructor and `from_dict` call this before they wrap the terms, so neither produces
// an object that the library's validation rejects.
PyResult<void> validated(const CsaTerms& csa) {
    if (auto valid = csa.validate(); !valid) return PyFail(conversion::rv_err(valid.error()));
    return {};
}

PyObject* csa_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"collateral_index",       "collateral_currency",
                                               "credit_spread",          "recovery",
                                               "funding_spread",         "credit_index",
                                               "funding_spread_curve",   "funding_index",
                                               "variation_margin",       "counterparty_threshold",
                                               "own_threshold",          "minimum_transfer_amount",
                                               nullptr};
        // The count 12, the keywords, the format string and the names below must agree in order
        // and number. The first four arguments are required and the eight after the bar are
        // optional.
        const auto a = RV_TRY(bind<12>(args, kwargs, "OOOO|OOOOOOOO:CsaTerms", keywords));
        const auto [index_arg, currency_arg, spread_arg, recovery_arg, funding_arg, credit_index_arg, curve_arg,
                    funding_index_arg, margin_arg, counterparty_arg, own_arg, transfer_arg] = a;
        // An omitted argument leaves the member at its initial value here, so the defaults listed
        // in `csa_doc` have to match those of the struct.
        CsaTerms csa;
        // A null pointer means the argument was left out, and `out` then stays as it is. An
        // explicit None is not treated as missing and goes to `float_arg`, unlike the curve and
        // the two optional indices below.
        auto number = [](PyObject* value, const char* name, double& out) -> PyResult<void> {
            if (value) out = RV_TRY(float_arg(value, "CsaTerms", name));
            return {};
        };
        RV_CHECK(number(spread_arg, "credit_spread", csa.credit_spread));
        RV_CHECK(number(recovery_arg, "recovery", csa.recovery));
        RV_CHECK(number(funding_arg, "funding_spread", csa.funding_spread));
        if (margin_arg) csa.variation_margin = RV_TRY(bool_arg(margin_arg, "CsaTerms", "variation_margin"));
        RV_CHECK(number(counterparty_arg, "counterparty_threshold", csa.counterparty_threshold));
        RV_CHECK(number(own_arg, "own_threshold", csa.own_threshold));
        RV_CHECK(number(transfer_arg, "minimum_transfer_amount", csa.minimum_transfer_amount));
        // Numbers and flags are converted before the curve, the indices and the currency, so with
        // several wrong arguments the error names one of the former.
        if (curve_arg && curve_arg != Py_None) csa.funding_spread_curve = RV_TRY(extract_zero_curve(curve_arg));
        csa.collateral_index = RV_TRY(conversion::extract_market_index(index_arg));
        csa.collateral_currency = RV_TRY(conversion::extract_currency(currency_arg));
        if (funding_index_arg && funding_index_arg != Py_None)
            csa.funding_index = RV_TRY(conversion::extract_market_index(funding_index_arg));
        if (credit_index_arg && credit_index_arg != Py_None)
            csa.credit_index = RV_TRY(conversion::extract_market_index(credit_index_arg));
        // Runs last because the validation looks at the terms as a whole, after each member has
        // its final value.
        RV_CHECK(validated(csa));
        return CsaObject::make(type, std::move(csa));
    });
}

PyResult<Ref> csa_from_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    auto csa = RV_TRY(conversion::from_py<CsaTerms>(obj, "csa terms"));
    // The conversion from a dict does not pass through the constructor, so the validation is
    // repeated here.
    RV_CHECK(validated(csa));
    PyObject* cls = RV_TRY(CsaTermsClass::type());
    return CsaObject::make(reinterpret_cast<PyTypeObject*>(cls), std::move(csa));
}

// The member pointer is a template argument, so each numeric field gets a function of its own with
// the plain getter signature that the property table needs.
template <double CsaTerms::*Member>
PyResult<Ref> csa_number(PyObject* self) {
    return float_object(CsaObject::of(self).*Member);
}

// Same scheme for the optional indices, with None for an absent one.
template <std::optional<MarketIndex> CsaTerms::*Member>
PyResult<Ref> csa_optional_index(PyObject* self) {
    return optional_index(CsaObject::of(self).*Member);
}

PyResult<Ref> csa_collateral_index(PyObject* self) { return MarketIndexClass::make(CsaObject::of(self).collateral_index); }
PyResult<Ref> csa_collateral_currency(PyObject* self) {
    return enums::CurrencyClass::from_value(CsaObject::of(self).collateral_currency);
}
PyResult<Ref> csa_variation_margin(PyObject* self) { return boolean(CsaObject::of(self).variation_margin); }
// Tests for absence before dereferencing; a present curve is wrapped as a curve object of its own.
PyResult<Ref> csa_funding_spread_curve(PyObject* self) {
    const auto& curve = CsaObject::of(self).funding_spread_curve;
    if (!curve) return Ref::borrow(Py_None);
    return ZeroRateTermStructureClass::make(*curve);
}

PyObject* csa_repr(PyObject* self) {
    return entry([&] {
        const CsaTerms& c = CsaObject::of(self);
        // Only one funding source is shown: the index if there is one, else the curve, else the
        // flat spread. Terms with both an index and a spread of 0.01 therefore print only the
        // index.
        std::string last;
        if (c.funding_index)
            last = fmt::format("funding_index={}", c.funding_index->debug());
        else if (c.funding_spread_curve)
            last = fmt::format("funding_spread_curve=[{} pillars]", c.funding_spread_curve->dates().size());
        else
            last = fmt::format("funding_spread={}", plain_double_text(c.funding_spread));
        return text(fmt::format("CsaTerms(collateral_index={}, collateral_currency={}, credit_spread={}, recovery={}, {})",
                                c.collateral_index.debug(), c.collateral_currency, plain_double_text(c.credit_spread),
                                plain_double_text(c.recovery), last));
    });
}

PyMethodDef csa_methods[] = {
    method<&csa_from_dict>("from_dict", "from_dict(obj)\n--\n\nBuilds CSA terms from a dict.", METH_STATIC),
    {},
};

PyGetSetDef csa_properties[] = {
    getter<&csa_collateral_index>("collateral_index", "Index of the collateral (remuneration) curve."),
    getter<&csa_collateral_currency>("collateral_currency", "Currency in which collateral is posted."),
    getter<&csa_number<&CsaTerms::credit_spread>>("credit_spread", "Flat credit spread of the counterparty."),
    getter<&csa_number<&CsaTerms::recovery>>("recovery", "Recovery rate of the counterparty."),
    getter<&csa_number<&CsaTerms::funding_spread>>("funding_spread", "Flat funding spread."),
    getter<&csa_number<&CsaTerms::counterparty_threshold>>("counterparty_threshold",
                                                             "Uncollateralised part of a positive value."),
    getter<&csa_number<&CsaTerms::own_threshold>>("own_threshold", "Uncollateralised part of a negative value."),
    getter<&csa_number<&CsaTerms::minimum_transfer_amount>>("minimum_transfer_amount",
                                                              "Smallest change of the collateral balance."),
    getter<&csa_variation_margin>("variation_margin", "Whether variation margin is simulated."),
    getter<&csa_optional_index<&CsaTerms::funding_index>>("funding_index", "Funding curve index, or `None`."),
    getter<&csa_optional_index<&CsaTerms::credit_index>>("credit_index", "Credit curve index, or `None`."),
    getter<&csa_funding_spread_curve>("funding_spread_curve",
                                      "The reusable zero-rate spread curve, or `None` when absent."),
    {},
};

constexpr const char* csa_doc =
    "CsaTerms(collateral_index, collateral_currency, credit_spread, recovery, funding_spread=0.0, "
    "credit_index=None, funding_spread_curve=None, funding_index=None, variation_margin=False, "
    "counterparty_threshold=0.0, own_threshold=0.0, minimum_transfer_amount=0.0)\n--\n\n"
    "Per-client CSA terms: collateral treatment and credit/funding parameters.";

// ---------------------------------------------------------------- NettingSet

struct NettingSetObject {
    // The header must stay first, since `set_of` casts the object pointer to this struct. The
    // members after it are C++ objects in memory that Python allocates, so `set_new` constructs
    // them and `set_dealloc` destroys them by hand.
    PyObject_HEAD
    std::string name;
    // These are owning references. A further member that holds Python objects would also have to
    // be added to `set_traverse` and `set_clear`.
    std::vector<Ref> trades;
    CsaTerms csa;
};

// An unchecked cast: the caller must know that the object is a netting set.
NettingSetObject& set_of(PyObject* self) { return *reinterpret_cast<NettingSetObject*>(self); }

// "{product} of trade '{identifier}' has no XVA claims": the built-in
// product's name, else the instrument's class; an object that is no
// `Instrument` has no identifier to name.
Error without_claims(std::string_view product, PyObject* instrument) {
    // An instrument may also lack an identifier; the shorter message below serves that case too.
    if (InstrumentClass::is_instance(instrument))
        if (const auto identifier = InstrumentClass::identifier_of(instrument))
            return errors::invalid_value(fmt::format("{} of trade '{}' has no XVA claims", product, *identifier));
    return errors::invalid_value(fmt::format("{} has no XVA claims", product));
}

// The claims of one trade through its product class's claim builder.
PyResult<std::vector<ContingentClaim>> trade_claims(PyObject* trade) {
    // The position and the instrument taken from it are borrowed from the trade, so the trade has
    // to stay alive until the claims are built.
    const Position* position = RV_TRY(TradeClass::position_of(trade));
    PyObject* instrument = position->instrument.get();
    auto claims = products::visit_product(
        instrument, [&](auto decl, const auto& terms) -> PyResult<std::vector<ContingentClaim>> {
            // Decided at compile time: a product for which no `claims` overload accepts these
            // terms compiles to the error branch instead of breaking the build.
            if constexpr (requires { products::claims(terms, *position); })
                return products::claims(terms, *position);
            else
                return PyFail(without_claims(decltype(decl)::name, instrument));
        });
    // An empty result means that the instrument is no built-in product. A product that was found
    // but failed has its error inside, and the return below passes that on.
    if (!claims) return PyFail(without_claims(class_name_of(instrument), instrument));
    return std::move(*claims);
}

PyObject* set_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"name", "trades", "csa", nullptr};
        const auto [name_arg, trades_arg, csa_arg] = RV_TRY(bind<3>(args, kwargs, "OOO:NettingSet", keywords));
        // Copied into a string of its own, since the view depends on the Python argument.
        std::string name(RV_TRY(text_arg(name_arg, "NettingSet", "name")));
        if (!CsaTermsClass::is_instance(csa_arg)) return PyFail(wrong_type(csa_arg, "NettingSet", "csa", "CsaTerms"));
        // The terms are copied, so one `CsaTerms` object can serve several netting sets without
        // being shared between them.
        CsaTerms csa = CsaTermsClass::value_of(csa_arg);
        // Accepts any iterable, a generator included, and consumes it once.
        auto iterator = RV_TRY(checked(PyObject_GetIter(trades_arg)));
        std::vector<Ref> trades;
        while (auto item = Ref::steal(PyIter_Next(iterator.get()))) {
            // Checked before the conversion below, which reads the item as a trade.
            if (!TradeClass::is_instance(item.get()))
                return PyFail(Error::make(PyExc_TypeError, "NettingSet requires Trade objects, not bare instruments"));
            // Only proves the trade converts; every run builds the claims again.
            RV_CHECK(trade_claims(item.get()));
            trades.push_back(std::move(item));
        }
        // `PyIter_Next` returns null both at the end and on an error. Without this test a
        // generator that raises after two trades would yield a netting set of those two.
        if (PyErr_Occurred()) return PyFail(Error::fetch());
        // Allocation comes after every step that can return an error. If the function returned
        // between here and the last placement new, dealloc would run destructors on members that
        // were never constructed.
        auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
        auto& set = set_of(object.get());
        // The allocated memory holds no C++ objects yet, so plain assignment would act on an
        // unconstructed string; placement new starts each member's life. No Python object is
        // allocated in between, so the collector has no occasion to traverse the unfinished set.
        new (&set.name) std::string(std::move(name));
        new (&set.trades) std::vector<Ref>(std::move(trades));
        new (&set.csa) CsaTerms(std::move(csa));
        return object;
    });
}

// Reports each reference the object owns, which includes its type, because instances of a heap
// type keep that type alive. `Py_VISIT` returns from the function as soon as the visitor gives a
// nonzero value.
int set_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    for (const Ref& trade : set_of(self).trades) Py_VISIT(trade.get());
    return 0;
}

// Drops the trades to break reference cycles. The vector is left empty but valid, so the later
// destructor call in `set_dealloc` still works on it.
int set_clear(PyObject* self) {
    set_of(self).trades.clear();
    return 0;
}

// The order matters. Untracking comes first, so the collector cannot traverse members that are
// already destroyed. The type is read before the memory is freed, and its reference is released
// last because `tp_free` is still called through it.
void set_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    auto& set = set_of(self);
    std::destroy_at(&set.name);
    std::destroy_at(&set.trades);
    std::destroy_at(&set.csa);
    type->tp_free(self);
    Py_DECREF(type);
}

PyResult<Ref> set_name(PyObject* self) { return text(set_of(self).name); }

// Python also uses the length for truth tests, so a netting set without trades counts as false.
Py_ssize_t set_length(PyObject* self) { return static_cast<Py_ssize_t>(set_of(self).trades.size()); }

PyObject* set_repr(PyObject* self) {
    return entry([&] {
        const auto& set = set_of(self);
        return text(fmt::format("NettingSet(name='{}', trades={})", set.name, set.trades.size()));
    });
}

PyGetSetDef set_properties[] = {
    getter<&set_name>("name", "The netting set's name."),
    {},
};

constexpr const char* set_doc =
    "NettingSet(name, trades, csa)\n--\n\n"
    "A group of trades under a single netting agreement (one client),\n"
    "carrying the client's [`CsaTerms`].";

// ---------------------------------------------------------------- XvaResult and ExposureProfile

struct ProfileData {
    std::string netting_set;
    // The four vectors run in parallel: entry i of `epe`, `ene` and `ee` belongs to `dates[i]`.
    // Dates are kept as text, the form in which the DataFrame shows them.
    std::vector<std::string> dates;
    std::vector<double> epe;
    std::vector<double> ene;
    std::vector<double> ee;
};

struct ResultData {
    std::vector<ProfileData> exposures;
    // The order is netting set, measure, value; `result_xva_values` unpacks the tuple in this
    // order.
    std::vector<std::tuple<std::string, std::string, double>> xva_values;
    std::vector<std::pair<std::string, double>> sensitivities;
};

using ProfileObject = Native<ProfileData>;
using ResultObject = Native<ResultData>;

// Copies the data into the new object, so a profile stays usable after the result it came from is
// gone.
PyResult<Ref> make_profile(const ProfileData& data) {
    PyObject* cls = RV_TRY(ExposureProfileClass::type());
    return ProfileObject::make(reinterpret_cast<PyTypeObject*>(cls), data);
}

PyResult<Ref> profile_to_dataframe(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dataframe", keywords));
    const auto& p = ProfileObject::of(self);
    // The columns are converted one after another, and the first failure returns before a
    // DataFrame is requested.
    return conversion::dataframe({{"date", RV_TRY(list_of(p.dates, text))},
                                  {"epe", RV_TRY(float_list(p.epe))},
                                  {"ene", RV_TRY(float_list(p.ene))},
                                  {"ee", RV_TRY(float_list(p.ee))}});
}

PyObject* profile_repr(PyObject* self) {
    return entry([&] {
        const auto& p = ProfileObject::of(self);
        return text(fmt::format("ExposureProfile(netting_set='{}', dates={})", p.netting_set, p.dates.size()));
    });
}

PyMethodDef profile_methods[] = {
    method<&profile_to_dataframe>("to_dataframe", "to_dataframe($self)\n--\n\n"
                                                  "Exposure profile as a DataFrame with columns date/epe/ene/ee."),
    {},
};

// Creates new profile objects on each access, so two reads of `exposures` give equal content but
// not the same objects.
PyResult<Ref> result_exposures(PyObject* self) { return list_of(ResultObject::of(self).exposures, make_profile); }

PyResult<Ref> result_xva_values(PyObject* self) {
    const auto& r = ResultObject::of(self);
    // The DataFrame is built from columns while the data is stored in rows. The three vectors grow
    // together in the loop, which keeps the columns equally long: two sets with three measures
    // each give six rows.
    std::vector<std::string> sets, measures;
    std::vector<double> values;
    for (const auto& [set, measure, value] : r.xva_values) {
        sets.push_back(set);
        measures.push_back(measure);
        values.push_back(value);
    }
    return conversion::dataframe({{"netting_set", RV_TRY(list_of(sets, text))},
                                  {"measure", RV_TRY(list_of(measures, text))},
                                  {"value", RV_TRY(float_list(values))}});
}

PyResult<Ref> result_sensitivities(PyObject* self) {
    const auto& r = ResultObject::of(self);
    // Rows keep the stored order, which `from_rv` has already sorted by label.
    std::vector<std::string> labels;
    std::vector<double> values;
    for (const auto& [label, value] : r.sensitivities) {
        labels.push_back(label);
        values.push_back(value);
    }
    return conversion::dataframe({{"parameter", RV_TRY(list_of(labels, text))}, {"value", RV_TRY(float_list(values))}});
}

// Gives two row counts; the sensitivities are left out of the text.
PyObject* result_repr(PyObject* self) {
    return entry([&] {
        const auto& r = ResultObject::of(self);
        return text(fmt::format("XvaResult(xva_values={}, exposures={})", r.xva_values.size(), r.exposures.size()));
    });
}

PyGetSetDef result_properties[] = {
    getter<&result_exposures>("exposures", "Per-netting-set exposure profiles."),
    getter<&result_xva_values>("xva_values", "XVA values as a DataFrame with columns netting_set/measure/value."),
    getter<&result_sensitivities>("sensitivities",
                                  "Sensitivities as a DataFrame with columns parameter/value.\n"
                                  "Aggregator parameters are prefixed with the netting-set name\n"
                                  "(e.g. `\"clientA.CVA.credit_spread\"`)."),
    {},
};

}  // namespace

// No constructor function is supplied here; within these bindings `from_dict` makes the instances.
PyResult<PyObject*> XvaConfigClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.XvaConfig";
        spec.doc = "XVA engine configuration (models, paths, seed, frequency).\n\n"
                   "Credit, funding and collateral parameters are **not** part of this\n"
                   "config \u2014 they are per client, see [`CsaTerms`].";
        spec.basicsize = sizeof(ConfigObject);
        spec.methods = config_methods;
        spec.slots = {{Py_tp_repr, reinterpret_cast<void*>(&config_repr)},
                      {Py_tp_dealloc, reinterpret_cast<void*>(&ConfigObject::dealloc)}};
        return build_type(spec);
    });
}

bool XvaConfigClass::is_instance(PyObject* object) { return instance_of(object, type()); }
// Valid only after `is_instance` has accepted the object. The reference ends with the object, so
// code that needs the configuration for longer must copy it.
const XvaEngineConfig& XvaConfigClass::value_of(PyObject* object) { return ConfigObject::of(object); }

PyResult<PyObject*> CsaTermsClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.CsaTerms";
        spec.doc = csa_doc;
        // The size, the constructor and the dealloc slot all rely on the same `CsaObject` wrapper
        // and must stay in step.
        spec.basicsize = sizeof(CsaObject);
        spec.new_function = &csa_new;
        spec.methods = csa_methods;
        spec.getset = csa_properties;
        spec.slots = {{Py_tp_repr, reinterpret_cast<void*>(&csa_repr)},
                      {Py_tp_dealloc, reinterpret_cast<void*>(&CsaObject::dealloc)}};
        return build_type(spec);
    });
}

bool CsaTermsClass::is_instance(PyObject* object) { return instance_of(object, type()); }
const CsaTerms& CsaTermsClass::value_of(PyObject* object) { return CsaObject::of(object); }

PyResult<PyObject*> NettingSetClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.NettingSet";
        spec.doc = set_doc;
        spec.basicsize = sizeof(NettingSetObject);
        spec.new_function = &set_new;
        // This flag belongs together with the traverse and clear slots and with the untracking in
        // `set_dealloc`; removing one of them without the others breaks collection or
        // deallocation.
        spec.gc = true;
        spec.getset = set_properties;
        spec.slots = {{Py_tp_repr, reinterpret_cast<void*>(&set_repr)},
                      {Py_tp_traverse, reinterpret_cast<void*>(&set_traverse)},
                      {Py_tp_clear, reinterpret_cast<void*>(&set_clear)},
                      {Py_mp_length, reinterpret_cast<void*>(&set_length)},
                      {Py_sq_length, reinterpret_cast<void*>(&set_length)},
                      {Py_tp_dealloc, reinterpret_cast<void*>(&set_dealloc)}};
        return build_type(spec);
    });
}

bool NettingSetClass::is_instance(PyObject* object) { return instance_of(object, type()); }
// Returns a reference into the object, so the netting set has to outlive its use.
const std::string& NettingSetClass::name_of(PyObject* object) { return set_of(object).name; }

// Converts the trades in their stored order and joins the claims into one list: trades with two
// claims and one claim give three, the first two from the first trade. The first trade that fails
// ends the build. Without trades the claim list is empty.
PyResult<NettingSet> NettingSetClass::build(PyObject* object) {
    const auto& set = set_of(object);
    std::vector<ContingentClaim> claims;
    for (const Ref& trade : set.trades) {
        auto more = RV_TRY(trade_claims(trade.get()));
        // `more` is local to this pass, so its claims can be moved instead of copied.
        claims.insert(claims.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return NettingSet::with_csa_terms(std::move(claims), set.csa);
}

// No constructor function is supplied; `from_rv` creates the instances from a finished run.
PyResult<PyObject*> XvaResultClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.XvaResult";
        spec.doc = "Result of an XVA engine run.";
        spec.basicsize = sizeof(ResultObject);
        spec.getset = result_properties;
        spec.slots = {{Py_tp_repr, reinterpret_cast<void*>(&result_repr)},
                      {Py_tp_dealloc, reinterpret_cast<void*>(&ResultObject::dealloc)}};
        return build_type(spec);
    });
}

// Copies what the Python side needs out of the library result, so the object does not refer to the
// run afterwards. The exposures and XVA values keep the run's order, and the sensitivities are
// sorted.
PyResult<Ref> XvaResultClass::from_rv(const ExposureResult& result) {
    ResultData data;
    for (const NpvCube& cube : result.exposures) {
        ProfileData profile{cube.netting_set, {}, {}, {}, {}};
        for (const Date& date : cube.dates) profile.dates.push_back(date.to_string());
        // The profiles are computed once per cube and kept in a local, from which the three
        // vectors are then moved.
        auto profiles = cube.exposure_profiles();
        profile.epe = std::move(profiles.epe);
        profile.ene = std::move(profiles.ene);
        profile.ee = std::move(profiles.ee);
        data.exposures.push_back(std::move(profile));
    }
    for (const XvaValue& v : result.xva_values) data.xva_values.emplace_back(v.netting_set, v.measure, v.value);
    // The result is const, so the sort works on this copy. Uppercase letters sort before lowercase
    // ones: "Z.x" comes before "a.x".
    data.sensitivities = result.sensitivities;
    // Byte order of the labels; equal labels keep their order.
    std::stable_sort(data.sensitivities.begin(), data.sensitivities.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    PyObject* cls = RV_TRY(type());
    return ResultObject::make(reinterpret_cast<PyTypeObject*>(cls), std::move(data));
}

// Instances come from `make_profile`, when the `exposures` of a result are read; no constructor
// function is supplied.
PyResult<PyObject*> ExposureProfileClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.ExposureProfile";
        spec.doc = "Per-netting-set exposure profile (EPE / ENE / EE by date).";
        spec.basicsize = sizeof(ProfileObject);
        spec.methods = profile_methods;
        spec.slots = {{Py_tp_repr, reinterpret_cast<void*>(&profile_repr)},
                      {Py_tp_dealloc, reinterpret_cast<void*>(&ProfileObject::dealloc)}};
        return build_type(spec);
    });
}

}  // namespace ravelind::py
