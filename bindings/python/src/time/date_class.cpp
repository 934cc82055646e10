/*
 * Defines the Python type for a calendar date: its constructor, methods, getters, operators and
 * the type object that ties them together. Arguments arrive as raw Python objects, are converted
 * one by one to library values, and the result is wrapped in a new Python object, so operations
 * hand back fresh values and leave their operands alone. Failures travel as PyResult, with RV_TRY
 * ending a function at the first one. The tables and slots near the end are what Python sees;
 * DateClass::type() assembles them, and DateClass::make depends on it for each object it wraps.
 */
#include "time/date_class.hpp"

#include "common/conversion.hpp"
#include "lib/args.hpp"
#include "lib/siphash.hpp"
#include "lib/value_class.hpp"

namespace ravelind::py {

namespace {

using Object = Native<Date>;

// The reference points into the Python object, so it is good only while that object is alive.
const Date& self_date(PyObject* self) { return Object::of(self); }

// The new object is made with the `type` Python passes in rather than DateClass::type(), so
// calling a derived class would not yield a plain Date. The numbers are turned into padded text
// and parsed: 2025, 3, 7 becomes "2025-03-07".
PyObject* date_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"year", "month", "day", nullptr};
        const auto [year_arg, month_arg, day_arg] = RV_TRY(bind<3>(args, kwargs, "OOO:Date", keywords));
        const std::int32_t year = RV_TRY(int32_arg(year_arg, "Date", "year"));
        const std::uint32_t month = RV_TRY(uint32_arg(month_arg, "Date", "month"));
        const std::uint32_t day = RV_TRY(uint32_arg(day_arg, "Date", "day"));
        // The parser decides what a date is; its own reason is not shown.
        auto date = Date::from_str(fmt::format("{:04}-{:02}-{:02}", year, month, day), "%Y-%m-%d");
        // The message repeats the numbers unpadded, so 2025, 2, 30 gives "invalid date:
        // 2025-2-30".
        if (!date) return PyFail(errors::invalid_value(fmt::format("invalid date: {}-{}-{}", year, month, day)));
        return Object::make(type, *date);
    });
}

PyResult<Ref> parse_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"s", "fmt", nullptr};
    const auto [s, format] = RV_TRY(bind<2>(args, kwargs, "O|O:parse", keywords));
    const auto text = RV_TRY(text_arg(s, "parse", "s"));
    // An omitted `fmt` arrives as null and selects the ISO pattern. None is not null, so it goes
    // to text_arg like any other value.
    const std::string_view pattern = format ? RV_TRY(text_arg(format, "parse", "fmt")) : "%Y-%m-%d";
    auto date = Date::from_str(text, pattern);
    // Unlike the constructor, parsing passes the library's own error on.
    if (!date) return PyFail(conversion::rv_err(date.error()));
    return DateClass::make(*date);
}

PyResult<Ref> to_str_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"fmt", nullptr};
    const auto [format] = RV_TRY(bind<1>(args, kwargs, "|O:to_str", keywords));
    const std::string_view pattern = format ? RV_TRY(text_arg(format, "to_str", "fmt")) : "%Y-%m-%d";
    return text(self_date(self).to_str(pattern));
}

// A method without arguments returning f(date).
template <PyResult<Ref> (*F)(const Date&), const char* Format>
PyResult<Ref> plain_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    // Binding zero arguments still matters: it is the step that refuses stray ones. The text after
    // the colon in Format is the method name for error messages.
    RV_CHECK(bind<0>(args, kwargs, Format, keywords));
    return F(self_date(self));
}

// These are named arrays because a string literal cannot be a template argument, and plain_method
// takes its format as one.
constexpr char weekday_format[] = ":weekday";
constexpr char days_in_month_format[] = ":days_in_month";
constexpr char day_of_year_format[] = ":day_of_year";
constexpr char is_leap_year_format[] = ":is_leap_year";
constexpr char end_of_month_format[] = ":end_of_month";
constexpr char to_datetime_format[] = ":to_datetime";

PyResult<Ref> weekday_of(const Date& d) { return text(debug_name(d.weekday())); }
PyResult<Ref> days_in_month_of(const Date& d) { return checked(PyLong_FromUnsignedLong(d.days_in_month())); }
PyResult<Ref> day_of_year_of(const Date& d) { return checked(PyLong_FromUnsignedLong(d.day_of_year())); }
PyResult<Ref> is_leap_year_of(const Date& d) { return boolean(is_leap_year(d.year())); }
PyResult<Ref> end_of_month_of(const Date& d) { return DateClass::make(d.end_of_month()); }

// Python's date type is looked up by import on each call. The year is cast to int because the
// "iII" format reads its variadic arguments as one int and two unsigned ints, and a mismatch there
// would not be converted.
PyResult<Ref> to_datetime_of(const Date& d) {
    auto datetime = RV_TRY(checked(PyImport_ImportModule("datetime")));
    auto date_type = RV_TRY(checked(PyObject_GetAttrString(datetime.get(), "date")));
    // Years outside 1..9999 fail with the date class's own ValueError.
    return checked(PyObject_CallFunction(date_type.get(), "iII", static_cast<int>(d.year()), d.month(), d.day()));
}

// Arguments are converted in order, so when both are bad the error is about `n`. The library can
// refuse the move itself, and that error is converted before anything is wrapped.
PyResult<Ref> advance_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"n", "units", nullptr};
    const auto [n_arg, units_arg] = RV_TRY(bind<2>(args, kwargs, "OO:advance", keywords));
    const std::int32_t n = RV_TRY(int32_arg(n_arg, "advance", "n"));
    const TimeUnit units = RV_TRY(conversion::extract_time_unit(units_arg));
    auto moved = self_date(self).advance(n, units);
    if (!moved) return PyFail(conversion::rv_err(moved.error()));
    return DateClass::make(*moved);
}

PyResult<Ref> add_period_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"period", nullptr};
    const auto [period_arg] = RV_TRY(bind<1>(args, kwargs, "O:add_period", keywords));
    const Period period = RV_TRY(conversion::extract_period(period_arg));
    return DateClass::make(self_date(self).add_period(period));
}

// Field is an accessor such as &Date::year. Widening its result to long long lets one template
// serve accessors with different integer types.
template <auto Field>
PyResult<Ref> field_getter(PyObject* self) {
    return checked(PyLong_FromLongLong(static_cast<long long>((self_date(self).*Field)())));
}

PyObject* date_str(PyObject* self) {
    return entry([&] { return text(self_date(self).to_string()); });
}

PyObject* date_repr(PyObject* self) {
    return entry([&] { return text(fmt::format("Date('{}')", self_date(self).to_string())); });
}

// Python requires equal objects to hash alike, so the hash is taken from the date value and not
// from the object's address.
Py_hash_t date_hash(PyObject* self) {
    return HashFeed().u32(static_cast<std::uint32_t>(self_date(self).packed())).hash();
}

// Python calls this one slot for all six comparison operators, with `op` saying which.
PyObject* date_richcompare(PyObject* self, PyObject* other, int op) {
    return compare_values<Date, true>(self, other, op, DateClass::type());
}

// A whole number of days, when the operand is an integer that fits.
std::optional<std::int64_t> day_count_operand(PyObject* value) {
    // This admits anything with __index__, so True counts as one day, while a float such as 2.0 is
    // turned away.
    if (!PyIndex_Check(value)) return std::nullopt;
    auto index = checked(PyNumber_Index(value));
    if (!index) {
        // The caller goes on to try the operand as a period, which must not start with a Python
        // exception still pending.
        PyErr_Clear();
        return std::nullopt;
    }
    int overflow = 0;
    const long long days = PyLong_AsLongLongAndOverflow(index->get(), &overflow);
    // A result of -1 is ambiguous: it is both a real count and the error marker, so PyErr_Occurred
    // decides. Adding -1 therefore works, while 2**63 sets `overflow` without raising and gives no
    // count.
    if (overflow != 0 || (days == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    return days;
}

// Python answers this value by trying the other operand's method, and raises TypeError if that
// gives nothing either.
PyResult<Ref> not_implemented() { return Ref::borrow(Py_NotImplemented); }

// Python also calls this slot when the Date is on the right, with the operands in their written
// order. For `5 + date`, `left` is the integer, so the addition is declined; days and periods are
// accepted on the right only.
PyObject* date_add(PyObject* left, PyObject* right) {
    return entry([&]() -> PyResult<Ref> {
        if (!DateClass::is_instance(left)) return not_implemented();
        const Date& d = self_date(left);
        if (const auto days = day_count_operand(right)) return DateClass::make(d + *days);
        // Anything that is no period is refused here rather than handed back.
        const Period period = RV_TRY(conversion::extract_period(right));
        return DateClass::make(d.add_period(period));
    });
}

// The right operand picks the result: another Date gives a plain integer, while a day count or a
// period gives a new Date. The period attempt has to come last, because its failure ends the call
// instead of falling through to another case.
PyObject* date_subtract(PyObject* left, PyObject* right) {
    return entry([&]() -> PyResult<Ref> {
        if (!DateClass::is_instance(left)) return not_implemented();
        const Date& d = self_date(left);
        if (DateClass::is_instance(right)) return checked(PyLong_FromLongLong(d - self_date(right)));
        if (const auto days = day_count_operand(right)) return DateClass::make(d - *days);
        const Period period = RV_TRY(conversion::extract_period(right));
        return DateClass::make(d - period);
    });
}

// The type keeps pointing into this array, so it must live as long as the program. The empty last
// entry marks the end for Python. METH_STATIC means parse gets no instance, which is why
// parse_method ignores its first parameter.
PyMethodDef methods[] = {
    method<&parse_method>("parse", "parse(s, fmt=\"%Y-%m-%d\")\n--\n\nParses a date string; `fmt` follows strftime syntax.",
                          METH_STATIC),
    method<&to_str_method>("to_str",
                           "to_str($self, fmt=\"%Y-%m-%d\")\n--\n\nFormats the date; `fmt` follows strftime syntax."),
    method<&plain_method<&weekday_of, weekday_format>>("weekday",
                                                        "weekday($self)\n--\n\nDay of the week (e.g. `\"Monday\"`)."),
    method<&plain_method<&days_in_month_of, days_in_month_format>>(
        "days_in_month", "days_in_month($self)\n--\n\nNumber of days in this date's month."),
    method<&plain_method<&day_of_year_of, day_of_year_format>>("day_of_year",
                                                                "day_of_year($self)\n--\n\nDay of the year (1-based)."),
    method<&plain_method<&is_leap_year_of, is_leap_year_format>>(
        "is_leap_year", "is_leap_year($self)\n--\n\nWhether the date falls in a leap year."),
    method<&plain_method<&end_of_month_of, end_of_month_format>>(
        "end_of_month", "end_of_month($self)\n--\n\nLast day of this date's month."),
    method<&advance_method>("advance",
                            "advance($self, n, units)\n--\n\nAdvances the date by `n` units (`TimeUnit` or string)."),
    method<&add_period_method>("add_period",
                               "add_period($self, period)\n--\n\nAdds a [`Period`] (or period string like `\"6M\"`)."),
    method<&plain_method<&to_datetime_of, to_datetime_format>>(
        "to_datetime", "to_datetime($self)\n--\n\nConverts to a Python `datetime.date`."),
    {},
};

PyGetSetDef properties[] = {
    getter<&field_getter<&Date::year>>("year", nullptr),
    getter<&field_getter<&Date::month>>("month", nullptr),
    getter<&field_getter<&Date::day>>("day", nullptr),
    {},
};

}  // namespace

// Instances are built with and tested against this one type object, so it is kept in a static and
// shared. Callers receive a plain pointer and own no reference to it.
PyResult<PyObject*> DateClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Date";
        spec.doc = "Date(year, month, day)\n--\n\nA calendar date.\n\n"
                   "Wherever the module expects a date, a `Date`, an ISO string (\"2025-11-11\")\n"
                   "or a `datetime.date` may be passed.";
        // The library date is stored inside the Python object, so Python has to allocate room for
        // the whole Native<Date>.
        spec.basicsize = sizeof(Object);
        spec.new_function = &date_new;
        spec.methods = methods;
        spec.getset = properties;
        // Hash and comparison belong together: with Py_tp_richcompare alone, Python would make
        // dates unhashable. There are no in-place slots, so `d += 1` uses date_add and rebinds `d`
        // to a new object.
        spec.slots = {
            {Py_tp_str, reinterpret_cast<void*>(&date_str)},
            {Py_tp_repr, reinterpret_cast<void*>(&date_repr)},
            {Py_tp_hash, reinterpret_cast<void*>(&date_hash)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&date_richcompare)},
            {Py_nb_add, reinterpret_cast<void*>(&date_add)},
            {Py_nb_subtract, reinterpret_cast<void*>(&date_subtract)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&Object::dealloc)},
        };
        return build_type(spec);
    });
}

// A failure to build the type is returned here, before any object is made.
PyResult<Ref> DateClass::make(const Date& date) {
    PyObject* cls = RV_TRY(type());
    return Object::make(reinterpret_cast<PyTypeObject*>(cls), date);
}

bool DateClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// No type check is made at this level; test with is_instance first, as date_subtract does for its
// right operand.
const Date& DateClass::value_of(PyObject* object) { return Object::of(object); }

}  // namespace ravelind::py
