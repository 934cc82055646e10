// `ravelind_testing`: reaches the binding layer's conversions from pytest.
// It shares the binding layer (and so the process-wide types) with the
// `ravelind` module, and holds a small native class with a constructor,
// methods and properties on which the error boundary is installed.

#include <limits>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/conversion.hpp"
#include "common/enums.hpp"
#include "common/errors.hpp"
#include "common/py_record.hpp"
#include "common/representation.hpp"
#include "ad/tape.hpp"
#include "core/evaluation_results.hpp"
#include "core/pricer_configuration.hpp"
#include "native/product_builds.hpp"
#include "native/record_layouts.hpp"
#include "lib/args.hpp"
#include "lib/entry.hpp"
#include "lib/module.hpp"
#include "lib/type_builder.hpp"
#include "lib/value_class.hpp"
#include "market/stores.hpp"
#include "market/views.hpp"
#include "pricing/collateral.hpp"
#include "market/scenario.hpp"
#include "pricing/context.hpp"
#include "pricing/extension.hpp"
#include "pricing/results.hpp"
#include "../../cpp/utils/failing_file_system.hpp"
#include "xva/xva_classes.hpp"

namespace ravelind {

// Exposes the binding layer's conversions, error builders and library state to Python tests. Most
// functions bind their arguments, call one conversion or library operation and return its outcome
// as plain Python data, with a failure travelling up as a PyResult through RV_TRY. The records and
// traits declared first give the generic reader and writer small types to work on. Two native
// classes, Probe and Mapped, exercise constructors, methods, properties and the mapping protocol.
// The thread's tape and the replaced file system keep their state between calls, so starting and
// stopping, or failing and restoring, belong in pairs.
enum class Shape : std::uint8_t { Flat, Steep };

// The optional bid and ask keep a missing side apart from a quote of zero, while mid has no such
// empty state and starts at 0.0.
struct QuoteRow {
    std::string identifier;
    double mid = 0.0;
    std::optional<double> bid;
    std::optional<double> ask;
};

// Holds a list of another record, so reading one takes the reader through a sequence and into a
// second set of traits.
struct QuoteBook {
    Date reference_date;
    std::vector<QuoteRow> quotes;
};

// Every field optional, so a case sets only the field it is about.
struct Terms {
    std::optional<Frequency> frequency;
    std::optional<Shape> shape;
    std::optional<char> flag;
    std::optional<std::map<std::string, double>> weights;
    std::optional<Period> tenor;
    std::optional<double> rate;
    std::optional<std::string> label;
    std::optional<Date> start;
};

// Pairs the text of a variant with its enumerator. A new enumerator needs its own pair here and a
// larger array size: raising the size without adding the pair would leave a value-initialised
// entry with an empty name.
template <>
struct record::EnumTraits<Shape> {
    static constexpr std::string_view name = "Shape";
    static constexpr std::array<EnumVariant<Shape>, 2> variants{{{"Flat", Shape::Flat}, {"Steep", Shape::Steep}}};
};

// The strings are the keys seen from Python and the member pointers say where the values go, so
// renaming a member leaves the keys as they are. A member left out of this tuple would be
// invisible to the generic reader and writer.
template <>
struct record::RecordTraits<QuoteRow> {
    static constexpr std::string_view name = "QuoteRow";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{field("identifier", &QuoteRow::identifier), field("mid", &QuoteRow::mid),
                                              field("bid", &QuoteRow::bid), field("ask", &QuoteRow::ask)};
};

template <>
struct record::RecordTraits<QuoteBook> {
    static constexpr std::string_view name = "QuoteBook";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields =
        std::tuple{field("reference_date", &QuoteBook::reference_date), field("quotes", &QuoteBook::quotes)};
};

// Terms has eight members and this tuple has eight entries. They are matched by hand, so a member
// added above has to be added here too before a test can set it.
template <>
struct record::RecordTraits<Terms> {
    static constexpr std::string_view name = "Terms";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields =
        std::tuple{field("frequency", &Terms::frequency), field("shape", &Terms::shape), field("flag", &Terms::flag),
                   field("weights", &Terms::weights),     field("tenor", &Terms::tenor), field("rate", &Terms::rate),
                   field("label", &Terms::label),         field("start", &Terms::start)};
};

}  // namespace ravelind

namespace ravelind::py {
namespace {

using Body = PyResult<Ref> (*)(PyObject*, PyObject*);

PyResult<Ref> none() { return Ref::borrow(Py_None); }

// Treats an omitted argument, None and an object that has no readable text alike: all three give
// nullopt. A caller that must reject a wrong type uses utf8 directly instead. The view does not
// own its characters, so the Python object has to outlive it.
std::optional<std::string_view> optional_text(PyObject* value) {
    if (!value || value == Py_None) return std::nullopt;
    auto view = utf8(value);
    if (!view) {
        // The failed conversion left a Python exception pending. It has to go, because returning a
        // normal result with an exception still set makes the interpreter raise SystemError.
        PyErr_Clear();
        return std::nullopt;
    }
    return *view;
}

// A library error of the kind with the code; invalid_type takes "expected|got".
PyResult<RVError> library_error(std::string_view code, std::string_view detail) {
    // Searches the kinds by number from zero up to, but not including, Context, so the enumerators
    // have to stay contiguous with Context after the kinds to be found. Context itself cannot be
    // asked for by code; raise_library_error adds contexts separately.
    for (std::size_t i = 0; i < static_cast<std::size_t>(ErrorKind::Context); ++i) {
        const auto kind = static_cast<ErrorKind>(i);
        if (code_of(kind).code != code) continue;
        switch (kind) {
            case ErrorKind::InvalidType: {
                // "int|str" splits into expected "int" and got "str". Without a bar find gives
                // npos, so the first substr takes the whole text, and npos + 1 wraps to zero, so
                // the second does as well: "int" gives "int" for both.
                const auto bar = detail.find('|');
                return RVError::invalid_type(std::string(detail.substr(0, bar)), std::string(detail.substr(bar + 1)));
            }
            case ErrorKind::Io: return RVError::io(std::string(detail));
            // The detail is not used for this kind or for the next one. Date parsing is built with
            // the fixed failure Invalid, and the tape error takes no argument.
            case ErrorKind::DateParsing: return RVError::date_parsing(DateParseFailure::Invalid);
            case ErrorKind::NodeNotIndexedInTape: return RVError::node_not_indexed_in_tape();
            default: return RVError::make(kind, std::string(detail));
        }
    }
    return PyFail(Error::make(PyExc_ValueError, "no library error kind has this code"));
}

// raise_library_error(code, detail="", contexts=()): contexts outermost first.
PyResult<Ref> raise_library_error(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"code", "detail", "contexts", nullptr};
    // One argument is required. The two after the bar are optional and arrive as null pointers
    // when omitted, which is what the tests on detail and contexts below rely on. The name after
    // the colon is the one shown in argument errors, and the keyword list has to end in nullptr.
    const auto [code, detail, contexts] = RV_TRY(bind<3>(args, kwargs, "O|OO:raise_library_error", keywords));
    auto error = RV_TRY(library_error(RV_TRY(utf8(code)), detail ? RV_TRY(utf8(detail)) : ""));
    if (contexts) {
        auto messages = RV_TRY(sequence_arg(contexts, "raise_library_error", "contexts"));
        // Each call to context wraps what is already there, so the list is walked backwards to
        // leave its first entry outermost. With contexts ("a", "b") the error is wrapped in "b"
        // first and then in "a".
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            error = std::move(error).context(std::string(RV_TRY(utf8(it->get()))));
    }
    return PyFail(errors::native(error));
}

// Turns a function from message to Error into a Python function that returns the exception object
// instead of raising it, so a test can inspect its type and text. The builder is a template
// argument, so every instantiation is a separate function that can stand in the method table.
template <Error (*Builder)(std::string)>
PyResult<Ref> message_builder(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"message", nullptr};
    const auto [message] = RV_TRY(bind<1>(args, kwargs, "O", keywords));
    // The Error is a temporary that dies at the end of this statement, so the result takes its own
    // reference to the exception object before that happens.
    return Ref::borrow(Builder(std::string(RV_TRY(utf8(message)))).object());
}

// Gives errors::state_error the exact signature that message_builder's template parameter asks
// for, a function taking its std::string by value.
Error state_error_of(std::string message) { return errors::state_error(message); }

// Builds a reader failure by hand, with the kind Message and an empty last member, and sends it
// through the same rv_err conversion a real one would take. No malformed record is needed to see
// the resulting exception.
Error reader_error_of(std::string message) {
    return conversion::rv_err(record::ReadError{record::ReadErrorKind::Message, std::move(message), {}});
}

// Returns the exception rather than raising it. The offending value is passed as the object
// itself, not as its text, and a path that is omitted, None or not text counts as no path.
PyResult<Ref> invalid_type(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", "expected", "path", nullptr};
    const auto [value, expected, path] = RV_TRY(bind<3>(args, kwargs, "OO|O", keywords));
    return Ref::borrow(errors::invalid_type(value, RV_TRY(utf8(expected)), optional_text(path)).object());
}

// The operation and the path are independent of each other: context(error, None, "a.b") adds a
// path alone. The bound error is a borrowed pointer, so a reference is taken before Error::from
// receives it.
PyResult<Ref> context(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"error", "operation", "path", nullptr};
    const auto [error, operation, path] = RV_TRY(bind<3>(args, kwargs, "O|OO", keywords));
    return Ref::borrow(
        errors::context(Error::from(Ref::borrow(error)), optional_text(operation), optional_text(path)).object());
}

// Unlike in context, the path is required here and is read with utf8 directly, so a path that is
// not text raises instead of being dropped.
PyResult<Ref> at_path(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"path", "error", nullptr};
    const auto [path, error] = RV_TRY(bind<2>(args, kwargs, "OO", keywords));
    return Ref::borrow(conversion::at_path(RV_TRY(utf8(path)), Error::from(Ref::borrow(error))).object());
}

// Converts the Python value to the C++ record and then writes that record as a dict. The returned
// dict therefore shows what the reader stored, not what the caller passed, and a value the reader
// refuses fails before anything is written.
template <class T>
PyResult<Ref> read_record(PyObject* args, PyObject* kwargs, const char* label) {
    static const char* const keywords[] = {"value", nullptr};
    const auto [value] = RV_TRY(bind<1>(args, kwargs, "O", keywords));
    auto record = RV_TRY(conversion::from_py<T>(value, label));
    return representation::to_dict(record);
}

PyResult<Ref> read_quotes(PyObject*, PyObject* args, PyObject* kwargs) {
    return read_record<QuoteBook>(args, kwargs, "quotes");
}

PyResult<Ref> read_terms(PyObject*, PyObject* args, PyObject* kwargs) {
    return read_record<Terms>(args, kwargs, "terms");
}

// Reads terms and writes them back as Python objects (not through JSON).
PyResult<Ref> terms_to_python(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", nullptr};
    const auto [value] = RV_TRY(bind<1>(args, kwargs, "O", keywords));
    auto terms = RV_TRY(conversion::from_py<Terms>(value, "terms"));
    return to_python(terms);
}

// Reads a record and writes it back with the Python writer.
template <class T>
PyResult<Ref> record_to_python(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", nullptr};
    const auto [value] = RV_TRY(bind<1>(args, kwargs, "O", keywords));
    return to_python(RV_TRY(conversion::from_py<T>(value, "record")));
}

// Reads a pricer configuration and writes it as pretty JSON text.
PyResult<Ref> pricer_configuration_json(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", nullptr};
    const auto [value] = RV_TRY(bind<1>(args, kwargs, "O", keywords));
    return text(to_json_text(RV_TRY(conversion::from_py<PricerConfiguration>(value, "record")), 2));
}

// Reading and validating are separate steps. A configuration can have the right keys and types,
// and so pass from_py, and still be turned down by validate, whose library error is then converted
// for Python. None means that both steps succeeded.
PyResult<Ref> validate_pricer_configuration(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", nullptr};
    const auto [value] = RV_TRY(bind<1>(args, kwargs, "O", keywords));
    const auto configuration = RV_TRY(conversion::from_py<PricerConfiguration>(value, "record"));
    if (auto valid = configuration.validate(); !valid) return PyFail(errors::native(valid.error()));
    return none();
}

// Goes from text to enumerator and back out to the dict form. The names it can match come from
// EnumTraits<Shape>, so "Flat" and "Steep" are the two candidates.
PyResult<Ref> shape_to_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"name", nullptr};
    const auto [name] = RV_TRY(bind<1>(args, kwargs, "O", keywords));
    auto shape = RV_TRY(conversion::parse_str_enum<Shape>(RV_TRY(utf8(name)), "shape"));
    return representation::to_dict(shape);
}

PyResult<Ref> normalize(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", nullptr};
    const auto [value] = RV_TRY(bind<1>(args, kwargs, "O", keywords));
    return conversion::normalize_input(value);
}

// Takes the extraction result by value so that a table entry can pass it straight in, failure
// included. On success the enumerator's underlying number is returned, not its name; for an
// enumeration laid out like Shape that would be 0 for Flat and 1 for Steep.
template <class E>
PyResult<Ref> index_of(PyResult<E> value) {
    if (!value) return PyFail(std::move(value).error());
    return checked(PyLong_FromLong(static_cast<long>(*value)));
}

// The run member is a plain function pointer, which a lambda converts to only when it captures
// nothing. Entries whose body uses RV_TRY spell out their return type, since an early failure
// return and the final return need one common type.
struct Extractor {
    std::string_view kind;
    PyResult<Ref> (*run)(PyObject*);
};

// Each extractor's result as plain Python data: dates and periods as text,
// enumerations as their library value.
constexpr Extractor extractors[] = {
    {"date", [](PyObject* v) -> PyResult<Ref> { return text(RV_TRY(conversion::extract_date(v)).to_string()); }},
    {"period", [](PyObject* v) -> PyResult<Ref> { return text(RV_TRY(conversion::extract_period(v)).to_string()); }},
    {"frequency", [](PyObject* v) { return index_of(conversion::extract_frequency(v)); }},
    {"time_unit", [](PyObject* v) { return index_of(conversion::extract_time_unit(v)); }},
    {"business_day_convention", [](PyObject* v) { return index_of(conversion::extract_business_day_convention(v)); }},
    {"date_generation_rule", [](PyObject* v) { return index_of(conversion::extract_date_generation_rule(v)); }},
    {"payment_structure", [](PyObject* v) { return index_of(conversion::extract_payment_structure(v)); }},
    {"cap_floor_type", [](PyObject* v) { return index_of(conversion::extract_cap_floor_type(v)); }},
    {"caplet_floorlet_type", [](PyObject* v) { return index_of(conversion::extract_caplet_floorlet_type(v)); }},
    {"option_type", [](PyObject* v) { return index_of(conversion::extract_option_type(v)); }},
    {"swaption_type", [](PyObject* v) { return index_of(conversion::extract_swaption_type(v)); }},
    {"level", [](PyObject* v) { return index_of(conversion::extract_level(v)); }},
    {"currency", [](PyObject* v) { return index_of(conversion::extract_currency(v)); }},
    {"compounding", [](PyObject* v) { return index_of(conversion::extract_compounding(v)); }},
    {"day_counter", [](PyObject* v) { return index_of(conversion::extract_day_counter(v)); }},
    {"interpolator", [](PyObject* v) { return index_of(conversion::extract_interpolator(v)); }},
    {"strike", [](PyObject* v) -> PyResult<Ref> { return text(RV_TRY(conversion::extract_strike(v)).debug()); }},
    {"calendar",
     [](PyObject* v) -> PyResult<Ref> {
         // Reduced to two facts a test can compare: the implementation's name and how many
         // holidays were added. A calendar with two added holidays gives (name, 2), without the
         // dates.
         const Calendar calendar = RV_TRY(conversion::extract_calendar(v));
         // The N format hands each reference over to the new tuple. The text is therefore released
         // from its Ref, which would otherwise drop the same reference a second time, and the
         // fresh integer needs no owner of its own.
         return checked(Py_BuildValue("(NN)", RV_TRY(text(calendar.impl_name())).release(),
                                      PyLong_FromSize_t(calendar.added_holidays().size())));
     }},
    {"market_index",
     [](PyObject* v) -> PyResult<Ref> { return to_python(RV_TRY(conversion::extract_market_index(v))); }},
    {"requests",
     [](PyObject* v) -> PyResult<Ref> {
         // The items are collected first because extract_requests takes the collected sequence
         // rather than the Python object. They stay in scope until the requests have been
         // extracted and listed.
         const auto items = RV_TRY(sequence_arg(v, "extract", "requests"));
         const auto requests = RV_TRY(conversion::extract_requests(items));
         return list_of(requests, [](const Request& r) { return text(r.debug()); });
     }},
};

// Scans the table for an exact match on kind and runs the first entry found. The value is not
// looked at until a kind has matched, so an unknown kind gives ValueError whatever the value is.
PyResult<Ref> extract(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"kind", "value", nullptr};
    const auto [kind, value] = RV_TRY(bind<2>(args, kwargs, "OO", keywords));
    const auto name = RV_TRY(utf8(kind));
    for (const auto& extractor : extractors)
        if (extractor.kind == name) return extractor.run(value);
    return PyFail(Error::make(PyExc_ValueError, "no extractor of this kind"));
}

// Success gives back the dict itself, not a copy. The conversion returns a borrowed pointer, so a
// reference is taken for the caller.
PyResult<Ref> expect_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", "operation", nullptr};
    const auto [value, operation] = RV_TRY(bind<2>(args, kwargs, "OO", keywords));
    return Ref::borrow(RV_TRY(conversion::expect_dict(value, RV_TRY(utf8(operation)))));
}

// Period is a class with its own text form, not an enumeration, yet it is parsed through the same
// parse_str_enum template that shape_to_dict uses. The label comes from the caller here, so a test
// can look for it in the error.
PyResult<Ref> parse_period(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"text", "label", nullptr};
    const auto [value, label] = RV_TRY(bind<2>(args, kwargs, "OO", keywords));
    auto period = RV_TRY(conversion::parse_str_enum<Period>(RV_TRY(utf8(value)), RV_TRY(utf8(label))));
    return text(period.to_string());
}

PyResult<Ref> class_repr(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", nullptr};
    const auto [value] = RV_TRY(bind<1>(args, kwargs, "O", keywords));
    return representation::class_repr(value);
}

// dataframe(columns): columns as a sequence of (name, values) pairs.
PyResult<Ref> dataframe(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"columns", nullptr};
    const auto [columns] = RV_TRY(bind<1>(args, kwargs, "O", keywords));
    std::vector<conversion::Column> out;
    for (const auto& pair : RV_TRY(sequence_arg(columns, "dataframe", "columns"))) {
        // PySequence_GetItem accepts lists as well as tuples and returns new references, which the
        // two Refs own. A pair with fewer than two entries fails here with the IndexError already
        // set, and entries after the second are not read. The name is copied into a std::string
        // because its Ref ends with this iteration, while the values' Ref is moved into the
        // column.
        auto name = RV_TRY(checked(PySequence_GetItem(pair.get(), 0)));
        auto values = RV_TRY(checked(PySequence_GetItem(pair.get(), 1)));
        out.push_back({std::string(RV_TRY(utf8(name.get()))), std::move(values)});
    }
    return conversion::dataframe(out);
}

// Nothing is returned after stop, because control does not come back from it. The message is
// copied into a std::string first, so it no longer depends on the Python object while the fault is
// on its way out.
PyResult<Ref> fault(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"message", nullptr};
    const auto [message] = RV_TRY(bind<1>(args, kwargs, "O", keywords));
    stop(std::string(RV_TRY(utf8(message))));
}

// What the standard library throws when memory runs out ("bad_alloc", what
// operator new throws when the system has none left), when a container is
// asked for more than it can hold ("length", as vector::reserve does), or when
// an array's length is too large to allocate ("array_length").
PyResult<Ref> out_of_memory(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"failure", nullptr};
    const auto [failure] = RV_TRY(bind<1>(args, kwargs, "|O:out_of_memory", keywords));
    const std::string_view kind = failure ? RV_TRY(utf8(failure)) : "bad_alloc";
    if (kind == "length") {
        std::vector<double> values;
        // One more than max_size makes reserve throw std::length_error before it tries to
        // allocate, so no memory is actually used up. That type does not derive from
        // std::bad_alloc, which makes it a separate case for whoever catches it.
        values.reserve(values.max_size() + 1);
    } else if (kind == "array_length") {
        // Too many for any allocation, known only at run time.
        volatile std::size_t count = std::numeric_limits<std::size_t>::max() / 2;
        // Half the range of size_t multiplied by the size of a double does not fit in size_t, so
        // new throws std::bad_array_new_length without asking for memory. The delete[] is never
        // reached with a real block.
        delete[] new double[count];
    }
    // Reached by the default and by any name other than the two above, a misspelt one included,
    // since both branches have thrown by this point.
    throw std::bad_alloc();
}

// Runs the real initialisation step on a module the test supplies. That step follows the C API
// convention of a negative status with an exception pending, so the exception is fetched and
// becomes the failed result.
PyResult<Ref> run_exec_step(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"module", nullptr};
    const auto [module] = RV_TRY(bind<1>(args, kwargs, "O", keywords));
    if (module_exec(module) < 0) return PyFail(Error::fetch());
    return none();
}

// ---------------------------------------------------------------- Probe

struct ProbeValue {
    std::string name;
    // This default and the two below repeat the signature written in the doc text of probe_type.
    // probe_new leaves them alone when an argument is omitted, so a change in one place has to be
    // made in the other.
    std::uint64_t count = 0;
    double scale = 1.0;
    bool enabled = false;
    std::vector<std::string> tags;
};

using Probe = Native<ProbeValue>;

// A type's new slot is called by the interpreter directly and is not wrapped by method<>, so it
// opens entry itself to turn the PyResult into the pointer the slot must return. The type is
// passed on to Probe::make so that a subclass gets an instance of its own class.
PyObject* probe_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"name", "count", "scale", "enabled", "tags", nullptr};
        const auto [name, count, scale, enabled, tags] = RV_TRY(bind<5>(args, kwargs, "O|OOOO:Probe", keywords));
        // Filled completely before Probe::make is called, so a bad argument returns while no
        // Python object exists yet.
        ProbeValue value;
        value.name = std::string(RV_TRY(text_arg(name, "Probe", "name")));
        // A null pointer means the argument was omitted and the default stands. An explicit None
        // is not null, so it goes to the converter like any other object; the same holds for the
        // next three.
        if (count) value.count = RV_TRY(uint64_arg(count, "Probe", "count"));
        if (scale) value.scale = RV_TRY(float_arg(scale, "Probe", "scale"));
        if (enabled) value.enabled = RV_TRY(bool_arg(enabled, "Probe", "enabled"));
        if (tags)
            for (const auto& tag : RV_TRY(sequence_arg(tags, "Probe", "tags")))
                value.tags.emplace_back(RV_TRY(text_arg(tag.get(), "Probe", "tags")));
        return Probe::make(type, std::move(value));
    });
}

PyResult<Ref> probe_values(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":values", keywords));
    const auto& v = Probe::of(self);
    auto tags = RV_TRY(checked(PyList_New(0)));
    // PyList_Append takes its own reference, so the temporary text can release the one it holds at
    // the end of the statement.
    for (const auto& tag : v.tags) RV_CHECK(checked_status(PyList_Append(tags.get(), RV_TRY(text(tag)).get())));
    // The s# format takes a length, so a name containing a NUL character comes back whole, and it
    // needs that length as Py_ssize_t. K covers the full unsigned 64-bit range of count. O adds a
    // reference, so the list stays owned by its Ref until return.
    return checked(Py_BuildValue("(s#KdOO)", v.name.data(), static_cast<Py_ssize_t>(v.name.size()),
                                 static_cast<unsigned long long>(v.count), v.scale, v.enabled ? Py_True : Py_False,
                                 tags.get()));
}

// Whatever the function raises becomes a failed result through checked, so an exception from
// Python code passes outward through a native method.
PyResult<Ref> probe_call(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"function", nullptr};
    const auto [function] = RV_TRY(bind<1>(args, kwargs, "O:call", keywords));
    return checked(PyObject_CallNoArgs(function));
}

// Uses the same lookup as raise_library_error but adds no contexts. For the invalid_type code the
// message has to be in the "expected|got" form, and a code that matches no kind gives ValueError
// instead.
PyResult<Ref> probe_fail(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"code", "message", nullptr};
    const auto [code, message] = RV_TRY(bind<2>(args, kwargs, "OO:fail", keywords));
    return PyFail(errors::native(RV_TRY(library_error(RV_TRY(utf8(code)), RV_TRY(utf8(message))))));
}

// Fails with a plain KeyError rather than a library error. It binds no arguments, so whatever is
// passed has no effect.
PyResult<Ref> probe_private(PyObject*, PyObject*, PyObject*) {
    return PyFail(Error::make(PyExc_KeyError, "private"));
}

// Registered with METH_STATIC, for which the interpreter passes null as the first parameter. It is
// left unnamed and must not be read.
PyResult<Ref> probe_twice(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", nullptr};
    const auto [value] = RV_TRY(bind<1>(args, kwargs, "O:twice", keywords));
    return checked(PyFloat_FromDouble(2.0 * RV_TRY(float_arg(value, "twice", "value"))));
}

// Registered with METH_CLASS, so the first parameter is the class the call was made on. Calling
// that class, instead of using Probe::make, runs a subclass's own constructor; a subclass that
// requires more than a name will fail here.
PyResult<Ref> probe_create(PyObject* cls, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"name", nullptr};
    const auto [name] = RV_TRY(bind<1>(args, kwargs, "O:create", keywords));
    return checked(PyObject_CallOneArg(cls, name));
}

PyResult<Ref> probe_name(PyObject* self) { return text(Probe::of(self).name); }

PyResult<Ref> probe_broken(PyObject*) { return PyFail(errors::invalid_value("broken property")); }

// The part of each text before "--" is parsed by Python into the method's signature. That is why
// the instance methods name $self, the class method names $cls and the static one has neither. The
// empty entry at the end stops the scan of the table and has to stay last.
PyMethodDef probe_methods[] = {
    method<&probe_values>("values", "values($self)\n--\n\nThe constructor arguments as converted."),
    method<&probe_call>("call", "call($self, function)\n--\n\nCalls the function and returns its result."),
    method<&probe_fail>("fail", "fail($self, code, message)\n--\n\nRaises the library error of the code."),
    method<&probe_private>("_private", "_private($self)\n--\n\nRaises KeyError."),
    method<&probe_twice>("twice", "twice(value)\n--\n\nTwice the number.", METH_STATIC),
    method<&probe_create>("create", "create($cls, name)\n--\n\nAn instance of the class it is called on.", METH_CLASS),
    {},
};

PyGetSetDef probe_getset[] = {
    getter<&probe_name>("name", "The name."),
    getter<&probe_broken>("broken", "Always fails."),
    {},
};

// The static ProcessOnce keeps one type for the whole process, so later calls return the stored
// pointer without building again. The result is a bare pointer rather than a Ref, so a caller that
// wants to keep the type has to take its own reference.
PyResult<PyObject*> probe_type() {
    static ProcessOnce once;
    return once.get([] {
        ClassSpec spec;
        spec.name = "ravelind.Probe";
        spec.doc = "Probe(name, count=0, scale=1.0, enabled=False, tags=())\n--\n\nA native class with a constructor.";
        // The C++ value lives inside the Python object, so the instance size has to be that of the
        // whole Native wrapper. Anything smaller would let the value run past the allocation.
        spec.basicsize = sizeof(Probe);
        spec.new_function = &probe_new;
        spec.subclassable = true;
        spec.methods = probe_methods;
        spec.getset = probe_getset;
        // The value owns a string and a vector of strings. A deallocator that merely freed the
        // object's memory would leave what they hold allocated, so the type needs the wrapper's
        // own.
        spec.slots = {{Py_tp_dealloc, reinterpret_cast<void*>(&Probe::dealloc)}};
        return build_type(spec);
    });
}

// A fixed-income position in one currency, with or without its own curve.
class BondLike final : public Discountable {
public:
    BondLike(Currency currency, std::optional<MarketIndex> own) : currency_(currency), own_(std::move(own)) {}
    AssetClass asset_class() const override { return AssetClass::FixedIncome; }
    // An empty result says that the position brings no curve of its own. The policy is then left
    // with the asset class and the currency to choose by.
    std::optional<MarketIndex> discount_index() const override { return own_; }
    Currency currency() const override { return currency_; }

private:
    Currency currency_;
    std::optional<MarketIndex> own_;
};

// fixed_income_discount_index(policy, currency, own_index=None): the curve the
// library policy built from a FixedIncomeDiscountPolicy picks.
PyResult<Ref> fixed_income_discount_index(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"policy", "currency", "own_index", nullptr};
    const auto [policy, currency, own] = RV_TRY(bind<3>(args, kwargs, "OO|O:fixed_income_discount_index", keywords));
    // Has to come before value_of below, which is handed the object and returns a value with no
    // way to report a wrong type.
    if (!FixedIncomeDiscountPolicyClass::is_instance(policy))
        return PyFail(Error::make(PyExc_TypeError, "a FixedIncomeDiscountPolicy is needed"));
    std::optional<MarketIndex> own_index;
    // None and an omitted argument both leave own_index empty, so a position without its own curve
    // can be asked for either way.
    if (own && own != Py_None) own_index = RV_TRY(conversion::extract_market_index(own));
    const BondLike position(RV_TRY(conversion::extract_currency(currency)), own_index);
    auto index = FixedIncomeDiscountPolicyClass::value_of(policy).to_library().accept(position);
    if (!index) return PyFail(conversion::rv_err(index.error()));
    return text(index->to_string());
}

// An XvaResult from an engine result given as Python data: cubes as
// (netting set, [dates], [[values per date] per path]), values as (netting
// set, measure, value), sensitivities as (label, value).
PyResult<Ref> xva_result(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"cubes", "values", "sensitivities", nullptr};
    const auto [cubes, values, sensitivities] = RV_TRY(bind<3>(args, kwargs, "OOO:xva_result", keywords));
    ExposureResult result;
    for (const Ref& cube : RV_TRY(sequence_arg(cubes, "xva_result", "cubes"))) {
        NpvCube out;
        // PyTuple_GetItem works on tuples alone, so a cube given as a list is not accepted. It
        // lends its item without adding a reference, and the item stays valid because the cube's
        // Ref keeps the tuple alive through this iteration.
        out.netting_set = std::string(RV_TRY(text_arg(PyTuple_GetItem(cube.get(), 0), "xva_result", "cubes")));
        for (const Ref& date : RV_TRY(sequence_arg(PyTuple_GetItem(cube.get(), 1), "xva_result", "cubes")))
            out.dates.push_back(RV_TRY(conversion::extract_date(date.get())));
        // The outer list runs over paths and the inner over dates. Three paths on two dates end up
        // as three vectors of two numbers.
        for (const Ref& row : RV_TRY(sequence_arg(PyTuple_GetItem(cube.get(), 2), "xva_result", "cubes"))) {
            std::vector<double> numbers;
            for (const Ref& x : RV_TRY(sequence_arg(row.get(), "xva_result", "cubes")))
                numbers.push_back(RV_TRY(float_arg(x.get(), "xva_result", "cubes")));
            out.values.push_back(std::move(numbers));
        }
        result.exposures.push_back(std::move(out));
    }
    // The members are given in a braced list, which C++ evaluates from left to right. When several
    // entries of one tuple are wrong, the netting set is reported before the measure and the
    // measure before the number.
    for (const Ref& v : RV_TRY(sequence_arg(values, "xva_result", "values")))
        result.xva_values.push_back({std::string(RV_TRY(text_arg(PyTuple_GetItem(v.get(), 0), "xva_result", "values"))),
                                     std::string(RV_TRY(text_arg(PyTuple_GetItem(v.get(), 1), "xva_result", "values"))),
                                     RV_TRY(float_arg(PyTuple_GetItem(v.get(), 2), "xva_result", "values"))});
    for (const Ref& s : RV_TRY(sequence_arg(sensitivities, "xva_result", "sensitivities")))
        result.sensitivities.emplace_back(
            std::string(RV_TRY(text_arg(PyTuple_GetItem(s.get(), 0), "xva_result", "sensitivities"))),
            RV_TRY(float_arg(PyTuple_GetItem(s.get(), 1), "xva_result", "sensitivities")));
    return XvaResultClass::from_rv(result);
}

// The library netting set a NettingSet builds: (trade id, leg id, payment
// date) of each claim in order, and the collateral index of its terms.
PyResult<Ref> netting_set_claims(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"netting_set", nullptr};
    const auto [object] = RV_TRY(bind<1>(args, kwargs, "O:netting_set_claims", keywords));
    if (!NettingSetClass::is_instance(object)) return PyFail(Error::make(PyExc_TypeError, "a NettingSet is needed"));
    const NettingSet set = RV_TRY(NettingSetClass::build(object));
    auto claims = RV_TRY(list_of(set.claims, [](const ContingentClaim& c) -> PyResult<Ref> {
        auto date = RV_TRY(text(c.payment_date.to_string()));
        // The s format reads up to a terminating NUL, hence c_str, and n expects a Py_ssize_t,
        // hence the cast. O adds its own reference, so the date's Ref can go when the lambda
        // returns.
        return checked(Py_BuildValue("(snO)", c.trade_id.c_str(), static_cast<Py_ssize_t>(c.leg_id), date.get()));
    }));
    auto index = RV_TRY(text(set.csa->collateral_index.to_string()));
    return checked(Py_BuildValue("(OO)", claims.get(), index.get()));
}

// The calling thread's tape, switched on (cleared) and off (rewound) around
// what a test does, as an entered pricing context does.
PyResult<Ref> start_tape_recording(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":start_tape_recording", keywords));
    start_recording_fwd();
    return none();
}

PyResult<Ref> stop_tape_recording(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":stop_tape_recording", keywords));
    // Recording is switched off before the rewind, so nothing more is being recorded when the tape
    // goes back to its initial mark.
    stop_recording_fwd();
    rewind_to_init_fwd();
    return none();
}

// fx_rate_links(store): for each stored rate, whether it carries a tape node.
PyResult<Ref> fx_rate_links(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"store", nullptr};
    const auto [store] = RV_TRY(bind<1>(args, kwargs, "O:fx_rate_links", keywords));
    if (!FxStoreClass::is_instance(store)) return PyFail(Error::make(PyExc_TypeError, "an FxStore is needed"));
    const FxStore copy = RV_TRY(FxStoreClass::copy_of(store));
    // The answers come in the order of pillars() and without their keys. They describe the rates
    // in the copy, so they show whether a link to the tape survives copying.
    return list_of(copy.pillars(), [](const auto& pillar) { return boolean(pillar.second.get().has_node()); });
}

// store_copy(store): a new store holding the copy a pricing context takes.
PyResult<Ref> store_copy(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"store", nullptr};
    const auto [store] = RV_TRY(bind<1>(args, kwargs, "O:store_copy", keywords));
    // The copy can fail, so it is unwrapped before make runs; a new Python store is created only
    // around a finished copy.
    if (FixingStoreClass::is_instance(store)) return FixingStoreClass::make(RV_TRY(FixingStoreClass::copy_of(store)));
    if (FxStoreClass::is_instance(store)) return FxStoreClass::make(RV_TRY(FxStoreClass::copy_of(store)));
    return PyFail(Error::make(PyExc_TypeError, "a FixingStore or an FxStore is needed"));
}

// results_via_library(results, extra_labels=()): the results converted to the
// library form, given further labels without exposures, and converted back.
PyResult<Ref> results_via_library(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"results", "extra_labels", nullptr};
    const auto [results, extra] = RV_TRY(bind<2>(args, kwargs, "O|O:results_via_library", keywords));
    if (!EvaluationResultsClass::is_instance(results))
        return PyFail(Error::make(PyExc_TypeError, "an EvaluationResults is needed"));
    EvaluationResults library = RV_TRY(EvaluationResultsClass::to_rv(results));
    if (extra) {
        // Results without sensitivities need an empty map before labels can be added, because
        // reaching through an empty optional is undefined. Omitting extra_labels skips this, but
        // passing an empty tuple does not: the results then come back with a map that has no
        // labels.
        if (!library.sensitivities) library.sensitivities = SensitivityMap{};
        for (const Ref& label : RV_TRY(sequence_arg(extra, "results_via_library", "extra_labels")))
            library.sensitivities->instrument_keys.emplace_back(RV_TRY(text_arg(label.get(), "results_via_library", "extra_labels")));
    }
    return EvaluationResultsClass::from_rv(library);
}

// ---------------------------------------------------------------- Mapped

// A class with the mapping protocol over a fixed dict form; subclasses
// override to_dict.
struct MappedValue {};
using Mapped = Native<MappedValue>;

PyObject* mapped_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {nullptr};
        RV_CHECK(bind<0>(args, kwargs, ":Mapped", keywords));
        return Mapped::make(type, {});
    });
}

PyResult<Ref> mapped_to_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", keywords));
    // "b" is inserted before "a" on purpose of order: a dict keeps insertion order, so a test can
    // tell whether the keys were sorted on the way. The two values differ in type, an integer and
    // a string.
    return checked(Py_BuildValue("{s:i,s:s}", "b", 2, "a", "x"));
}

PyMethodDef mapped_methods[] = {
    method<&mapped_to_dict>("to_dict", "to_dict($self)\n--\n\nThe dict form."),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

PyResult<PyObject*> mapped_type() {
    static ProcessOnce once;
    return once.get([] {
        ClassSpec spec;
        spec.name = "ravelind.Mapped";
        spec.doc = "Mapped()\n--\n\nA mapping over its dict form.";
        spec.basicsize = sizeof(Mapped);
        spec.new_function = &mapped_new;
        spec.subclassable = true;
        spec.methods = mapped_methods;
        // The subscript slot and the keys method in the table above together are what dict(object)
        // and ** unpacking look for. Removing either would end the mapping behaviour while the
        // class still built.
        spec.slots = {{Py_tp_dealloc, reinterpret_cast<void*>(&Mapped::dealloc)},
                      {Py_mp_subscript, reinterpret_cast<void*>(&representation::subscript_slot)},
                      {Py_tp_repr, reinterpret_cast<void*>(&representation::repr_slot)}};
        return build_type(spec);
    });
}

// ---------------------------------------------------------------- pricing context

// (recording, node count, block count) of the calling thread's tape.
PyResult<Ref> tape_state(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":tape_state", keywords));
    // Both numbers are read during one hold of the tape, so they describe the same moment. The
    // recording flag is asked for afterwards, once the tape has been let go.
    const auto [nodes, blocks] =
        TapeHolder::with_tape([](Tape& t) { return std::pair(t.len(), t.arena().block_count()); });
    return checked(Py_BuildValue("(Onn)", tape_recording() ? Py_True : Py_False, static_cast<Py_ssize_t>(nodes),
                                 static_cast<Py_ssize_t>(blocks)));
}

// Calls `function` while the calling thread's tape is held, as it is during
// one of the library's own tape operations: a valuation inside it stops
// ("the tape of this thread is already in use"), a C++ exception unwinding
// the valuation from within.
PyResult<Ref> with_tape_held(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"function", nullptr};
    const auto [function] = RV_TRY(bind<1>(args, kwargs, "O:with_tape_held", keywords));
    // The call is checked inside the lambda, so a Python exception leaves with_tape as an ordinary
    // failed result. A C++ exception unwinds through it instead.
    return TapeHolder::with_tape([&](Tape&) { return checked(PyObject_CallNoArgs(function)); });
}

// The tape mark of the calling thread.
PyResult<Ref> tape_mark(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":tape_mark", keywords));
    const std::size_t mark = TapeHolder::with_tape([](Tape& t) { return t.mark(); });
    return checked(PyLong_FromSize_t(mark));
}

// (entered contexts, active scenario entries) of the calling thread.
PyResult<Ref> stack_depths(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":stack_depths", keywords));
    const auto [contexts, scenarios] = RV_TRY(context_stack::depths());
    return checked(Py_BuildValue("(nn)", static_cast<Py_ssize_t>(contexts), static_cast<Py_ssize_t>(scenarios)));
}

// The market indices of one kind of element in the context's own cache, sorted.
template <auto Elements>
PyResult<Ref> cached(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"context", nullptr};
    const auto [context] = RV_TRY(bind<1>(args, kwargs, "O:cached", keywords));
    if (!PricingContextClass::is_instance(context)) return PyFail(wrong_type(context, "cached", "context", "PricingContext"));
    std::vector<std::string> names;
    {
        // Lives in its own block so that the borrow of the cache ends before any Python object is
        // created. Only copied strings leave the block.
        auto market = PricingContextClass::library(context).cache().borrow();
        for (const auto& [index, element] : market.get().elements.*Elements) names.push_back(index.to_string());
    }
    // Sorting by text makes the result independent of the order in which the container hands out
    // its elements.
    std::ranges::sort(names);
    return list_of(names, [](const std::string& n) { return text(n); });
}

// The discount curves in the cache of the scenario active on the context,
// sorted; None without one.
PyResult<Ref> scenario_cached_curves(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"context", nullptr};
    const auto [context] = RV_TRY(bind<1>(args, kwargs, "O:scenario_cached_curves", keywords));
    if (!PricingContextClass::is_instance(context))
        return PyFail(wrong_type(context, "scenario_cached_curves", "context", "PricingContext"));
    auto active = RV_TRY(scenario_of(context, PricingContextClass::generation(context), PricingContextClass::library(context)));
    // None means that no scenario is active. An active scenario that has built no curves yet gives
    // an empty list, so the two cases stay distinct.
    if (!active) return Ref::borrow(Py_None);
    std::vector<std::string> names;
    {
        // This is the scenario's own cache, not the context's that cached reads. As there, the
        // borrow ends with the block, before the Python list is made.
        auto market = active->cache.borrow();
        for (const auto& [index, element] : market.get().elements.discount_curves) names.push_back(index.to_string());
    }
    std::ranges::sort(names);
    return list_of(names, [](const std::string& n) { return text(n); });
}

// ---------------------------------------------------------------- views and files

// The address of the curve object a DiscountCurve view shares.
PyResult<Ref> curve_object(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"view", nullptr};
    const auto [view] = RV_TRY(bind<1>(args, kwargs, "O:curve_object", keywords));
    // A null element doubles as the type check, so there is no separate is_instance call here.
    const DiscountCurveElement* element = DiscountCurveClass::element_of(view);
    if (!element) return PyFail(wrong_type(view, "curve_object", "view", "DiscountCurve"));
    // The address serves as an identity: equal numbers from here and from cached_curve_object mean
    // one shared curve. That holds only while both objects are alive, since a freed address can be
    // reused. The const_cast is there because PyLong_FromVoidPtr takes a non-const pointer;
    // nothing is written through it.
    return checked(PyLong_FromVoidPtr(const_cast<ADCurveElement*>(&element->curve().get())));
}

// The address of the curve object of the index in the context's own cache, or None.
PyResult<Ref> cached_curve_object(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"context", "index", nullptr};
    const auto [context, index_arg] = RV_TRY(bind<2>(args, kwargs, "OO:cached_curve_object", keywords));
    if (!PricingContextClass::is_instance(context))
        return PyFail(wrong_type(context, "cached_curve_object", "context", "PricingContext"));
    const MarketIndex index = RV_TRY(conversion::extract_market_index(index_arg));
    // Kept until the function returns, because element points into the borrowed store and is read
    // in the last line.
    auto market = PricingContextClass::library(context).cache().borrow();
    const DiscountCurveElement* element = market->elements.discount_curve(index);
    if (!element) return Ref::borrow(Py_None);
    return checked(PyLong_FromVoidPtr(const_cast<ADCurveElement*>(&element->curve().get())));
}

// fail_writes(step, errno): every later file write fails at the step ("create",
// "write" part-way, "sync", "close", "rename", "sync_directory") with the
// error number, until restore_writes().
std::optional<ravelind::testing::FailingFileSystem> failing_writes;

PyResult<Ref> fail_writes(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"step", "errno", nullptr};
    const auto [step_arg, errno_arg] = RV_TRY(bind<2>(args, kwargs, "OO:fail_writes", keywords));
    using Step = ravelind::testing::FailingFileSystem::Step;
    // The transparent comparator std::less<> lets find compare against a text view without
    // building a std::string for it.
    static const std::map<std::string, Step, std::less<>> steps{
        {"create", Step::Create}, {"write", Step::Write},   {"sync", Step::Sync},
        {"close", Step::Close},   {"rename", Step::Rename}, {"sync_directory", Step::SyncDirectory}};
    const auto step = steps.find(RV_TRY(text_arg(step_arg, "fail_writes", "step")));
    if (step == steps.end()) return PyFail(Error::make(PyExc_ValueError, "unknown step"));
    // Both arguments are converted before anything is exchanged, so a bad step or error number
    // leaves the current file system as it was.
    const int error = RV_TRY(int32_arg(errno_arg, "fail_writes", "errno"));
    // A previous call may have installed the object held in failing_writes, and emplace destroys
    // that object. Taking it out of use first keeps the library from holding a pointer to
    // something destroyed, so the function can be called twice without a restore between.
    ravelind::detail::exchange_file_system(nullptr);
    failing_writes.emplace(step->second, error);
    // The library gets a pointer into the namespace-level optional, which stays valid after this
    // call returns, until the next emplace or reset.
    ravelind::detail::exchange_file_system(&*failing_writes);
    return Ref::borrow(Py_None);
}

PyResult<Ref> restore_writes(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":restore_writes", keywords));
    // Taken out of use before it is destroyed, for the same reason as in fail_writes. Resetting an
    // empty optional does nothing, so a restore without an earlier failure goes through the same
    // steps.
    ravelind::detail::exchange_file_system(nullptr);
    failing_writes.reset();
    return Ref::borrow(Py_None);
}

// A function is reachable from Python only through its entry here. Templates appear once per
// instantiation under separate names: message_builder four times, record_to_python three and
// cached twice. The signature in each text is written by hand, so it has to follow the keyword
// list of its function, and the empty entry has to stay last.
PyMethodDef functions[] = {
    method<&curve_object>("curve_object", "curve_object(view)\n--\n\n"),
    method<&cached_curve_object>("cached_curve_object", "cached_curve_object(context, index)\n--\n\n"),
    method<&fail_writes>("fail_writes", "fail_writes(step, errno)\n--\n\n"),
    method<&restore_writes>("restore_writes", "restore_writes()\n--\n\n"),
    method<&tape_state>("tape_state", "tape_state()\n--\n\n"),
    method<&tape_mark>("tape_mark", "tape_mark()\n--\n\n"),
    method<&with_tape_held>("with_tape_held", "with_tape_held(function)\n--\n\n"),
    method<&cached<&ConstructedElementStore::discount_curves>>("cached_curves", "cached_curves(context)\n--\n\n"),
    method<&cached<&ConstructedElementStore::simulations>>("cached_simulations",
                                                            "cached_simulations(context)\n--\n\n"),
    method<&stack_depths>("stack_depths", "stack_depths()\n--\n\n"),
    method<&scenario_cached_curves>("scenario_cached_curves", "scenario_cached_curves(context)\n--\n\n"),
    method<&raise_library_error>("raise_library_error", "raise_library_error(code, detail='', contexts=())\n--\n\n"),
    method<&message_builder<&state_error_of>>("state_error", "state_error(message)\n--\n\n"),
    method<&message_builder<&errors::invalid_value>>("invalid_value", "invalid_value(message)\n--\n\n"),
    method<&message_builder<&errors::not_found>>("not_found", "not_found(message)\n--\n\n"),
    method<&message_builder<&reader_error_of>>("reader_error", "reader_error(message)\n--\n\n"),
    method<&invalid_type>("invalid_type", "invalid_type(value, expected, path=None)\n--\n\n"),
    method<&context>("context", "context(error, operation=None, path=None)\n--\n\n"),
    method<&at_path>("at_path", "at_path(path, error)\n--\n\n"),
    method<&read_quotes>("read_quotes", "read_quotes(value)\n--\n\n"),
    method<&read_terms>("read_terms", "read_terms(value)\n--\n\n"),
    method<&terms_to_python>("terms_to_python", "terms_to_python(value)\n--\n\n"),
    method<&shape_to_dict>("shape_to_dict", "shape_to_dict(name)\n--\n\n"),
    method<&record_to_python<PricerConfiguration>>("read_pricer_configuration",
                                                   "read_pricer_configuration(value)\n--\n\n"),
    method<&record_to_python<CouponDetails>>("read_coupon_details", "read_coupon_details(value)\n--\n\n"),
    method<&record_to_python<ModelCalibrationConfiguration>>("read_model_calibration",
                                                             "read_model_calibration(value)\n--\n\n"),
    method<&pricer_configuration_json>("pricer_configuration_json", "pricer_configuration_json(value)\n--\n\n"),
    method<&validate_pricer_configuration>("validate_pricer_configuration",
                                           "validate_pricer_configuration(value)\n--\n\n"),
    method<&normalize>("normalize", "normalize(value)\n--\n\n"),
    method<&extract>("extract", "extract(kind, value)\n--\n\n"),
    method<&expect_dict>("expect_dict", "expect_dict(value, operation)\n--\n\n"),
    method<&parse_period>("parse_period", "parse_period(text, label)\n--\n\n"),
    method<&class_repr>("class_repr", "class_repr(value)\n--\n\n"),
    method<&dataframe>("dataframe", "dataframe(columns)\n--\n\n"),
    method<&fault>("fault", "fault(message)\n--\n\n"),
    method<&out_of_memory>("out_of_memory", "out_of_memory(failure='bad_alloc')\n--\n\n"),
    method<&testing::build_trade_dual_function>("build_trade_dual", "build_trade_dual(product, **position)\n--\n\n"),
    method<&testing::claims_function>("claims", "claims(product, **position)\n--\n\n"),
    method<&testing::build_trade_function>("build_trade", "build_trade(product, **position)\n--\n\n"),
    method<&testing::valued_trade_function>("valued_trade", "valued_trade(product, **position)\n--\n\n"),
    method<&testing::record_layout_function>("record_layout", "record_layout(name)\n--\n\n"),
    method<&testing::record_names_function>("record_names", "record_names()\n--\n\n"),
    method<&testing::maker_rules_function>("maker_rules", "maker_rules()\n--\n\n"),
    method<&run_exec_step>("run_exec_step", "run_exec_step(module)\n--\n\n"),
    method<&start_tape_recording>("start_tape_recording", "start_tape_recording()\n--\n\n"),
    method<&stop_tape_recording>("stop_tape_recording", "stop_tape_recording()\n--\n\n"),
    method<&fx_rate_links>("fx_rate_links", "fx_rate_links(store)\n--\n\n"),
    method<&store_copy>("store_copy", "store_copy(store)\n--\n\n"),
    method<&results_via_library>("results_via_library", "results_via_library(results, extra_labels=())\n--\n\n"),
    method<&xva_result>("xva_result", "xva_result(cubes, values, sensitivities)\n--\n\n"),
    method<&netting_set_claims>("netting_set_claims", "netting_set_claims(netting_set)\n--\n\n"),
    method<&fixed_income_discount_index>("fixed_income_discount_index",
                                         "fixed_income_discount_index(policy, currency, own_index=None)\n--\n\n"),
    {},
};

// The size of -1 tells Python that the module keeps its state in C++ globals, as failing_writes
// and the two types do, and so does not support sub-interpreters.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "ravelind_testing", "Test access to the binding layer.", -1, functions,
    nullptr,               nullptr,            nullptr,                             nullptr,
};

}  // namespace
}  // namespace ravelind::py

// The interpreter finds this function by name, so the part after PyInit_ has to match the module's
// name. The body runs inside entry, and a step that fails ends the import with its exception while
// the Ref drops the partly filled module.
PyMODINIT_FUNC PyInit_ravelind_testing() {
    using namespace ravelind::py;
    return entry([]() -> PyResult<Ref> {
        // The error support must exist before the boundary is installed here.
        RV_CHECK(checked(PyImport_ImportModule("ravelind")));
        auto module = RV_TRY(checked(PyModule_Create(&definition)));
        PyObject* probe = RV_TRY(probe_type());
        // PyModule_AddObjectRef takes a reference of its own, unlike PyModule_AddObject, which
        // takes over the caller's. The pointer kept by probe_type's ProcessOnce therefore stays
        // valid whether or not the call succeeds.
        RV_CHECK(checked_status(PyModule_AddObjectRef(module.get(), "Probe", probe)));
        PyObject* mapped = RV_TRY(mapped_type());
        RV_CHECK(checked_status(PyModule_AddObjectRef(module.get(), "Mapped", mapped)));
        // Comes after both classes have been added, because it is given nothing but the module and
        // can reach only what the module holds by then.
        RV_CHECK(errors::install_boundaries(module.get()));
        return module;
    });
}
