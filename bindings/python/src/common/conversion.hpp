#pragma once
// Conversions between Python values and library values: record reading with
// labelled errors, normalisation of the module's objects inside records,
// argument extraction, and DataFrame results.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/enums.hpp"
#include "common/errors.hpp"
#include "common/py_record.hpp"
#include "core/request.hpp"
#include "core/strike.hpp"
#include "indices/market_index.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/json_record.hpp"
#include "utils/record.hpp"

namespace ravelind::py::conversion {

// Library errors and reader errors as exceptions; reader and JSON failures
// become serialization errors.
Error rv_err(const RVError& error);
Error rv_err(const record::ReadError& error);
Error rv_err(const Json::exception& error);

// Rewrites one value into the plain data the record reader expects:
// enumeration variants become their names, the module's value objects their
// text or record forms, a dict is rebuilt with its keys rewritten (its values
// are left for the reader to reach); anything else is returned as it is.
PyResult<Ref> normalize_value(PyObject* value);
// The same at every level at once: dicts, lists and tuples are rebuilt.
PyResult<Ref> normalize_input(PyObject* value);

namespace detail {
// The exception for a failed read: "invalid {label}: {reader text}", with
// the path and the type found there, caused by the reader's own exception.
Error read_failure(PySource& source, const record::ReadError& error, std::string_view label);
// A value that could not be normalised, labelled as the reading it stopped.
inline std::optional<Error> normalization_failure(PySource& source, std::string_view label) {
    auto failure = source.take_normalization_failure();
    if (!failure) return std::nullopt;
    return errors::context(std::move(*failure), label, std::nullopt);
}
}  // namespace detail

// Reads a record of type T from any Python value, normalising each value as
// the reader reaches it.
template <class T>
PyResult<T> from_py(PyObject* value, std::string_view label) {
    PySource source(value, normalize_value);
    auto read = record::read<T>(source);
    if (auto failure = detail::normalization_failure(source, label)) return PyFail(std::move(*failure));
    if (read) return std::move(*read);
    return PyFail(detail::read_failure(source, read.error(), label));
}

// A library value read from its text form by its record reader; a failure
// is the parsing error "invalid {label} '{text}': {reader message}".
template <class T>
PyResult<T> parse_str_enum(std::string_view text, std::string_view label) {
    auto read = record::read_json<T>(Json(std::string(text)));
    if (read) return std::move(*read);
    return PyFail(rv_err(RVError::parsing(fmt::format("invalid {} '{}': {}", label, text, read.error().message))));
}

// ---------------------------------------------------------------- extractors

// A Date, a date text "YYYY-MM-DD", or any object with integer year, month and day.
PyResult<Date> extract_date(PyObject* value);
// A Period, or a period text such as "5Y".
PyResult<Period> extract_period(PyObject* value);
// A number (an absolute strike), "ATM" in any case, or a tagged strike dict.
PyResult<Strike> extract_strike(PyObject* value);
// A Calendar (copied with its holiday edits), or a calendar name.
PyResult<Calendar> extract_calendar(PyObject* value);
// A MarketIndex, the exact name of a plain index, or a tagged dict.
PyResult<MarketIndex> extract_market_index(PyObject* value);
// Request objects or request texts, then at most one fair-rate request.
PyResult<std::vector<Request>> extract_requests(const std::vector<Ref>& items);

inline PyResult<Level> extract_level(PyObject* v) { return enums::LevelClass::extract(v); }
inline PyResult<Currency> extract_currency(PyObject* v) { return enums::CurrencyClass::extract(v); }
inline PyResult<Compounding> extract_compounding(PyObject* v) { return enums::CompoundingClass::extract(v); }
inline PyResult<DayCounter> extract_day_counter(PyObject* v) { return enums::DayCounterClass::extract(v); }
inline PyResult<Interpolator> extract_interpolator(PyObject* v) { return enums::InterpolatorClass::extract(v); }
inline PyResult<Frequency> extract_frequency(PyObject* v) { return enums::FrequencyClass::extract(v); }
inline PyResult<TimeUnit> extract_time_unit(PyObject* v) { return enums::TimeUnitClass::extract(v); }
inline PyResult<BusinessDayConvention> extract_business_day_convention(PyObject* v) {
    return enums::BusinessDayConventionClass::extract(v);
}
inline PyResult<DateGenerationRule> extract_date_generation_rule(PyObject* v) {
    return enums::DateGenerationRuleClass::extract(v);
}
inline PyResult<PaymentStructure> extract_payment_structure(PyObject* v) {
    return enums::PaymentStructureClass::extract(v);
}
inline PyResult<CapFloorType> extract_cap_floor_type(PyObject* v) { return enums::CapFloorTypeClass::extract(v); }
inline PyResult<CapletFloorletType> extract_caplet_floorlet_type(PyObject* v) {
    return enums::CapletFloorletTypeClass::extract(v);
}
inline PyResult<OptionType> extract_option_type(PyObject* v) { return enums::OptionTypeClass::extract(v); }
inline PyResult<SwaptionType> extract_swaption_type(PyObject* v) { return enums::SwaptionTypeClass::extract(v); }

// The value when it is a dict; else an invalid_type error (expected "dict")
// labelled with the caller's operation.
PyResult<PyObject*> expect_dict(PyObject* value, std::string_view operation);

// Relabels an error raised for one item of a list: `path` is an operation, a
// point and the item's position ("SteppedCouponBond.coupons[1]").
Error at_path(std::string_view path, Error error);

// ---------------------------------------------------------------- tables

struct Column {
    std::string name;
    Ref values;
};

// A pandas DataFrame of the columns in order; pandas is imported on each call.
PyResult<Ref> dataframe(const std::vector<Column>& columns);

}  // namespace ravelind::py::conversion
