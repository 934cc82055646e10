/*
 * Keeps the outcome of one evaluation as a C++ value inside a Python object and converts it to and
 * from the library's own results. A value enters through results_new, which reads Python
 * arguments, or through from_rv, which copies library results, and both end in make_object. The
 * getters build lists and dataframes anew from the stored value on each access. Date and currency
 * texts of cashflow rows are parsed only in to_library, which serves to_rv and the cashflow
 * summary, so a malformed row can be stored and listed but fails there.
 */
#include "pricing/results.hpp"

#include <algorithm>
#include <cstddef>
#include <map>

#include <structmember.h>

#include "common/conversion.hpp"
#include "core/portfolio.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"
#include "time/date_class.hpp"
#include "utils/debug_text.hpp"

namespace ravelind::py {

namespace {

// Instances carry an attribute dictionary, so Python code (and subclasses)
// may attach attributes; the collector sees it through traverse and clear.
struct ResultsObject {
    // The Python header has to come first: a PyObject* and a ResultsObject* to the same instance
    // are then interchangeable, which the casts below rely on.
    PyObject_HEAD
    ResultsData value;
    // Null until something needs it. The generic attribute code finds this field through the
    // __dictoffset__ member declared further down and creates the dictionary on first use.
    PyObject* dict;
};

// The cast checks nothing, so the caller must already know that self is an EvaluationResults or a
// subclass instance. The reference points into the object and lasts only as long as the object
// does.
ResultsData& data_of(PyObject* self) { return reinterpret_cast<ResultsObject*>(self)->value; }

// Shared last step of results_new and from_rv. The type is a parameter because Python may be
// constructing a subclass, whose instances can be larger than ResultsObject; tp_alloc sizes the
// memory from the type it is given.
PyResult<Ref> make_object(PyTypeObject* type, ResultsData value) {
    auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
    auto* raw = reinterpret_cast<ResultsObject*>(object.get());
    // tp_alloc returns raw zeroed memory in which no C++ constructor has run, so the value is
    // constructed in place. Assigning to it instead would use strings and vectors that don't exist
    // yet.
    new (&raw->value) ResultsData(std::move(value));
    raw->dict = nullptr;
    return object;
}

// Reports the references the collector can't see by itself. The C++ value isn't visited; of the
// struct's own fields only dict is a Python reference.
int results_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<ResultsObject*>(self)->dict);
    // An instance owns a reference to its heap type, released at the end of results_dealloc.
    // Without this visit the collector couldn't account for that reference, and a cycle through
    // the class would never be freed.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Breaks cycles that run through the attribute dictionary. Py_CLEAR sets the field to null before
// dropping the reference, so code run by that release sees no stale pointer and a second call,
// such as the one from results_dealloc, does nothing.
int results_clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<ResultsObject*>(self)->dict);
    return 0;
}

// The order matters: leave the collector's lists first, release the dictionary, destroy the C++
// value, free the memory, and drop the type last.
void results_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Releasing the dictionary can run Python code and start a collection, which must not traverse
    // an object that is half torn down.
    PyObject_GC_UnTrack(self);
    results_clear(self);
    // Counterpart of the placement new in make_object. tp_free returns only the memory, so without
    // this call the strings and vectors in the value would leak.
    std::destroy_at(&data_of(self));
    type->tp_free(self);
    // The type was read before the memory was freed, because self can't be touched any more. The
    // reference is dropped after tp_free, which is reached through the type.
    Py_DECREF(type);
}

// An absent value becomes None, while a present 0.0 stays a float: the test is for presence, not
// for a nonzero number.
PyResult<Ref> optional_float(const std::optional<double>& value) {
    if (!value) return Ref::borrow(Py_None);
    return checked(PyFloat_FromDouble(*value));
}

PyResult<Ref> optional_text(const std::optional<std::string>& value) {
    if (!value) return Ref::borrow(Py_None);
    return text(*value);
}

// Takes the item as a result so that callers can nest the conversion in the call. A failed
// conversion is passed on and the list stays as it was. PyList_Append takes its own reference, so
// the one held by item is released normally on return.
PyResult<void> append(const Ref& list, PyResult<Ref> item) {
    if (!item) return PyFail(std::move(item).error());
    return checked_status(PyList_Append(list.get(), item->get()));
}

// ---------------------------------------------------------------- construction

constexpr std::string_view sensitivities_message =
    "sensitivities must be a mapping or an iterable of (pillar, value) pairs";

// A float from any object with a float conversion; nothing (error cleared) otherwise.
std::optional<double> as_float(PyObject* value) {
    const double out = PyFloat_AsDouble(value);
    // PyFloat_AsDouble returns -1.0 both for the number -1.0 and on failure, so only a pending
    // exception tells them apart. It is cleared because the caller goes on to try another shape or
    // raises its own message, and a leftover exception would surface in an unrelated call.
    if (out == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return out;
}

// Accepts str and its subclasses only; a number isn't turned into text. A str that can't be
// encoded as UTF-8, such as one with a lone surrogate, counts as no text, and its exception is
// cleared. The result is a copy, independent of the Python object.
std::optional<std::string> as_text(PyObject* value) {
    if (!PyUnicode_Check(value)) return std::nullopt;
    auto view = utf8(value);
    if (!view) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(*view);
}

using Pairs = std::vector<std::pair<std::string, double>>;

// A sequence of (str, float) tuples, in order.
std::optional<Pairs> pairs_from_sequence(PyObject* value) {
    // A str is itself a sequence, and one without characters would pass as a list of no pairs, so
    // it is refused first. PySequence_Check is false for dicts, which leaves them to
    // pairs_from_dict.
    if (PyUnicode_Check(value) || !PySequence_Check(value)) return std::nullopt;
    // Gives a list or tuple to index directly. The items read from it below are borrowed, so fast
    // must stay alive for the whole loop.
    Ref fast = Ref::steal(PySequence_Fast(value, ""));
    if (!fast) {
        PyErr_Clear();
        return std::nullopt;
    }
    Pairs out;
    for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(fast.get()); i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(fast.get(), i);
        // Only a real two-element tuple counts as a pair. One item of another shape, such as the
        // list ["5Y", 1.0], rejects the whole sequence instead of being skipped.
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) return std::nullopt;
        auto label = as_text(PyTuple_GET_ITEM(item, 0));
        // The number is converted only when the label is valid. A bad label leaves exposure empty
        // as well, so the single check below covers both.
        auto exposure = label ? as_float(PyTuple_GET_ITEM(item, 1)) : std::nullopt;
        if (!exposure) return std::nullopt;
        out.emplace_back(std::move(*label), *exposure);
    }
    return out;
}

// A dict of str to float, sorted by label in byte order.
std::optional<Pairs> pairs_from_dict(PyObject* value) {
    if (!PyDict_Check(value)) return std::nullopt;
    Pairs out;
    Py_ssize_t position = 0;
    PyObject *key = nullptr, *item = nullptr;
    // Key and item are borrowed from the dict, so the label is copied out before the next step.
    while (PyDict_Next(value, &position, &key, &item)) {
        auto label = as_text(key);
        auto exposure = label ? as_float(item) : std::nullopt;
        if (!exposure) return std::nullopt;
        out.emplace_back(std::move(*label), *exposure);
    }
    // A dict's insertion order is dropped for a fixed one. Labels compare as bytes, not as
    // maturities: {"2Y": 1.0, "10Y": 2.0} is stored as "10Y", "2Y", since '1' sorts before '2'.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// Omitted and None both mean that no sensitivities were reported, which is kept apart from an
// empty list or dict: those store an empty vector. A sequence keeps its order and repeated labels,
// a dict arrives sorted. Both helpers clear their own errors, so a value that fits neither shape
// gets the one message that describes what is accepted.
PyResult<std::optional<Pairs>> extract_sensitivities(PyObject* value) {
    if (!value || value == Py_None) return std::optional<Pairs>{};
    if (auto pairs = pairs_from_sequence(value)) return std::optional<Pairs>(std::move(*pairs));
    if (auto pairs = pairs_from_dict(value)) return std::optional<Pairs>(std::move(*pairs));
    return PyFail(errors::invalid_value(std::string(sensitivities_message)));
}

// Both an omitted argument, which arrives as null, and an explicit None give an absent measure.
// Any other value must convert, and float_arg gets the argument's name for its error.
PyResult<std::optional<double>> measure_arg(PyObject* value, std::string_view argument) {
    if (!value || value == Py_None) return std::optional<double>{};
    return std::optional<double>(RV_TRY(float_arg(value, "EvaluationResults", argument)));
}

// Constructor behind EvaluationResults(...). Everything is collected in a local ResultsData, and
// the Python object is allocated only once each argument has converted, so a failure never leaves
// a partly filled instance. The first argument to fail, in the order of the statements below,
// decides the error.
PyObject* results_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"evaluation_date", "identifier",    "price",
                                               "yield_to_maturity", "modified_duration", "z_spread",
                                               "oas",               "fair_rate",     "sensitivities",
                                               "cashflows",         nullptr};
        // The names bound here must follow the order of keywords, and the format needs one O for
        // each: two required ones, then eight optional after the bar. Swapping two measures would
        // still compile and would silently exchange their values.
        const auto [date_arg, identifier_arg, price, ytm, duration, z_spread, oas, fair_rate, sensitivities,
                    cashflows] = RV_TRY(bind<10>(args, kwargs, "OO|OOOOOOOO:EvaluationResults", keywords));
        ResultsData data;
        data.identifier = std::string(RV_TRY(text_arg(identifier_arg, "EvaluationResults", "identifier")));
        data.price = RV_TRY(measure_arg(price, "price"));
        data.yield_to_maturity = RV_TRY(measure_arg(ytm, "yield_to_maturity"));
        data.modified_duration = RV_TRY(measure_arg(duration, "modified_duration"));
        data.z_spread = RV_TRY(measure_arg(z_spread, "z_spread"));
        data.oas = RV_TRY(measure_arg(oas, "oas"));
        data.fair_rate = RV_TRY(measure_arg(fair_rate, "fair_rate"));
        data.sensitivities = RV_TRY(extract_sensitivities(sensitivities));
        // An omitted argument and None leave the field absent, which the table getters answer with
        // None.
        if (cashflows && cashflows != Py_None)
            data.cashflows = RV_TRY(conversion::from_py<std::vector<CashflowRow>>(cashflows, "cashflows"));
        // The date is read last although it is the first parameter: if both the date and the
        // identifier are bad, the caller hears about the identifier.
        data.evaluation_date = RV_TRY(conversion::extract_date(date_arg));
        return make_object(type, std::move(data));
    });
}

// ---------------------------------------------------------------- library conversions

CashflowRow row_from_table(const CashflowsTable& table, std::size_t i) {
    // Copies entry i of each column of the table into one row. The index isn't checked here;
    // from_rv keeps it below table.size().
    CashflowRow row;
    // Coupon details exist only for some rows. They are cloned, so the row stays valid after the
    // library table is gone.
    if (const auto& details = table.coupon_details()[i]) row.coupon_details = details->clone();
    row.payment_date = table.payment_date()[i].to_string();
    row.type = std::string(table.type()[i].text());
    row.amount = table.amount()[i];
    row.fixing = table.fixing()[i];
    row.accrual_period = table.accrual_period()[i];
    row.currency = std::string(as_str(table.currency()[i]));
    row.caplet_strike = table.caplet_strike()[i];
    row.floorlet_strike = table.floorlet_strike()[i];
    row.leg_index = table.leg_index()[i];
    return row;
}

// Inverse of row_from_table. The date must read as year-month-day with dashes and the currency
// must be a known code; either failure is returned before the table is touched, so a bad row adds
// nothing.
PyResult<void> add_row(CashflowsTable& table, const CashflowRow& row) {
    auto date = Date::from_str(row.payment_date, "%Y-%m-%d");
    if (!date) return PyFail(conversion::rv_err(date.error()));
    auto currency = currency_from_str(row.currency);
    if (!currency) return PyFail(conversion::rv_err(currency.error()));
    table.add_cashflow(*date, CashflowKind::from_str(row.type), row.amount, row.fixing, row.accrual_period, *currency,
                       row.caplet_strike, row.floorlet_strike, row.leg_index);
    // Details are attached to the last row of the table, so this has to follow add_cashflow
    // directly. Before it, they would land on the previous cashflow.
    if (row.coupon_details) table.set_last_coupon_details(row.coupon_details->clone());
    return {};
}

// Builds library results from the stored value, which stays unchanged. The optional measures carry
// over as they are, absent ones included. Rows are converted in order and the first bad one ends
// the conversion with its error.
PyResult<EvaluationResults> to_library(const ResultsData& data) {
    EvaluationResults out(data.evaluation_date, data.identifier);
    out.price = data.price;
    out.yield_to_maturity = data.yield_to_maturity;
    out.modified_duration = data.modified_duration;
    out.z_spread = data.z_spread;
    out.oas = data.oas;
    out.fair_rate = data.fair_rate;
    if (data.sensitivities) {
        // Splits the pairs into two parallel vectors, so entry i of one belongs to entry i of the
        // other. Order and repeated labels survive; summing happens only in sensitivities_getter.
        std::vector<std::string> labels;
        std::vector<double> exposures;
        for (const auto& [label, exposure] : *data.sensitivities) {
            labels.push_back(label);
            exposures.push_back(exposure);
        }
        // The call consumes out and returns the extended results, which are assigned back. An
        // empty list of pairs still comes through here, so it doesn't turn into absent
        // sensitivities.
        out = std::move(out).with_sensitivities(
            SensitivityMap{}.with_instrument_keys(std::move(labels)).with_exposure(std::move(exposures)));
    }
    // An empty but present list likewise yields an empty table, not an absent one.
    if (data.cashflows) {
        CashflowsTable table;
        for (const CashflowRow& row : *data.cashflows) RV_CHECK(add_row(table, row));
        out = std::move(out).with_cashflows(std::move(table));
    }
    return out;
}

// ---------------------------------------------------------------- properties

template <std::optional<double> ResultsData::*Member>
PyResult<Ref> measure_getter(PyObject* self) {
    // One getter for all the optional measures: the member pointer is a template argument, so each
    // measure gets its own plain function to put in the property table.
    return optional_float(data_of(self).*Member);
}

PyResult<Ref> date_getter(PyObject* self) { return DateClass::make(data_of(self).evaluation_date); }

PyResult<Ref> identifier_getter(PyObject* self) { return text(data_of(self).identifier); }

PyResult<Ref> pair_tuple(const std::pair<std::string, double>& pair) {
    auto label = RV_TRY(text(pair.first));
    auto exposure = RV_TRY(checked(PyFloat_FromDouble(pair.second)));
    // PyTuple_Pack takes its own references to both items, so the local ones are released as
    // usual.
    return checked(PyTuple_Pack(2, label.get(), exposure.get()));
}

// Shows the pairs as they are stored, repeated labels included, unlike sensitivities_getter, which
// merges them.
PyResult<Ref> raw_sensitivities_getter(PyObject* self) {
    const auto& pairs = data_of(self).sensitivities;
    if (!pairs) return Ref::borrow(Py_None);
    return list_of(*pairs, pair_tuple);
}

// For the pairs ("5Y", 1.0), ("10Y", 2.0), ("5Y", 0.5) the frame has two rows: "10Y" with 2.0 and
// "5Y" with 1.5. Absent sensitivities give None, an empty list gives a frame without rows.
PyResult<Ref> sensitivities_getter(PyObject* self) {
    const auto& pairs = data_of(self).sensitivities;
    if (!pairs) return Ref::borrow(Py_None);
    // Byte order of the labels, each summed in list order from 0.0.
    std::map<std::string, double> sums;
    for (const auto& [label, exposure] : *pairs) {
        // try_emplace inserts 0.0 only when the label is new and otherwise returns the existing
        // sum, so the addition below is right in both cases.
        auto [entry, inserted] = sums.try_emplace(label, 0.0);
        entry->second += exposure;
    }
    auto labels = RV_TRY(checked(PyList_New(0)));
    auto values = RV_TRY(checked(PyList_New(0)));
    for (const auto& [label, sum] : sums) {
        RV_CHECK(append(labels, text(label)));
        RV_CHECK(append(values, checked(PyFloat_FromDouble(sum))));
    }
    return conversion::dataframe({{"pillar", labels}, {"value", values}});
}

// The nine plain columns, gathered in one pass.
PyResult<Ref> cashflows_frame(const std::vector<CashflowRow>& rows) {
    static constexpr const char* names[] = {"payment_date", "type",           "amount",
                                            "fixing",       "accrual_period", "currency",
                                            "caplet_strike", "floorlet_strike", "leg_index"};
    std::vector<Ref> columns;
    // Each column needs a list of its own; one list shared between the columns would collect the
    // values of them all.
    for (std::size_t i = 0; i < std::size(names); ++i) columns.push_back(RV_TRY(checked(PyList_New(0))));
    for (const CashflowRow& row : rows) {
        // The column numbers follow the order of names above, so a change to one needs the same
        // change to the other. Every row appends exactly once to each column, with None for an
        // absent value, which keeps the columns equally long.
        RV_CHECK(append(columns[0], text(row.payment_date)));
        RV_CHECK(append(columns[1], text(row.type)));
        RV_CHECK(append(columns[2], checked(PyFloat_FromDouble(row.amount))));
        RV_CHECK(append(columns[3], optional_float(row.fixing)));
        RV_CHECK(append(columns[4], checked(PyFloat_FromDouble(row.accrual_period))));
        RV_CHECK(append(columns[5], text(row.currency)));
        RV_CHECK(append(columns[6], optional_float(row.caplet_strike)));
        RV_CHECK(append(columns[7], optional_float(row.floorlet_strike)));
        // leg_index is an unsigned 64-bit number. The unsigned conversion keeps values above the
        // signed range from turning negative.
        RV_CHECK(append(columns[8], checked(PyLong_FromUnsignedLongLong(row.leg_index))));
    }
    std::vector<conversion::Column> frame;
    for (std::size_t i = 0; i < std::size(names); ++i) frame.push_back({names[i], columns[i]});
    return conversion::dataframe(frame);
}

// Shows the rows from their stored texts without parsing them, so a row with a malformed date
// still appears here although to_library refuses it.
PyResult<Ref> cashflows_getter(PyObject* self) {
    const auto& rows = data_of(self).cashflows;
    if (!rows) return Ref::borrow(Py_None);
    return cashflows_frame(*rows);
}


// Keeps absence as absence, so that optional_text turns it into None and not into some text for a
// missing index.
std::optional<std::string> index_text(const std::optional<MarketIndex>& index) {
    if (!index) return std::nullopt;
    return index->to_string();
}

// The coupon columns added to the cashflow table, in order.
struct CouponColumn {
    // Becomes the keyword passed to the frame's assign method, and through it the column's title.
    const char* name;
    // Called only for rows that have coupon details, so the functions needn't handle their
    // absence.
    PyResult<Ref> (*value)(const CouponDetails&);
};

// The order here is the order of the columns in the result. The lambdas capture nothing, which is
// what lets them convert to plain function pointers. fixing_index shows the forward index when
// there is one and falls back to the market index, so it can repeat the market_index column.
constexpr CouponColumn coupon_columns[] = {
    {"accrual_start", [](const CouponDetails& d) { return text(d.accrual_start.to_string()); }},
    {"accrual_end", [](const CouponDetails& d) { return text(d.accrual_end.to_string()); }},
    {"market_index", [](const CouponDetails& d) { return optional_text(index_text(d.market_index)); }},
    {"notional", [](const CouponDetails& d) { return checked(PyFloat_FromDouble(d.notional)); }},
    {"fixing_index",
     [](const CouponDetails& d) { return optional_text(index_text(d.forward_index ? d.forward_index : d.market_index)); }},
    {"rate", [](const CouponDetails& d) { return optional_float(d.rate); }},
    {"spread", [](const CouponDetails& d) { return optional_float(d.spread); }},
    {"day_counter", [](const CouponDetails& d) { return text(debug_name(d.day_counter)); }},
    {"rate_definition",
     [](const CouponDetails& d) {
         return optional_text(d.rate_definition ? std::optional(d.rate_definition->debug()) : std::nullopt);
     }},
    {"overnight_conventions",
     [](const CouponDetails& d) {
         return optional_text(d.overnight_conventions ? std::optional(d.overnight_conventions->debug()) : std::nullopt);
     }},
    {"payoff",
     [](const CouponDetails& d) { return optional_text(d.payoff ? std::optional(d.payoff->debug()) : std::nullopt); }},
};

// Starts from the same frame as cashflows_getter and adds one column per entry of coupon_columns.
// Each added list has one value per row, None where the row has no coupon details, so its length
// matches the frame's.
PyResult<Ref> coupons_getter(PyObject* self) {
    const auto& rows = data_of(self).cashflows;
    if (!rows) return Ref::borrow(Py_None);
    auto frame = RV_TRY(cashflows_frame(*rows));
    auto added = RV_TRY(checked(PyDict_New()));
    for (const CouponColumn& column : coupon_columns) {
        auto values = RV_TRY(checked(PyList_New(0)));
        for (const CashflowRow& row : *rows)
            RV_CHECK(append(values, row.coupon_details ? column.value(*row.coupon_details) : Ref::borrow(Py_None)));
        RV_CHECK(checked_status(PyDict_SetItemString(added.get(), column.name, values.get())));
    }
    // assign takes the new columns as keyword arguments and returns a new frame. Keywords keep the
    // insertion order of the dict, so the columns arrive in table order. PyObject_Call wants a
    // tuple for the positional arguments even when there are none.
    auto assign = RV_TRY(checked(PyObject_GetAttrString(frame.get(), "assign")));
    auto no_args = RV_TRY(checked(PyTuple_New(0)));
    return checked(PyObject_Call(assign.get(), no_args.get(), added.get()));
}

PyResult<Ref> cashflow_summary_getter(PyObject* self) {
    // Summing needs real dates and currencies, so the stored data is converted first. One
    // malformed row therefore raises here, while the cashflows and coupons tables can still be
    // read.
    const EvaluationResults results = RV_TRY(to_library(data_of(self)));
    if (!results.cashflows) return Ref::borrow(Py_None);
    auto summary = summarize_cashflows(*results.cashflows);
    if (!summary) return PyFail(conversion::rv_err(summary.error()));
    std::vector<conversion::Column> columns = {{"payment_date", {}}, {"currency", {}}, {"interest", {}},
                                               {"capital", {}},      {"other", {}},    {"total", {}}};
    // The columns were declared with empty references, so each gets its list before the first
    // append.
    for (auto& column : columns) column.values = RV_TRY(checked(PyList_New(0)));
    for (const PortfolioCashflowForecast& row : *summary) {
        RV_CHECK(append(columns[0].values, text(row.date.to_string())));
        RV_CHECK(append(columns[1].values, text(as_str(row.currency))));
        RV_CHECK(append(columns[2].values, checked(PyFloat_FromDouble(row.interest))));
        RV_CHECK(append(columns[3].values, checked(PyFloat_FromDouble(row.capital))));
        RV_CHECK(append(columns[4].values, checked(PyFloat_FromDouble(row.other))));
        // The total isn't stored in the summary but added up here: interest 30, capital 1000 and
        // other -5 give 1025.
        RV_CHECK(append(columns[5].values, checked(PyFloat_FromDouble(row.interest + row.capital + row.other))));
    }
    return conversion::dataframe(columns);
}

std::string shown(const std::optional<double>& value) { return optional_debug(value); }

// Gives only a selection: yield and duration are left out, and the tables appear as true or false
// for present or absent. An empty but present table therefore shows as true.
PyObject* results_repr(PyObject* self) {
    return entry([&] {
        const ResultsData& d = data_of(self);
        return text(fmt::format(
            "EvaluationResults(identifier='{}', evaluation_date='{}', price={}, z_spread={}, OAS={}, fair_rate={}, "
            "sensitivities={}, cashflows={})",
            d.identifier, d.evaluation_date.to_string(), shown(d.price), shown(d.z_spread), shown(d.oas),
            shown(d.fair_rate), d.sensitivities ? "true" : "false", d.cashflows ? "true" : "false"));
    });
}

// The descriptors made from this table keep pointing into it, so it needs static storage. ytm and
// yield_to_maturity share one getter and can't differ. The __dict__ entry uses the generic
// functions, which depend on the dictionary offset published in members.
PyGetSetDef properties[] = {
    getter<&date_getter>("evaluation_date", "Reference or as-of date of the evaluation."),
    getter<&identifier_getter>("identifier", "Evaluated instrument identifier."),
    getter<&measure_getter<&ResultsData::price>>(
        "price", "The value, if `Value` was requested, else None: in the context's base currency, signed by\n"
                 "the trade's side (a rate future's: its quote, which no side changes)."),
    getter<&measure_getter<&ResultsData::yield_to_maturity>>(
        "yield_to_maturity", "The yield of a fixed-rate bond, if `YieldToMaturity` was requested, else None: a\n"
                             "fraction (0.05 is 5%), compounded as the coupon's rate definition says."),
    getter<&measure_getter<&ResultsData::yield_to_maturity>>("ytm", "Alias for `yield_to_maturity`."),
    getter<&measure_getter<&ResultsData::modified_duration>>(
        "modified_duration", "The modified duration of a fixed-rate bond, if `ModifiedDuration` was requested,\n"
                             "else None: in years, minus the derivative of its dirty price in its yield over\n"
                             "that price."),
    getter<&measure_getter<&ResultsData::z_spread>>(
        "z_spread", "The Z-spread of a bond, if `ZSpread` was requested, else None: a fraction, continuously\n"
                    "compounded over the discount curve."),
    getter<&measure_getter<&ResultsData::oas>>(
        "oas", "The option-adjusted spread of a callable bond, if `OAS` was requested, else None: a\n"
               "fraction, continuously compounded over the discount curve."),
    getter<&measure_getter<&ResultsData::fair_rate>>(
        "fair_rate", "The target of Request.FairRate(index), if requested, else None: a leg's par rate or spread\n"
                     "as a fraction, a forward's fair forward price, a credit default swap's par spread."),
    getter<&sensitivities_getter>(
        "sensitivities", "Sensitivities, if `Sensitivities` was requested, else None: the change of the value, in\n"
                         "the base currency, per unit of each quote (x 0.0001 for one basis point), summed by label\n"
                         "and sorted by it.\n"
                         "Columns: `pillar`, `value`."),
    getter<&raw_sensitivities_getter>(
        "raw_sensitivities", "The sensitivities as reported, if requested, else None: a list of (label, value)\n"
                             "tuples in their order, a label possibly more than once."),
    getter<&cashflow_summary_getter>(
        "cashflow_summary", "The signed amounts of the cashflows summed by payment date and currency, if\n"
                            "`Cashflows` was requested, else None; payment dates, no accrual allocation.\n"
                            "Columns: `payment_date`, `currency`, `interest`, `capital`, `other`, `total`."),
    getter<&coupons_getter>(
        "coupons", "The cashflows with the terms of each coupon, if `Cashflows` was requested, else None; a row\n"
                   "that is no coupon has None in the coupon columns. Columns: the columns of `cashflows`, then\n"
                   "`accrual_start`, `accrual_end`, `market_index`, `notional`, `fixing_index`, `rate`, `spread`,\n"
                   "`day_counter`, `rate_definition`, `overnight_conventions`, `payoff`."),
    getter<&cashflows_getter>(
        "cashflows", "The trade's cashflows, if `Cashflows` was requested, else None: one row per flow, `amount`\n"
                     "signed (received positive) in the row's `currency`, `accrual_period` in years.\n"
                     "Columns: `payment_date`, `type`, `amount`, `fixing`, `accrual_period`, `currency`,\n"
                     "`caplet_strike`, `floorlet_strike`, `leg_index`."),
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {},
};

// CPython reads the member named __dictoffset__ while it creates the type and takes from it where
// instances keep their attribute dictionary. It has to be a read-only Py_ssize_t for that.
PyMemberDef members[] = {
    {"__dictoffset__", T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(ResultsObject, dict)), READONLY, nullptr},
    {},
};

}  // namespace

// The class is built on the first call and the same object is returned afterwards. Instance checks
// depend on this: a second class object wouldn't recognise instances of the first.
PyResult<PyObject*> EvaluationResultsClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.EvaluationResults";
        // The text up to the "--" line is what Python reads as the signature for help and
        // introspection. It isn't derived from the code, so it has to be kept in step with
        // keywords and the format in results_new.
        spec.doc = "EvaluationResults(evaluation_date, identifier, price=None, yield_to_maturity=None, "
                   "modified_duration=None, z_spread=None, oas=None, fair_rate=None, sensitivities=None, "
                   "cashflows=None)\n--\n\nResults of evaluating a trade.";
        spec.basicsize = sizeof(ResultsObject);
        spec.new_function = &results_new;
        spec.subclassable = true;
        // Instances hold a dictionary and can be part of cycles. The flag goes together with the
        // traverse and clear slots below, and with the untracking in results_dealloc.
        spec.gc = true;
        spec.getset = properties;
        spec.members = members;
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&results_repr)},
            {Py_tp_traverse, reinterpret_cast<void*>(&results_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(&results_clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&results_dealloc)},
        };
        return build_type(spec);
    });
}

// Copies library results into a new Python object that shares nothing with them by reference. No
// text is parsed on this path; dates and currencies of the cashflows are written out as text by
// row_from_table.
PyResult<Ref> EvaluationResultsClass::from_rv(const EvaluationResults& results) {
    ResultsData data;
    data.evaluation_date = results.evaluation_date;
    data.identifier = results.identifier;
    data.price = results.price;
    data.yield_to_maturity = results.yield_to_maturity;
    data.modified_duration = results.modified_duration;
    data.z_spread = results.z_spread;
    data.oas = results.oas;
    data.fair_rate = results.fair_rate;
    if (const auto& map = results.sensitivities) {
        Pairs pairs;
        // Keys and exposures are separate vectors, and the shorter one sets the number of pairs:
        // three keys with two exposures give two pairs, so neither vector is read past its end.
        const std::size_t n = std::min(map->instrument_keys.size(), map->exposure.size());
        for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(map->instrument_keys[i], map->exposure[i]);
        data.sensitivities = std::move(pairs);
    }
    if (const auto& table = results.cashflows) {
        std::vector<CashflowRow> rows;
        rows.reserve(table->size());
        for (std::size_t i = 0; i < table->size(); ++i) rows.push_back(row_from_table(*table, i));
        data.cashflows = std::move(rows);
    }
    PyObject* cls = RV_TRY(type());
    return make_object(reinterpret_cast<PyTypeObject*>(cls), std::move(data));
}

// Does no type check of its own; call is_instance first for an object of unknown type.
PyResult<EvaluationResults> EvaluationResultsClass::to_rv(PyObject* object) { return to_library(data_of(object)); }

bool EvaluationResultsClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// The reference points into the Python object, so the caller must hold a reference to that object
// for as long as it uses the value.
const ResultsData& EvaluationResultsClass::value_of(PyObject* object) { return data_of(object); }

}  // namespace ravelind::py
