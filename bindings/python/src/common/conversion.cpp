/*
 * Moves values between Python and the library. Arguments pass through the extract functions, which
 * try the accepted forms in turn and give a type error when none fits. Records are read by a
 * reader that takes normalize_value as its hook, while normalize_input rewrites a whole nested
 * value beforehand by sending each level through that same function. Failures travel as Error
 * values around Python exceptions, so code that swallows a failed Python call also clears the
 * pending exception before going on.
 */
#include "common/conversion.hpp"

#include <limits>

#include "common/market_index_class.hpp"
#include "common/request_class.hpp"
#include "lib/signal_check.hpp"
#include "core/prepayment_model_configuration.hpp"
#include "instruments/fixedincome/loan_repayment_structure.hpp"
#include "market/configurations.hpp"
#include "market/curves.hpp"
#include "time/calendar_class.hpp"
#include "time/date_class.hpp"
#include "time/date_time_class.hpp"
#include "time/period_class.hpp"
#include "utils/text.hpp"

namespace ravelind::py::conversion {

Error rv_err(const RVError& error) { return errors::native(error); }

Error rv_err(const record::ReadError& error) {
    const std::string shown =
        error.path.empty() ? error.message : fmt::format("{}: {}", error.path_text(), error.message);
    return errors::native(RVError::serialization(shown));
}

Error rv_err(const Json::exception& error) { return errors::native(RVError::serialization(error.what())); }

// ---------------------------------------------------------------- normalisation

namespace {

PyResult<Ref> normalize_level(PyObject* value);

PyResult<Ref> normalize_nested(PyObject* value) {
    // One level of recursion each: a self-containing list ends in RecursionError,
    // not in a C stack overflow.
    if (Py_EnterRecursiveCall(record_recursion_where)) return PyFail(Error::fetch());
    // Kept in a local so that the recursion counter goes down again on failure as well as on
    // success.
    auto result = normalize_level(value);
    Py_LeaveRecursiveCall();
    return result;
}

// Entries are collected first: normalising may run code that touches the dict.
std::vector<std::pair<Ref, Ref>> dict_entries(PyObject* dict) {
    // Each pair holds its own references, so keys and values stay alive even if the dict drops
    // them while the caller is replacing entries.
    std::vector<std::pair<Ref, Ref>> entries;
    Py_ssize_t position = 0;
    PyObject *key = nullptr, *item = nullptr;
    while (PyDict_Next(dict, &position, &key, &item)) entries.emplace_back(Ref::borrow(key), Ref::borrow(item));
    return entries;
}

PyResult<Ref> normalize_level(PyObject* value) {
    if (PyList_Check(value) || PyTuple_Check(value)) {
        // The items are copied out under their own references, since normalising one may run code
        // that shortens the list. From here on only the length of the copy counts.
        std::vector<Ref> items;
        for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(value); i < n; ++i)
            items.push_back(Ref::borrow(PySequence_Fast_GET_ITEM(value, i)));
        auto out = RV_TRY(checked(PyList_New(static_cast<Py_ssize_t>(items.size()))));
        // PyList_SET_ITEM takes over the reference, hence the release. If an item fails, the early
        // return drops a list whose later slots are still null, which list deallocation allows.
        for (std::size_t i = 0; i < items.size(); ++i)
            PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), RV_TRY(normalize_nested(items[i].get())).release());
        return out;
    }
    // Keys are finished by this call, values by the loop below: {"a": (1, 2)} comes back with its
    // tuple, which then becomes the list [1, 2]. Only values under existing keys change, so the
    // dict keeps its size.
    auto out = RV_TRY(normalize_value(value));
    // A dict comes back new, so its values are rewritten in place.
    if (PyDict_Check(out.get()))
        for (const auto& [k, v] : dict_entries(out.get()))
            RV_CHECK(checked_status(PyDict_SetItem(out.get(), k.get(), RV_TRY(normalize_nested(v.get())).get())));
    return out;
}

}  // namespace

PyResult<Ref> normalize_value(PyObject* value) {
    // Enumeration variants become the names under which the record readers know them.
    if (const auto* info = enums::variant_info(value); info && info->normalized_by_name)
        return text(enums::variant_name(value));
    // No record holds a request: its debugging text can only reach a message.
    if (RequestClass::is_instance(value))
        return text(fmt::format("Request {{ inner: {} }}", RequestClass::value_of(value).debug()));
    if (MarketIndexClass::is_instance(value)) return to_python(MarketIndexClass::value_of(value));
    if (LoanRepaymentStructureClass::is_instance(value))
        return to_python(LoanRepaymentStructureClass::value_of(value));
    if (PrepaymentModelConfigurationClass::is_instance(value))
        return to_python(PrepaymentModelConfigurationClass::value_of(value));
    if (DateClass::is_instance(value) || PeriodClass::is_instance(value) || DateTimeClass::is_instance(value))
        return checked(PyObject_Str(value));
    // A tenor-based curve as its dated curve: the tenors are not part of the record.
    if (const auto* curve = zero_curve_of(value)) return to_python(*curve);
    if (PyDict_Check(value)) {
        // The caller's dict is left untouched. If two keys normalise to equal text, the later
        // entry overwrites the earlier one.
        auto out = RV_TRY(checked(PyDict_New()));
        for (const auto& [k, v] : dict_entries(value))
            RV_CHECK(checked_status(PyDict_SetItem(out.get(), RV_TRY(normalize_nested(k.get())).get(), v.get())));
        return out;
    }
    return Ref::borrow(value);
}

PyResult<Ref> normalize_input(PyObject* value) { return normalize_nested(value); }

// ---------------------------------------------------------------- record reading

namespace detail {

namespace {

// The reader's failure as the Python exception it stands for.
Error reader_exception(PySource& source, const record::ReadError& error) {
    using record::ReadErrorKind;
    // Wrong kinds of value become TypeError, wrong lengths or tags ValueError. Foreign stands for
    // an exception the source is holding: it is taken out and handed on as it is, and the reader's
    // message serves only when none is held.
    switch (error.kind) {
        case ReadErrorKind::Foreign:
            if (auto raised = source.take_foreign()) return std::move(*raised);
            return Error::make(PyExc_Exception, error.message);
        case ReadErrorKind::Message: return Error::make(PyExc_Exception, error.message);
        case ReadErrorKind::UnsupportedType:
        case ReadErrorKind::UnexpectedType:
        case ReadErrorKind::NonStringKey:
        case ReadErrorKind::EnumNotTagged: return Error::make(PyExc_TypeError, error.message);
        case ReadErrorKind::SequenceLength:
        case ReadErrorKind::TaggedEnumKeys:
        case ReadErrorKind::CharLength: return Error::make(PyExc_ValueError, error.message);
    }
    return Error::make(PyExc_Exception, error.message);
}

// "QualifiedClassName: text".
std::string display(PyObject* exception) {
    std::string name;
    if (auto qualname = checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exception)), "__qualname__"))) {
        if (auto view = utf8(qualname->get())) name = std::string(*view);
    }
    // The attribute lookup may have left an exception pending, and str_of runs Python code, which
    // must not start with one set.
    PyErr_Clear();
    auto shown = str_of(exception);
    if (!shown) return name + ": <exception str() failed>";
    return fmt::format("{}: {}", name, *shown);
}

}  // namespace

// Builds a chain of two exceptions: the outer one carries the label and the inner one's text, the
// inner one becomes its __cause__. With the label "strike" and a TypeError saying "bad key", the
// text is "invalid strike: TypeError: bad key".
Error read_failure(PySource& source, const record::ReadError& error, std::string_view label) {
    const std::string path = error.path_text();
    // Whatever the lookup raised is cleared so that it cannot mix with the failure being built.
    // Without an object, the "actual" attribute is simply not set.
    Ref found = source.object_at(error.path);
    PyErr_Clear();
    Error cause = reader_exception(source, error);
    Error failure =
        errors::native(RVError::deserialization(fmt::format("invalid {}: {}", label, display(cause.object()))));
    if (found) {
        const std::string actual = type_name(found.get());
        if (!actual.empty()) {
            if (auto actual_text = text(actual); !actual_text || PyObject_SetAttrString(failure.object(), "actual", actual_text->get()) < 0)
                PyErr_Clear();
        }
    }
    // PyException_SetCause steals its argument, so a fresh reference is handed over while cause
    // keeps its own.
    PyException_SetCause(failure.object(), Ref::borrow(cause.object()).release());
    if (path == ".") return failure;
    return errors::context(std::move(failure), std::nullopt, path);
}

}  // namespace detail

// ---------------------------------------------------------------- extractors

namespace {

constexpr std::string_view date_expected = "Date, 'YYYY-MM-DD' string or datetime.date";

PyResult<Date> parse_date(std::string_view text) {
    auto date = Date::from_str(text, "%Y-%m-%d");
    if (!date) return PyFail(rv_err(date.error()));
    return *date;
}

// An integer attribute within the range of T, else nothing.
template <class T>
std::optional<T> integer_attribute(PyObject* object, const char* name) {
    // A missing attribute, a getter that raises and a value that is no int all give the same empty
    // result, so the caller can report a single type error.
    auto value = checked(PyObject_GetAttrString(object, name));
    if (!value || !PyLong_Check(value->get())) {
        PyErr_Clear();
        return std::nullopt;
    }
    int overflow = 0;
    // A result of -1 can be a real value or an error, so PyErr_Occurred decides. The range test
    // then catches what fits long long but not T: a month of -1 is refused for std::uint32_t.
    const long long number = PyLong_AsLongLongAndOverflow(value->get(), &overflow);
    if (overflow != 0 || (number == -1 && PyErr_Occurred()) || !std::in_range<T>(number)) {
        PyErr_Clear();
        return std::nullopt;
    }
    return static_cast<T>(number);
}

}  // namespace

PyResult<Date> extract_date(PyObject* value) {
    if (DateClass::is_instance(value)) return DateClass::value_of(value);
    if (PyUnicode_Check(value)) return parse_date(RV_TRY(utf8(value)));
    // All three attributes are read before any is judged.
    const auto year = integer_attribute<std::int32_t>(value, "year");
    const auto month = integer_attribute<std::uint32_t>(value, "month");
    const auto day = integer_attribute<std::uint32_t>(value, "day");
    if (!year || !month || !day) return PyFail(errors::invalid_type(value, date_expected));
    // Rebuilt as text so that the same parser judges both forms. Year 2024, month 3 and day 5 give
    // "2024-03-05"; a month of 13 passes the integer test and is left to the parser.
    return parse_date(fmt::format("{:04}-{:02}-{:02}", *year, *month, *day));
}

PyResult<Period> extract_period(PyObject* value) {
    if (PeriodClass::is_instance(value)) return PeriodClass::value_of(value);
    if (PyUnicode_Check(value)) return parse_str_enum<Period>(RV_TRY(utf8(value)), "period");
    return PyFail(errors::invalid_type(value, "Period or string like '5Y'"));
}

PyResult<Strike> extract_strike(PyObject* value) {
    // Text is settled in this branch and not read as a number: "0.05" gets the type error.
    if (PyUnicode_Check(value)) {
        if (ascii_iequals(RV_TRY(utf8(value)), "ATM")) return Strike::atm();
        return PyFail(errors::invalid_type(value, "float, 'ATM', or native tagged dict", "strike"));
    }
    // Takes ints and objects with __float__ as well as floats. As -1.0 is both a possible strike
    // and the error value, only a pending exception marks a failure; it is cleared before the dict
    // form is tried.
    const double number = PyFloat_AsDouble(value);
    if (!(number == -1.0 && PyErr_Occurred())) return Strike::absolute(number);
    PyErr_Clear();
    if (PyDict_Check(value)) return from_py<Strike>(value, "strike");
    return PyFail(errors::invalid_type(value, "float, 'ATM', or native tagged dict", "strike"));
}

PyResult<Calendar> extract_calendar(PyObject* value) {
    if (CalendarClass::is_instance(value)) return CalendarClass::value_of(value);
    if (!PyUnicode_Check(value))
        return PyFail(Error::make(PyExc_TypeError, fmt::format("'{}' object cannot be converted to 'str'", type_name(value))));
    auto calendar = Calendar::try_from(RV_TRY(utf8(value)));
    if (!calendar) return PyFail(rv_err(calendar.error()));
    return std::move(*calendar);
}

PyResult<MarketIndex> extract_market_index(PyObject* value) {
    if (MarketIndexClass::is_instance(value)) return MarketIndexClass::value_of(value);
    // Exact names only, unlike MarketIndex.parse.
    if (PyUnicode_Check(value)) return parse_str_enum<MarketIndex>(RV_TRY(utf8(value)), "market index");
    if (PyDict_Check(value)) return from_py<MarketIndex>(value, "market index");
    return PyFail(errors::invalid_type(value, "MarketIndex, string, or native tagged dict", "market_index"));
}

PyResult<std::vector<Request>> extract_requests(const std::vector<Ref>& items) {
    std::vector<Request> requests;
    requests.reserve(items.size());
    for (const auto& item : items) {
        if (RequestClass::is_instance(item.get())) {
            requests.push_back(RequestClass::value_of(item.get()));
        } else if (PyUnicode_Check(item.get())) {
            requests.push_back(RV_TRY(read_request(RV_TRY(utf8(item.get())))));
        } else {
            return PyFail(errors::invalid_type(item.get(), "Request enum or string", "requests"));
        }
    }
    // Checked after the loop because the rule concerns the requests together, not a single one.
    if (auto valid = Request::validate(requests); !valid) return PyFail(rv_err(valid.error()));
    return requests;
}

// Returns the caller's own pointer without a new reference, so it is valid only while value is
// kept alive.
PyResult<PyObject*> expect_dict(PyObject* value, std::string_view operation) {
    if (PyDict_Check(value)) return value;
    Error error = errors::invalid_type(value, "dict");
    Error cause = Error::make(PyExc_TypeError, fmt::format("'{}' object cannot be converted to 'dict'", type_name(value)));
    PyException_SetCause(error.object(), Ref::borrow(cause.object()).release());
    return PyFail(errors::context(std::move(error), operation, std::nullopt));
}

// Splits path at its first point: "SteppedCouponBond.coupons[1]" gives the operation
// "SteppedCouponBond" and the prefix "coupons[1]". An error already carrying the path "rate" ends
// up with "coupons[1].rate", one carrying "[0]" with "coupons[1][0]". Without a point the whole
// text is the prefix and no operation is passed.
Error at_path(std::string_view path, Error error) {
    std::optional<std::string_view> operation;
    std::string_view prefix = path;
    if (const auto point = path.find('.'); point != std::string_view::npos) {
        operation = path.substr(0, point);
        prefix = path.substr(point + 1);
    }
    std::string new_path(prefix);
    if (auto existing = checked(PyObject_GetAttrString(error.object(), "path"));
        existing && PyUnicode_Check(existing->get())) {
        if (auto view = utf8(existing->get()); view && !view->empty())
            new_path = view->starts_with('[') ? fmt::format("{}{}", prefix, *view) : fmt::format("{}.{}", prefix, *view);
    }
    // An error without a path attribute is acceptable here, but the failed lookup must not stay
    // pending.
    PyErr_Clear();
    return errors::context(std::move(error), operation, new_path);
}

// ---------------------------------------------------------------- tables

PyResult<Ref> dataframe(const std::vector<Column>& columns) {
    auto pandas = checked(PyImport_ImportModule("pandas"));
    if (!pandas) {
        // A Ctrl-C during the import (a KeyboardInterrupt, no Exception), or
        // what another signal's handler raised, reaches the caller unchanged.
        if (!PyErr_GivenExceptionMatches(pandas.error().object(), PyExc_Exception) ||
            raised_by_signal_handler(pandas.error().object()))
            return PyFail(std::move(pandas).error());
        // The import's own failure is not kept as the cause.
        return PyFail(errors::not_found("pandas is required for DataFrame results (pip install pandas)"));
    }
    auto data = RV_TRY(checked(PyDict_New()));
    // Columns keep their order because a dict remembers insertion. Two columns of one name would
    // share a single entry holding the later values.
    for (const auto& column : columns) {
        auto name = RV_TRY(text(column.name));
        RV_CHECK(checked_status(PyDict_SetItem(data.get(), name.get(), column.values.get())));
    }
    auto constructor = RV_TRY(checked(PyObject_GetAttrString(pandas->get(), "DataFrame")));
    return checked(PyObject_CallOneArg(constructor.get(), data.get()));
}

}  // namespace ravelind::py::conversion
