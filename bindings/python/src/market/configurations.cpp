/*
 * Gives eight library records their Python classes from one template, with a `Declaration`
 * specialisation supplying what differs between them. On first use `type()` joins the shared
 * methods and the record's own builders into one table and builds the class, which later calls
 * reuse. Input becomes an object through a constructor (curves only), a static builder or the dict
 * readers; these convert their arguments to library values first and create the Python object
 * last. `RV_TRY` and `RV_CHECK` leave a function at the first error, so the order of the
 * conversions decides which error a caller sees.
 */
#include "market/configurations.hpp"

#include <span>

#include "calibration/credit_curve_configuration.hpp"
#include "calibration/curve_configuration.hpp"
#include "common/conversion.hpp"
#include "common/representation.hpp"
#include "core/prepayment_model_configuration.hpp"
#include "core/pricer_configuration.hpp"
#include "instruments/fixedincome/loan_repayment_structure.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"
#include "models/simulation_configuration.hpp"
#include "volatility/volatility_surface_configuration.hpp"

namespace ravelind::py {

namespace {

// What one class adds to the shared frame: its name, the label of its
// reading errors, its docstring, and its own static builders.
template <class Record>
struct Declaration;

// The layout of a Python object holding one record. Creation, access, `basicsize` and deallocation
// must agree on this one type, or a method would read the object's memory with the wrong layout.
template <class Record>
using Object = Native<Record>;

// The format has no argument codes, so a call with any argument fails in `bind` before the record
// is read. The text after the colon is the method name used in that error.
template <class Record>
PyResult<Ref> to_dict_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", keywords));
    return representation::to_dict(Object<Record>::of(self));
}

// Static, so the first parameter carries no instance and is ignored. The record is read completely
// before `make` runs; a bad dict therefore gives an error that carries the class's label, and no
// Python object.
template <class Record>
PyResult<Ref> from_dict_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    return ConfigurationClass<Record>::make(RV_TRY(conversion::from_py<Record>(obj, Declaration<Record>::label)));
}

// The records of a list, of a dict whose one entry holds a list, or of one
// record. All are read or none; the error names no element.
template <class Record>
PyResult<Ref> from_dict_list_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict_list", keywords));
    // The label goes into every error built here, so a bad entry in a list of curves reads
    // `invalid curve configuration: ...` whichever entry it was.
    const std::string_view label = Declaration<Record>::label;
    // Only the outer dict is rewritten here; each record is normalised as it is read.
    auto normalized = conversion::normalize_value(obj);
    // A failure in rewriting the outer value is reported under the label alone; the empty third
    // argument leaves out any more exact position.
    if (!normalized) return PyFail(errors::context(std::move(normalized).error(), label, std::nullopt));
    // Lists and tuples count as lists here, because the `PySequence_Fast` macros below accept just
    // these two without a prior conversion. Another iterable, such as a generator, is treated as
    // one record and handed to the reader whole.
    const auto is_list = [](PyObject* v) { return PyList_Check(v) || PyTuple_Check(v); };
    // Holds a reference to each element. Reading a record can run Python code, and without these
    // references a change to the list during the loop could free an element not yet read.
    std::vector<Ref> items;
    PyObject* value = normalized->get();
    // Unwraps a dict only when it has exactly one entry and that entry holds a list. `{"curves":
    // [a, b]}` gives two records; `{"curves": a}` stays one record, the whole dict; a dict with
    // two keys also stays one record, even if one of them holds a list. A record written with a
    // single field that is a list is therefore taken for a wrapper.
    if (PyDict_Check(value) && PyDict_GET_SIZE(value) == 1) {
        Py_ssize_t position = 0;
        PyObject *key = nullptr, *inner = nullptr;
        // `PyDict_Next` lends its references. `inner` stays valid because `normalized` keeps the
        // dict alive and nothing between here and the copy into `items` changes it.
        PyDict_Next(value, &position, &key, &inner);
        if (is_list(inner)) value = inner;
    }
    if (is_list(value)) {
        // The size is read once. That holds because the loop only takes references and runs no
        // Python code that could shrink the list. An empty list leaves `items` empty, and the
        // method then returns an empty list.
        for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(value); i < n; ++i)
            items.push_back(Ref::borrow(PySequence_Fast_GET_ITEM(value, i)));
    } else {
        items.push_back(Ref::borrow(value));
    }
    // Library records are collected before the first Python object is made. If the third of five
    // records is bad, the method returns its error and the two already read are dropped with the
    // vector.
    std::vector<Record> records;
    records.reserve(items.size());
    for (const Ref& item : items) {
        // Each element gets its own source, so errors kept while reading one record cannot mix
        // with those of the next. The normaliser passed here is applied as the record is read.
        PySource source(item.get(), conversion::normalize_value);
        auto read = record::read<Record>(source);
        // Tested before `read`, so that a failure in the normaliser is what the caller gets,
        // whatever the reader made of the value it received. The order of these checks matters:
        // the normaliser's failure, then an error the source has kept, then the reader's own
        // message, which is the only one wrapped as `invalid <label>: ...`.
        if (auto failure = conversion::detail::normalization_failure(source, label)) return PyFail(std::move(*failure));
        if (!read) {
            if (auto raised = source.take_foreign()) return PyFail(std::move(*raised));
            return PyFail(conversion::rv_err(
                RVError::deserialization(fmt::format("invalid {}: {}", label, read.error().message))));
        }
        records.push_back(std::move(*read));
    }
    // The second pass turns the finished records into objects in input order. Duplicates are kept,
    // since nothing here compares records.
    return list_of(records, [](const Record& r) { return ConfigurationClass<Record>::make(r); });
}

// The loan terms' own docstrings and their lack of a list reader.
template <class Record>
concept LoanTerm = requires { Declaration<Record>::term; };

// CPython takes the part of a docstring before the `--` line as the signature shown to `inspect`
// and `help`. The method name, the `--` and the blank line after it must stay in this form, or the
// signature is shown as plain text.
inline constexpr const char loan_term_to_dict_doc[] =
    "to_dict($self)\n--\n\nReturns the native JSON-compatible representation.\n\n"
    "Every variant is written as a tagged dict, variants without data with a None value;\n"
    "the form is suitable for ``from_dict()`` and for the construction parameters of a ``Loan``.";
inline constexpr const char loan_term_from_dict_doc[] =
    "from_dict(obj)\n--\n\nLoads the native JSON-compatible representation.\n\n"
    "Accepts the tagged dicts and the legacy variant-name strings. Economic constraints\n"
    "are checked only when a ``Loan`` is constructed.";

// Joins the shared methods, then `keys`, then the record's builders. For `LoanRepaymentStructure`
// this gives `from_dict`, `to_dict`, `keys`, `bullet`, `french`, `balloon` and the closing entry,
// seven in all; for `CurveConfiguration` it gives `from_dict`, `from_dict_list`, `to_dict`,
// `keys`, `composite` and the closing entry, six in all.
template <class Record>
std::vector<PyMethodDef> method_table() {
    std::vector<PyMethodDef> table;
    // Decided at compile time. For a loan term the other branch is discarded, so
    // `from_dict_list_method` is not instantiated for it.
    if constexpr (LoanTerm<Record>) {
        table = {
            method<&from_dict_method<Record>>("from_dict", loan_term_from_dict_doc, METH_STATIC),
            method<&to_dict_method<Record>>("to_dict", loan_term_to_dict_doc),
        };
    } else {
        table = {
            method<&from_dict_method<Record>>("from_dict",
                                              "from_dict(obj)\n--\n\nBuilds a single configuration from a dict.",
                                              METH_STATIC),
            method<&from_dict_list_method<Record>>(
                "from_dict_list",
                "from_dict_list(obj)\n--\n\nBuilds configurations from a list, single dict, or wrapped list.",
                METH_STATIC),
            method<&to_dict_method<Record>>("to_dict", "to_dict($self)\n--\n\nReturns the configuration as a dict."),
        };
    }
    table.push_back(method<&representation::keys_method>("keys", representation::keys_doc));
    for (const PyMethodDef& extra : Declaration<Record>::builders()) table.push_back(extra);
    // CPython walks a method table until it meets an entry with a null name. This empty entry must
    // stay last: without it the walk would run past the vector, and a method added after it would
    // never be seen.
    table.push_back({});
    return table;
}

// ---------------------------------------------------------------- CurveConfiguration

// A sequence of str; a single str is refused rather than read as its letters.
PyResult<std::vector<std::string>> quote_list(PyObject* value) {
    // This test has to come before `sequence_arg`, since a `str` is itself a Python sequence.
    if (PyUnicode_Check(value))
        return PyFail(Error::make(PyExc_TypeError, "argument 'quotes': Can't extract `str` to `Vec`"));
    // Quotes keep their order and their duplicates; the first item that is not text ends the call
    // with an error naming `quotes`.
    std::vector<std::string> out;
    for (const Ref& item : RV_TRY(sequence_arg(value, "CurveConfiguration", "quotes")))
        out.emplace_back(RV_TRY(text_arg(item.get(), "CurveConfiguration", "quotes")));
    return out;
}

// Checks the quotes and the flag first, then converts the market index, the day counter and the
// interpolator. A call with both a bad quote list and a bad index therefore reports the quotes.
// The work sits in a lambda so that `RV_TRY` can return an error result, while the function itself
// has the plain pointer return that a `tp_new` slot needs.
PyObject* curve_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        // One required and four optional arguments. Optional ones that are not given arrive as
        // null, which is why the code below tests for null before comparing with `None`.
        static const char* const keywords[] = {"market_index", "quotes", "day_counter", "interpolator",
                                               "enable_extrapolation", nullptr};
        const auto [index_arg, quotes_arg, day_counter_arg, interpolator_arg, extrapolation_arg] =
            RV_TRY(bind<5>(args, kwargs, "O|OOOO:CurveConfiguration", keywords));
        std::vector<std::string> quotes;
        if (quotes_arg && quotes_arg != Py_None) quotes = RV_TRY(quote_list(quotes_arg));
        // Unlike the other optional arguments, `None` does not stand for the default here: it goes
        // to `bool_arg` like any other value. Only leaving the argument out gives true.
        const bool extrapolation =
            extrapolation_arg ? RV_TRY(bool_arg(extrapolation_arg, "CurveConfiguration", "enable_extrapolation")) : true;
        // Constructing from the index alone sets the record's own default day counter and
        // interpolator. The two assignments below replace them only when a value is given, so the
        // defaults are not repeated in this function.
        CurveConfiguration configuration(RV_TRY(conversion::extract_market_index(index_arg)));
        if (day_counter_arg && day_counter_arg != Py_None)
            configuration.day_counter = RV_TRY(conversion::extract_day_counter(day_counter_arg));
        if (interpolator_arg && interpolator_arg != Py_None)
            configuration.interpolator = RV_TRY(conversion::extract_interpolator(interpolator_arg));
        configuration.enable_extrapolation = extrapolation;
        configuration.quotes = std::move(quotes);
        // Uses the type Python passed in rather than the cached class, as a `tp_new` function must
        // if it is to create the type that was called.
        return Object<CurveConfiguration>::make(type, std::move(configuration));
    });
}

// All three arguments are required and are converted in signature order, so the first bad one is
// reported. `None` has no special meaning and goes to the converter like any other value.
PyResult<Ref> composite_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"market_index", "base_index", "spread_index", nullptr};
    const auto [index_arg, base_arg, spread_arg] = RV_TRY(bind<3>(args, kwargs, "OOO:composite", keywords));
    MarketIndex index = RV_TRY(conversion::extract_market_index(index_arg));
    MarketIndex base = RV_TRY(conversion::extract_market_index(base_arg));
    MarketIndex spread = RV_TRY(conversion::extract_market_index(spread_arg));
    return CurveConfigurationClass::make(
        CurveConfiguration::composite(std::move(index), std::move(base), std::move(spread)));
}

// `method_table` copies these entries into the class's table and closes it there, so the array has
// no empty entry of its own. `METH_STATIC` lets Python call the builder on the class, without an
// instance.
PyMethodDef curve_builders[] = {
    method<&composite_method>(
        "composite",
        "composite(market_index, base_index, spread_index)\n--\n\n"
        "Define a composite curve by multiplying its base and spread discount factors.\n\n"
        "Parameters\n"
        "----------\n"
        "market_index : MarketIndex or str\n"
        "    Identity used to request the resulting composite curve.\n"
        "base_index : MarketIndex or str\n"
        "    Benchmark curve configured in the same pricing context.\n"
        "spread_index : MarketIndex or str\n"
        "    Spread curve configured in the same context. The component curves\n"
        "    must share a reference date and day-count convention.",
        METH_STATIC),
};

// The one declaration here with a constructor. It has no `term` member, so its class also gets
// `from_dict_list`. The defaults written in the signature are text for the reader; the values in
// force come from `curve_new`, and the two must be changed together.
template <>
struct Declaration<CurveConfiguration> {
    static constexpr const char* name = "ravelind.CurveConfiguration";
    static constexpr const char* label = "curve configuration";
    static constexpr const char* doc =
        "CurveConfiguration(market_index, quotes=None, day_counter=None, interpolator=None, "
        "enable_extrapolation=True)\n--\n\n"
        "Wrapper around the library's `RvCurveConfiguration`.\n"
        "Define a curve for construction by PricingContext.\n\n"
        "Parameters\n"
        "----------\n"
        "market_index : MarketIndex or str\n"
        "    Identity used to request the curve for projection or discounting.\n"
        "quotes : sequence of str, optional\n"
        "    Calibration instruments, DiscountFactor_CCY_Index_Pillar, or\n"
        "    ZeroRate_CCY_Index_Pillar[_Compounding[_Frequency]] identifiers.\n"
        "    Direct curves use one quote family; pillars are tenors or ISO dates.\n"
        "day_counter : DayCounter or str, optional\n"
        "    Curve time basis. Defaults to Actual360.\n"
        "interpolator : Interpolator or str, optional\n"
        "    Linear, LogLinear, or CubicSpline. Defaults to LogLinear.\n"
        "enable_extrapolation : bool, optional\n"
        "    Allow evaluation beyond the supplied pillars. Defaults to True.";
    static constexpr newfunc new_function = &curve_new;
    static std::span<const PyMethodDef> builders() { return curve_builders; }
};

// ---------------------------------------------------------------- PricerConfiguration

PyResult<Ref> loan_method(PyObject*, PyObject* args, PyObject* kwargs) {
    // Both arguments are optional, and a missing one leaves the field as `LoanPricerSettings`
    // initialises it. The flag is checked before the index is converted, against the order of the
    // signature, so with two bad arguments the flag is reported.
    static const char* const keywords[] = {"refinancing_benchmark_index", "rebuild_amortization_for_fair_rate", nullptr};
    const auto [index_arg, rebuild_arg] = RV_TRY(bind<2>(args, kwargs, "|OO:loan", keywords));
    LoanPricerSettings settings;
    if (rebuild_arg)
        settings.rebuild_amortization_for_fair_rate =
            RV_TRY(bool_arg(rebuild_arg, "loan", "rebuild_amortization_for_fair_rate"));
    // `None` means no benchmark is supplied, the same as leaving the argument out. For the flag
    // above, `None` is passed on to `bool_arg` instead.
    if (index_arg && index_arg != Py_None)
        settings.refinancing_benchmark_index = RV_TRY(conversion::extract_market_index(index_arg));
    // The instrument type and the pricer are separate fields, so both are set here to name the
    // same instrument. A builder for another instrument has to set the pair as well.
    PricerConfiguration configuration;
    configuration.instrument_type = InstrumentType::Loan;
    configuration.pricer = PricerImplementation::loan(std::move(settings));
    return PricerConfigurationClass::make(configuration);
}

PyMethodDef pricer_builders[] = {
    method<&loan_method>(
        "loan",
        "loan(refinancing_benchmark_index=None, rebuild_amortization_for_fair_rate=False)\n--\n\n"
        "Configures the library loan pricer with typed Python inputs.\n\n"
        "Parameters\n"
        "----------\n"
        "refinancing_benchmark_index : MarketIndex or str, optional\n"
        "    Index benchmark for refinancing-incentive prepayment. Defaults to\n"
        "    None, supplying no benchmark. Its metadata sets the observation tenor\n"
        "    and rate convention; it excludes replacement-loan spreads and fees.\n"
        "rebuild_amortization_for_fair_rate : bool, optional\n"
        "    Defaults to False, preserving contractual principal during fair-rate\n"
        "    trials. True rebuilds the trial amortization from its initial all-in\n"
        "    rate. Neither setting changes the original contract.\n\n"
        "Returns\n"
        "-------\n"
        "PricerConfiguration\n"
        "    Native Loan configuration for PricingContext.pricer_configurations.\n"
        "    Discounting follows context.fixed_income_policy.",
        METH_STATIC),
};

// Without a constructor function, the ways to an object shown here are `loan`, `from_dict` and
// `from_dict_list`.
template <>
struct Declaration<PricerConfiguration> {
    static constexpr const char* name = "ravelind.PricerConfiguration";
    static constexpr const char* label = "pricer configuration";
    static constexpr const char* doc = "Wrapper around the library's `RvPricerConfiguration`.";
    static constexpr newfunc new_function = nullptr;
    static std::span<const PyMethodDef> builders() { return pricer_builders; }
};

// ---------------------------------------------------------------- classes read only from records

template <>
struct Declaration<CreditCurveConfiguration> {
    static constexpr const char* name = "ravelind.CreditCurveConfiguration";
    static constexpr const char* label = "credit curve configuration";
    static constexpr const char* doc = "Wrapper around the library's `RvCreditCurveConfiguration`.";
    static constexpr newfunc new_function = nullptr;
    // An empty span adds nothing to the table, so this class has `from_dict`, `from_dict_list`,
    // `to_dict` and `keys` as its methods.
    static std::span<const PyMethodDef> builders() { return {}; }
};

template <>
struct Declaration<VolatilitySurfaceConfiguration> {
    static constexpr const char* name = "ravelind.VolatilitySurfaceConfiguration";
    static constexpr const char* label = "volatility surface configuration";
    static constexpr const char* doc = "Wrapper around the library's `RvVolatilitySurfaceConfiguration`.";
    static constexpr newfunc new_function = nullptr;
    static std::span<const PyMethodDef> builders() { return {}; }
};

// The cube is a record type of its own, so it gets its own class, and a surface object does not
// pass its instance test.
template <>
struct Declaration<VolatilityCubeConfiguration> {
    static constexpr const char* name = "ravelind.VolatilityCubeConfiguration";
    static constexpr const char* label = "volatility cube configuration";
    static constexpr const char* doc = "Wrapper around the library's `RvVolatilityCubeConfiguration`.";
    static constexpr newfunc new_function = nullptr;
    static std::span<const PyMethodDef> builders() { return {}; }
};

template <>
struct Declaration<SimulationConfiguration> {
    static constexpr const char* name = "ravelind.SimulationConfiguration";
    static constexpr const char* label = "simulation configuration";
    static constexpr const char* doc = "Wrapper around the library's `RvSimulationConfiguration`.";
    static constexpr newfunc new_function = nullptr;
    static std::span<const PyMethodDef> builders() { return {}; }
};

// ---------------------------------------------------------------- loan terms

template <class Record>
PyResult<Ref> no_arguments(PyObject* args, PyObject* kwargs, const char* format, Record record) {
    // `Record` is deduced from the value passed in, which also selects the Python class. The
    // caller has already built the record when the arguments are checked; if the check fails, it
    // is simply dropped. The format carries the builder's name, so the error for `french(1)` can
    // name `french`.
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, format, keywords));
    return ConfigurationClass<Record>::make(record);
}

PyResult<Ref> bullet_method(PyObject*, PyObject* args, PyObject* kwargs) {
    return no_arguments(args, kwargs, ":bullet", LoanRepaymentStructure::bullet());
}

PyResult<Ref> french_method(PyObject*, PyObject* args, PyObject* kwargs) {
    return no_arguments(args, kwargs, ":french", LoanRepaymentStructure::french());
}

// Converts the argument to a float and tests nothing else: 0.25 and 1.5 both reach the library's
// `balloon`. Its result is used directly, without `RV_TRY`, because it returns a structure and not
// a result that could hold an error.
PyResult<Ref> balloon_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"residual_fraction", nullptr};
    const auto [fraction] = RV_TRY(bind<1>(args, kwargs, "O:balloon", keywords));
    return LoanRepaymentStructureClass::make(
        LoanRepaymentStructure::balloon(RV_TRY(float_arg(fraction, "balloon", "residual_fraction"))));
}

PyMethodDef repayment_builders[] = {
    method<&bullet_method>("bullet", "bullet()\n--\n\nInterest only until the final principal payment.", METH_STATIC),
    method<&french_method>("french",
                           "french()\n--\n\nLevel initial instalments of interest and principal under the loan's "
                           "initial amortization rate and actual accrual fractions; the contractual principal stays "
                           "fixed after construction.",
                           METH_STATIC),
    method<&balloon_method>("balloon",
                            "balloon(residual_fraction)\n--\n\nFrench instalments leaving a residual fraction of the "
                            "original principal for maturity (0.25 reserves 25%). The range [0, 1] is checked when a "
                            "Loan is constructed.",
                            METH_STATIC),
};

template <>
struct Declaration<LoanRepaymentStructure> {
    // `LoanTerm` looks for the presence of this member, not its value. Setting it to false would
    // change nothing; removing it would give the class the configuration docstrings and a
    // `from_dict_list`.
    static constexpr bool term = true;
    static constexpr const char* name = "ravelind.LoanRepaymentStructure";
    static constexpr const char* label = "loan repayment";
    static constexpr const char* doc = "French amortization, bullet repayment, or a residual balloon.";
    static constexpr newfunc new_function = nullptr;
    static std::span<const PyMethodDef> builders() { return repayment_builders; }
};

// No prepayment is the default-constructed configuration, so a change to that default in the
// library would change what this builder returns.
PyResult<Ref> no_prepayment_method(PyObject*, PyObject* args, PyObject* kwargs) {
    return no_arguments(args, kwargs, ":no_prepayment", PrepaymentModelConfiguration());
}

// As with `balloon`, this checks the type alone. A rate given as a percentage, such as 6 for 6%,
// is passed on as 6.0 and not scaled.
PyResult<Ref> constant_annual_cpr_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"cpr", nullptr};
    const auto [cpr] = RV_TRY(bind<1>(args, kwargs, "O:constant_annual_cpr", keywords));
    return PrepaymentModelConfigurationClass::make(
        PrepaymentModelConfiguration::cpr(RV_TRY(float_arg(cpr, "constant_annual_cpr", "cpr"))));
}

// A sequence (no str) of 2-tuples (date, float); any other shape is a
// TypeError naming `points`, checked before the first date is converted.
PyResult<Ref> dated_annual_cpr_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"points", nullptr};
    const auto [points] = RV_TRY(bind<1>(args, kwargs, "O:dated_annual_cpr", keywords));
    // Gives the shape errors below one form, `argument 'points': ...`.
    auto not_points = [&](std::string_view why) {
        return PyFail(Error::make(PyExc_TypeError, fmt::format("argument 'points': {}", why)));
    };
    // Must precede the sequence test, which a `str` would pass.
    if (PyUnicode_Check(points)) return not_points("Can't extract `str` to `Vec`");
    if (!PySequence_Check(points))
        return not_points(fmt::format("'{}' object cannot be converted to 'Sequence'", type_name(points)));
    // Shapes and rates are checked in a first pass, dates in a second. For `[("bad date", 0.05),
    // (d,)]` the caller is told of the tuple of length 1, not of the bad date before it. The pair
    // holds its own reference to the date, so the object stays alive even if converting a later
    // rate runs Python code that changes the input.
    std::vector<std::pair<Ref, double>> pairs;
    for (const Ref& item : RV_TRY(sequence_arg(points, "dated_annual_cpr", "points"))) {
        // A list such as `[d, 0.05]` is refused even though it has two items. This test also
        // guards the `PyTuple_GET_SIZE` and `PyTuple_GET_ITEM` macros below, which do not check
        // the type themselves.
        if (!PyTuple_Check(item.get()))
            return not_points(fmt::format("'{}' object cannot be converted to 'PyTuple'", type_name(item.get())));
        if (PyTuple_GET_SIZE(item.get()) != 2)
            return not_points(fmt::format("expected tuple of length 2, but got tuple of length {}",
                                          PyTuple_GET_SIZE(item.get())));
        auto cpr = float_arg(PyTuple_GET_ITEM(item.get(), 1), "dated_annual_cpr", "points");
        if (!cpr) return PyFail(std::move(cpr).error());
        pairs.emplace_back(Ref::borrow(PyTuple_GET_ITEM(item.get(), 0)), *cpr);
    }
    std::vector<CprPoint> curve;
    curve.reserve(pairs.size());
    // Points are appended in the order given, without sorting or removing equal dates. The first
    // date that cannot be converted ends the call.
    for (const auto& [date, cpr] : pairs) curve.push_back({RV_TRY(conversion::extract_date(date.get())), cpr});
    return PrepaymentModelConfigurationClass::make(PrepaymentModelConfiguration::cpr_curve(std::move(curve)));
}

// Three required floats, converted in signature order. The values are not compared with each other
// here, so a base rate above the maximum is passed on as it is.
PyResult<Ref> refinancing_incentive_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"base_cpr", "incentive_multiplier", "maximum_cpr", nullptr};
    const auto [base, multiplier, maximum] = RV_TRY(bind<3>(args, kwargs, "OOO:refinancing_incentive", keywords));
    RefinancingPrepayment parameters;
    parameters.base_cpr = RV_TRY(float_arg(base, "refinancing_incentive", "base_cpr"));
    parameters.incentive_multiplier = RV_TRY(float_arg(multiplier, "refinancing_incentive", "incentive_multiplier"));
    parameters.maximum_cpr = RV_TRY(float_arg(maximum, "refinancing_incentive", "maximum_cpr"));
    return PrepaymentModelConfigurationClass::make(PrepaymentModelConfiguration::refinancing(parameters));
}

PyMethodDef prepayment_builders[] = {
    method<&no_prepayment_method>("no_prepayment", "no_prepayment()\n--\n\nNo unscheduled principal payments.",
                                  METH_STATIC),
    method<&constant_annual_cpr_method>(
        "constant_annual_cpr",
        "constant_annual_cpr(cpr)\n--\n\nA constant annual conditional prepayment rate, a decimal fraction. Its "
        "probability over an accrual period is 1 - (1 - cpr) ** year_fraction, applied after scheduled principal.",
        METH_STATIC),
    method<&dated_annual_cpr_method>(
        "dated_annual_cpr",
        "dated_annual_cpr(points)\n--\n\nDated annual CPRs from a sequence of (effective_date, cpr) tuples, kept "
        "in the given order. A period uses the latest point at or before its start, zero before the first point "
        "and the last CPR after the final one.",
        METH_STATIC),
    method<&refinancing_incentive_method>(
        "refinancing_incentive",
        "refinancing_incentive(base_cpr, incentive_multiplier, maximum_cpr)\n--\n\nAn annual CPR of "
        "min(maximum_cpr, base_cpr + incentive_multiplier * max(coupon rate - benchmark rate, 0)); the benchmark "
        "index is the loan pricer configuration's refinancing_benchmark_index, and its sensitivities enter the "
        "loan's.",
        METH_STATIC),
};

// Offers no constructor; the four builders and `from_dict` are the ways to an object shown here.
template <>
struct Declaration<PrepaymentModelConfiguration> {
    static constexpr bool term = true;
    static constexpr const char* name = "ravelind.PrepaymentModelConfiguration";
    static constexpr const char* label = "prepayment";
    static constexpr const char* doc = "Conditional prepayment model; annual CPR values are decimal fractions.";
    static constexpr newfunc new_function = nullptr;
    static std::span<const PyMethodDef> builders() { return prepayment_builders; }
};

}  // namespace

// The function-local `once` exists separately for each record, so every class is built on its own
// first use. The pointer returned is shared: callers in this code use it without releasing it.
template <class Record>
PyResult<PyObject*> ConfigurationClass<Record>::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        // Kept for the life of the type.
        static std::vector<PyMethodDef> methods = method_table<Record>();
        using D = Declaration<Record>;
        // The built class keeps pointers into `methods`, so the vector must not be changed
        // afterwards; growing it could move the entries. `basicsize` and the `dealloc` slot must
        // both come from the same `Object<Record>`, since one says how much memory an instance has
        // and the other how to destroy what it holds.
        ClassSpec spec;
        spec.name = D::name;
        spec.doc = D::doc;
        spec.basicsize = sizeof(Object<Record>);
        spec.new_function = D::new_function;
        spec.methods = methods.data();
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&representation::repr_slot)},
            {Py_mp_subscript, reinterpret_cast<void*>(&representation::subscript_slot)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&Object<Record>::dealloc)},
        };
        return build_type(spec);
    });
}

// Creates an object of the class itself, building the class first if need be. If that fails, its
// error is returned and no object is made.
template <class Record>
PyResult<Ref> ConfigurationClass<Record>::make(const Record& record) {
    PyObject* cls = RV_TRY(type());
    return Object<Record>::make(reinterpret_cast<PyTypeObject*>(cls), record);
}

// True for subclasses as well. If the class could not be created, the answer is false and the
// error is not passed on.
template <class Record>
bool ConfigurationClass<Record>::is_instance(PyObject* object) {
    return instance_of(object, type());
}

// Does no type check: the caller must have had true from `is_instance` for this object. The
// reference must not be used after the object is gone.
template <class Record>
const Record& ConfigurationClass<Record>::value_of(PyObject* object) {
    return Object<Record>::of(object);
}

// The member templates are defined in this file alone, so other files link against these
// instantiations. They have to follow the member definitions and the `Declaration`
// specialisations. A new record needs its declaration in the header, a `Declaration` and a line
// here; without the line, uses elsewhere fail to link.
template struct ConfigurationClass<CurveConfiguration>;
template struct ConfigurationClass<CreditCurveConfiguration>;
template struct ConfigurationClass<VolatilitySurfaceConfiguration>;
template struct ConfigurationClass<VolatilityCubeConfiguration>;
template struct ConfigurationClass<PricerConfiguration>;
template struct ConfigurationClass<SimulationConfiguration>;
template struct ConfigurationClass<LoanRepaymentStructure>;
template struct ConfigurationClass<PrepaymentModelConfiguration>;

}  // namespace ravelind::py
