// The record layouts of the test-only module: read from the records' own
// declarations (the field tables and variant tables the readers use), never
// restated, so a key added to a reader shows here at once.

#include "native/record_layouts.hpp"

#include <string_view>
#include <tuple>

#include "calibration/credit_curve_configuration.hpp"
#include "calibration/curve_configuration.hpp"
#include "common/py_record.hpp"
#include "core/instrument_type.hpp"
#include "core/model_calibration_configuration.hpp"
#include "core/model_configuration.hpp"
#include "core/prepayment_model_configuration.hpp"
#include "core/pricer_configuration.hpp"
#include "curves/zero_rate_term_structure.hpp"
#include "instruments/fixedincome/bond_pricing_anchor.hpp"
#include "instruments/fixedincome/loan_repayment_structure.hpp"
#include "instruments/makers/maker_kinds.hpp"
#include "instruments/scripting/scripted_product_class.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"
#include "market/market_snapshot.hpp"
#include "market/snapshot_selector.hpp"
#include "models/simulation_configuration.hpp"
#include "pricing/collateral.hpp"
#include "quotes/fixing_store.hpp"
#include "quotes/fx_store.hpp"
#include "quotes/quote_store.hpp"
#include "volatility/volatility_surface_configuration.hpp"
#include "xva/xva_config.hpp"

namespace ravelind::py::testing {

namespace {

// Gives the word a key row carries for a field's presence; key_row turns it into a Python string
// as the row's third entry. A caller comparing layouts sees these exact words, so changing one
// changes the output of record_layout.
std::string_view presence_name(record::Presence presence) {
    switch (presence) {
        case record::Presence::Required: return "required";
        case record::Presence::Optional: return "optional";
        case record::Presence::Defaulted: return "defaulted";
    }
    // Reached only by a value outside the three cases. The switch has no default label, so a
    // compiler that checks enum switches can point out an enumerator added later and not named
    // here.
    return "";
}

// The variant counterpart of presence_name: tagged_layout pairs this word with each variant's
// name. enum_layout and anchor_layout write their word directly, so a renamed shape has to be
// changed there too.
std::string_view shape_name(record::VariantShape shape) {
    switch (shape) {
        case record::VariantShape::Unit: return "unit";
        case record::VariantShape::Newtype: return "newtype";
        case record::VariantShape::Struct: return "struct";
    }
    return "";
}

// Builds one (key, field, presence, fallback) tuple. Key and field differ only in an alias row,
// where the key is the alias and the field is still the record's own name. The "O" format takes
// its own reference to each object, so the local Refs can release theirs on return.
PyResult<Ref> key_row(std::string_view key, std::string_view field, record::Presence presence, const Ref& fallback) {
    auto k = RV_TRY(text(key));
    auto f = RV_TRY(text(field));
    auto p = RV_TRY(text(presence_name(presence)));
    return checked(Py_BuildValue("(OOOO)", k.get(), f.get(), p.get(), fallback.get()));
}

// Walks the field table of T and returns a dict with the unknown-key policy and the list of key
// rows. T must be default-constructible, have a RecordTraits specialisation, and have a to_python
// conversion for its members.
template <class T>
PyResult<Ref> struct_layout() {
    // What a reader leaves in a field whose key is missing: the member of a
    // value-initialised record, as the reader starts from one.
    const T missing{};
    auto keys = RV_TRY(checked(PyList_New(0)));
    // The first error met while walking the fields. The fold below cannot return early from this
    // function, so the error is parked here and every later field is skipped once it is set.
    std::optional<Error> failure;
    auto add = [&](const auto& f) {
        if (failure) return;
        // The inner lambda is called at once and gives RV_TRY and RV_CHECK a PyResult to return
        // through; add itself returns nothing.
        auto row = [&]() -> PyResult<void> {
            Ref fallback = Ref::borrow(Py_None);
            // A required field has no fallback, so its row shows None. An optional field whose
            // empty value converts to None shows the same, and only the presence word tells the
            // two apart.
            if (f.presence != record::Presence::Required) fallback = RV_TRY(to_python(missing.*(f.member)));
            auto append = [&](std::string_view key) -> PyResult<void> {
                auto r = RV_TRY(key_row(key, f.name, f.presence, fallback));
                return checked_status(PyList_Append(keys.get(), r.get()));
            };
            // An aliased field yields two rows with the same field, presence and fallback. With
            // name "rate" and alias "r", BeforeName lists "r" then "rate", and otherwise "rate"
            // comes before "r". Without an alias there is one row.
            const bool alias_first = f.alias_listing == record::AliasListing::BeforeName;
            if (!f.alias.empty() && alias_first) RV_CHECK(append(f.alias));
            RV_CHECK(append(f.name));
            if (!f.alias.empty() && !alias_first) RV_CHECK(append(f.alias));
            return {};
        }();
        if (!row) failure = std::move(row).error();
    };
    // The fields tuple holds differently typed entries, so it is unpacked instead of looped over.
    // The comma fold runs left to right, which keeps the rows in declaration order.
    std::apply([&](const auto&... f) { (add(f), ...); }, record::RecordTraits<T>::fields);
    if (failure) return PyFail(std::move(*failure));
    const bool refused = record::RecordTraits<T>::unknown == record::UnknownFields::Refuse;
    auto unknown = RV_TRY(text(refused ? "refused" : "ignored"));
    return checked(Py_BuildValue("{sOsO}", "unknown", unknown.get(), "keys", keys.get()));
}

// Shared last step of the three variant layouts: each (name, shape) pair becomes a Python tuple,
// in the order given. A single pair ("A", "unit") gives {"variants": [("A", "unit")]}. The span
// only borrows the rows, so the caller's vector must live until this returns.
PyResult<Ref> variant_list(std::span<const std::pair<std::string_view, std::string_view>> rows) {
    auto variants = RV_TRY(list_of(rows, [](const auto& row) -> PyResult<Ref> {
        auto name = RV_TRY(text(row.first));
        auto shape = RV_TRY(text(row.second));
        return checked(Py_BuildValue("(OO)", name.get(), shape.get()));
    }));
    return checked(Py_BuildValue("{sO}", "variants", variants.get()));
}

// For records that are one of several variants. Only the names and shapes are listed; the fields
// inside a struct variant need a layout entry of their own.
template <class T>
PyResult<Ref> tagged_layout() {
    std::vector<std::pair<std::string_view, std::string_view>> rows;
    for (const auto& v : record::TaggedTraits<T>::variants) rows.emplace_back(v.name, shape_name(v.shape));
    return variant_list(rows);
}

// A plain enum has no payload, so the shape is fixed as "unit" and the result reads like that of a
// tagged record.
template <class E>
PyResult<Ref> enum_layout() {
    std::vector<std::pair<std::string_view, std::string_view>> rows;
    for (const auto& v : record::EnumTraits<E>::variants) rows.emplace_back(v.name, "unit");
    return variant_list(rows);
}

// Every kind of anchor carries its number.
PyResult<Ref> anchor_layout() {
    std::vector<std::pair<std::string_view, std::string_view>> rows;
    for (std::string_view name : BondPricingAnchor::kind_names) rows.emplace_back(name, "newtype");
    return variant_list(rows);
}

// One table entry: the public name and the function that builds its layout. Holding a plain
// function pointer lets differently typed template instantiations share one constexpr array, and
// nothing is built until a name is asked for.
struct Layout {
    std::string_view name;
    PyResult<Ref> (*make)();
};

// The names the guides use for the records.
constexpr Layout layouts[] = {
    {"CurveConfiguration", &struct_layout<CurveConfiguration>},
    {"CreditCurveConfiguration", &struct_layout<CreditCurveConfiguration>},
    {"VolatilitySurfaceConfiguration", &struct_layout<VolatilitySurfaceConfiguration>},
    {"VolatilityCubeConfiguration", &struct_layout<VolatilityCubeConfiguration>},
    {"PricerConfiguration", &struct_layout<PricerConfiguration>},
    {"InstrumentType", &enum_layout<InstrumentType>},
    {"PricerImplementation", &tagged_layout<PricerImplementation>},
    {"Loan", &struct_layout<LoanPricerSettings>},
    {"TreeBased", &struct_layout<TreeBasedSettings>},
    {"BackwardFourierEvolution", &struct_layout<BackwardFourierEvolutionSettings>},
    {"TimeGridConfiguration", &struct_layout<TimeGridConfiguration>},
    {"FourierGridConfiguration", &struct_layout<FourierGridConfiguration>},
    {"PricingModelConfiguration", &struct_layout<PricingModelConfiguration>},
    {"ModelConfiguration", &tagged_layout<ModelConfiguration>},
    {"HullWhite", &struct_layout<HullWhiteConfiguration>},
    {"BrownianMotion", &struct_layout<BrownianMotionConfiguration>},
    {"Lgm", &struct_layout<LgmConfiguration>},
    // The same two variants over either parameter record.
    {"ParameterSource", &tagged_layout<ParameterSource<GaussianRateModelParameters>>},
    {"GaussianRateModelParameters", &struct_layout<GaussianRateModelParameters>},
    {"LognormalModelParameters", &struct_layout<LognormalModelParameters>},
    {"ModelCalibrationConfiguration", &struct_layout<ModelCalibrationConfiguration>},
    {"CalibrationSource", &tagged_layout<CalibrationSource>},
    {"CalibrationSourceContent", &struct_layout<CalibrationSource::Content>},
    {"CalibrationBasket", &struct_layout<CalibrationBasket>},
    {"SimulationConfiguration", &struct_layout<SimulationConfiguration>},
    {"XvaEngineConfig", &struct_layout<XvaEngineConfig>},
    {"LgmModelConfig", &struct_layout<LgmModelConfig>},
    {"FxModelConfig", &struct_layout<FxModelConfig>},
    {"CsaTerms", &struct_layout<CsaTerms>},
    {"ZeroRateCurveData", &struct_layout<ZeroRateCurveData>},
    {"RateDefinition", &struct_layout<RateDefinition>},
    {"QuoteStoreRecords", &struct_layout<QuoteStoreRecords>},
    {"QuoteRecord", &struct_layout<QuoteRecord>},
    {"FxRateRecord", &struct_layout<FxRateRecord>},
    {"FixingStore", &struct_layout<FixingStoreRecord>},
    {"MarketSnapshot", &struct_layout<MarketSnapshot>},
    {"SnapshotSelectionRule", &enum_layout<SnapshotSelectionRule>},
    {"CsaPolicyRecord", &struct_layout<CsaPolicyRecord>},
    {"BondPricingAnchor", &anchor_layout},
    {"LoanRepaymentStructure", &tagged_layout<LoanRepaymentStructure>},
    {"Balloon", &struct_layout<BalloonRepayment>},
    {"PrepaymentModelConfiguration", &tagged_layout<PrepaymentModelConfiguration>},
    {"Refinancing", &struct_layout<RefinancingPrepayment>},
    {"ScriptedProduct", &struct_layout<ScriptedProductRecord>},
    {"ScriptEvent", &struct_layout<ScriptEvent>},
};

}  // namespace

// Looks the name up by exact, case-sensitive comparison and builds only the matching layout. The
// scan stops at the first match, so a second entry with the same name would never be reached.
PyResult<Ref> record_layout_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"name", nullptr};
    const auto [name_arg] = RV_TRY(bind<1>(args, kwargs, "O:record_layout", keywords));
    const std::string_view name = RV_TRY(text_arg(name_arg, "record_layout", "name"));
    for (const Layout& layout : layouts)
        if (layout.name == name) return layout.make();
    // An unknown name raises KeyError with the requested name in the message; record_names lists
    // the accepted ones.
    return PyFail(Error::make(PyExc_KeyError, fmt::format("no record layout named {}", name)));
}

namespace {

// One date field as a (date, tenor, anchor, optional) tuple. The entries are told apart by
// position alone, so their order is part of the result.
PyResult<Ref> date_field_row(const makers::DateField& field) {
    auto date = RV_TRY(text(field.date));
    auto tenor = RV_TRY(text(field.tenor));
    auto anchor = RV_TRY(text(field.anchor));
    auto optional = RV_TRY(boolean(field.optional));
    return checked(Py_BuildValue("(OOOO)", date.get(), tenor.get(), anchor.get(), optional.get()));
}

// Turns one maker's rules into a dict. Two enums are flattened here: a calendar default other than
// MarketIndex reads "none", and from_dict is true only for Construction::FromDict, so a new
// enumerator would merge into the existing answers.
PyResult<Ref> kind_rules(const makers::KindRules& rules) {
    auto dates = RV_TRY(list_of(rules.date_fields, date_field_row));
    auto calendar = RV_TRY(text(rules.calendar == makers::CalendarDefault::MarketIndex ? "index" : "none"));
    auto convention = RV_TRY(text(debug_name(rules.convention)));
    auto to_anchors = RV_TRY(boolean(rules.dates_default_to_anchors));
    auto from_dict = RV_TRY(boolean(rules.construction == makers::Construction::FromDict));
    auto observation = RV_TRY(boolean(rules.initial_observation));
    // The arguments alternate key and value to match the six "sO" pairs. Variadic arguments are
    // not checked against the format, so a new entry needs both its pair in the string and its two
    // arguments.
    return checked(Py_BuildValue("{sOsOsOsOsOsO}", "dates", dates.get(), "calendar", calendar.get(), "convention",
                                 convention.get(), "dates_default_to_anchors", to_anchors.get(), "from_dict",
                                 from_dict.get(), "initial_observation", observation.get()));
}

}  // namespace

// Returns one dict entry per maker kind, plus one for the default rules, each in the form
// kind_rules gives. It takes no arguments, and the first failed conversion drops the partly filled
// dict and returns the error.
PyResult<Ref> maker_rules_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":maker_rules", keywords));
    auto out = RV_TRY(checked(PyDict_New()));
    for (const makers::KindRules& rules : makers::kinds) {
        auto row = RV_TRY(kind_rules(rules));
        // The name is a string_view, which need not end in a null character, while the C API needs
        // one; the temporary string supplies it and lives until the call is done. The dict takes
        // its own reference to the row.
        RV_CHECK(checked_status(PyDict_SetItemString(out.get(), std::string(rules.name).c_str(), row.get())));
    }
    auto fallback = RV_TRY(kind_rules(makers::default_rules));
    RV_CHECK(checked_status(PyDict_SetItemString(out.get(), "", fallback.get())));
    return out;
}

// Lists the layout names in table order without building a layout, so a caller can loop over them
// and pass each to record_layout.
PyResult<Ref> record_names_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":record_names", keywords));
    return list_of(layouts, [](const Layout& layout) { return text(layout.name); });
}

}  // namespace ravelind::py::testing
