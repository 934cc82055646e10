/*
 * Defines the Python type for a UTC instant, along with the conversion that turns Python values
 * into one. Constructors and parsers all end in a library call whose result passes through one
 * error adapter before being wrapped by the type's make function or, in the constructor, by the
 * requested class. Conversions to and from the standard datetime go through ISO text rather than
 * field by field. The calendar part is exposed as the module's own Date, which links this type to
 * the date class.
 */
#include "time/date_time_class.hpp"

#include "common/conversion.hpp"
#include "lib/args.hpp"
#include "lib/siphash.hpp"
#include "lib/value_class.hpp"
#include "time/date_class.hpp"

namespace ravelind::py {

namespace {

using Object = Native<DateTime>;

const DateTime& self_instant(PyObject* self) { return Object::of(self); }

// Turns a library result into a PyResult, so callers can use RV_TRY on library calls and each
// failure is converted in the same way.
PyResult<DateTime> parsed(Result<DateTime> instant) {
    if (!instant) return PyFail(conversion::rv_err(instant.error()));
    return *instant;
}

// An optional clock component, zero when not given.
PyResult<std::uint32_t> clock_arg(PyObject* value, std::string_view function, std::string_view argument) {
    // Null means the argument was left out. An explicit None is not null and goes on to
    // uint32_arg.
    if (!value) return 0u;
    return uint32_arg(value, function, argument);
}

// Only the first three arguments are required, so DateTime(2025, 11, 11) means midnight UTC. The
// conversions here deal with integer types; whether the six numbers form a real instant is left to
// DateTime::make, whose error comes back through `parsed`.
PyObject* date_time_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"year", "month", "day", "hour", "minute", "second", nullptr};
        const auto [year_arg, month_arg, day_arg, hour_arg, minute_arg, second_arg] =
            RV_TRY(bind<6>(args, kwargs, "OOO|OOO:DateTime", keywords));
        const std::int32_t year = RV_TRY(int32_arg(year_arg, "DateTime", "year"));
        const std::uint32_t month = RV_TRY(uint32_arg(month_arg, "DateTime", "month"));
        const std::uint32_t day = RV_TRY(uint32_arg(day_arg, "DateTime", "day"));
        const std::uint32_t hour = RV_TRY(clock_arg(hour_arg, "DateTime", "hour"));
        const std::uint32_t minute = RV_TRY(clock_arg(minute_arg, "DateTime", "minute"));
        const std::uint32_t second = RV_TRY(clock_arg(second_arg, "DateTime", "second"));
        return Object::make(type, RV_TRY(parsed(DateTime::make(year, month, day, hour, minute, second))));
    });
}

PyResult<Ref> parse_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"s", "fmt", nullptr};
    const auto [s, format] = RV_TRY(bind<2>(args, kwargs, "O|O:parse", keywords));
    const auto text = RV_TRY(text_arg(s, "parse", "s"));
    // Leaving out `fmt` and passing None both choose the parser without a pattern. Date's parse
    // differs: there only an omitted `fmt` selects the default.
    if (!format || format == Py_None) return DateTimeClass::make(RV_TRY(parsed(DateTime::from_str(text))));
    const auto pattern = RV_TRY(text_arg(format, "parse", "fmt"));
    return DateTimeClass::make(RV_TRY(parsed(DateTime::from_str(text, pattern))));
}

// The clock arguments are converted before the date, so if both are bad the error raised is the
// one about the clock.
PyResult<Ref> from_date_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"date", "hour", "minute", "second", nullptr};
    const auto [date_arg, hour_arg, minute_arg, second_arg] =
        RV_TRY(bind<4>(args, kwargs, "O|OOO:from_date", keywords));
    const std::uint32_t hour = RV_TRY(clock_arg(hour_arg, "from_date", "hour"));
    const std::uint32_t minute = RV_TRY(clock_arg(minute_arg, "from_date", "minute"));
    const std::uint32_t second = RV_TRY(clock_arg(second_arg, "from_date", "second"));
    const Date date = RV_TRY(conversion::extract_date(date_arg));
    return DateTimeClass::make(RV_TRY(parsed(DateTime::from_date(date, hour, minute, second))));
}

// This shares extract_datetime, so besides a Python datetime it takes a library DateTime, an ISO
// string or any object whose isoformat() returns parsable text.
PyResult<Ref> from_datetime_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", nullptr};
    const auto [value] = RV_TRY(bind<1>(args, kwargs, "O:from_datetime", keywords));
    return DateTimeClass::make(RV_TRY(extract_datetime(value)));
}

PyResult<Ref> to_str_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"fmt", nullptr};
    const auto [format] = RV_TRY(bind<1>(args, kwargs, "|O:to_str", keywords));
    // None counts as omitted here too, and both give the library's default text.
    if (!format || format == Py_None) return text(self_instant(self).to_string());
    return text(self_instant(self).to_str(RV_TRY(text_arg(format, "to_str", "fmt"))));
}

// The value travels as text: it is formatted with a numeric offset and read back by Python's
// fromisoformat. The offset is what makes the result aware. Digits beyond the sixth are dropped,
// so 123456789 nanoseconds arrive as 123456 microseconds and a round trip can lose precision.
PyResult<Ref> to_datetime_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_datetime", keywords));
    // Six fraction digits: the standard class holds microseconds only.
    auto iso = RV_TRY(text(self_instant(self).to_str("%Y-%m-%dT%H:%M:%S%.6f%:z")));
    auto datetime = RV_TRY(checked(PyImport_ImportModule("datetime")));
    auto datetime_type = RV_TRY(checked(PyObject_GetAttrString(datetime.get(), "datetime")));
    return checked(PyObject_CallMethod(datetime_type.get(), "fromisoformat", "O", iso.get()));
}

// The result is a separate Date object holding its own value, so it stays usable after the
// DateTime is gone.
PyResult<Ref> date_getter(PyObject* self) { return DateClass::make(self_instant(self).date()); }

// One template covers all the numeric properties, from year to nanosecond, by widening each
// accessor's result to long long.
template <auto Field>
PyResult<Ref> field_getter(PyObject* self) {
    return checked(PyLong_FromLongLong(static_cast<long long>((self_instant(self).*Field)())));
}

PyObject* date_time_str(PyObject* self) {
    return entry([&] { return text(self_instant(self).to_string()); });
}

PyObject* date_time_repr(PyObject* self) {
    return entry([&] { return text(fmt::format("DateTime('{}')", self_instant(self).to_string())); });
}

// Date, second of the day and nanosecond are all fed in, so instants that differ by a single
// nanosecond hash from different input. For 01:02:03 the second word is 3723. A component that
// took part in equality but not here would only cause collisions; the reverse would break
// dictionary lookups.
Py_hash_t date_time_hash(PyObject* self) {
    const DateTime& t = self_instant(self);
    return HashFeed()
        .u32(static_cast<std::uint32_t>(t.date().packed()))
        .u32(t.seconds_of_day())
        .u32(t.nanosecond())
        .hash();
}

PyObject* date_time_richcompare(PyObject* self, PyObject* other, int op) {
    return compare_values<DateTime, true>(self, other, op, DateTimeClass::type());
}

// The three static entries create values and receive no instance, so their functions ignore the
// first parameter. The empty entry ends the table.
PyMethodDef methods[] = {
    method<&parse_method>("parse",
                          "parse(s, fmt=None)\n--\n\nParses an offset-aware timestamp; fmt follows strftime syntax.",
                          METH_STATIC),
    method<&from_date_method>("from_date",
                              "from_date(date, hour=0, minute=0, second=0)\n--\n\nCombines a library Date and a UTC clock time.",
                              METH_STATIC),
    method<&from_datetime_method>(
        "from_datetime", "from_datetime(value)\n--\n\nConverts an aware Python datetime to the library value.", METH_STATIC),
    method<&to_str_method>("to_str",
                           "to_str($self, fmt=None)\n--\n\nFormats UTC using strftime syntax, or RFC 3339 by default."),
    method<&to_datetime_method>("to_datetime",
                                "to_datetime($self)\n--\n\nConverts to an aware Python datetime, truncating to microseconds."),
    {},
};

PyGetSetDef properties[] = {
    getter<&date_getter>("date", "UTC calendar date as a library Date."),
    getter<&field_getter<&DateTime::year>>("year", nullptr),
    getter<&field_getter<&DateTime::month>>("month", nullptr),
    getter<&field_getter<&DateTime::day>>("day", nullptr),
    getter<&field_getter<&DateTime::hour>>("hour", nullptr),
    getter<&field_getter<&DateTime::minute>>("minute", nullptr),
    getter<&field_getter<&DateTime::second>>("second", nullptr),
    getter<&field_getter<&DateTime::nanosecond>>("nanosecond", nullptr),
    {},
};

}  // namespace

// A library DateTime is copied out directly, without a trip through text, so its nanoseconds
// survive. A string is parsed as it stands, and anything else is asked for its isoformat() text
// first. The parser thus has the last word on input without an offset, such as the text of a naive
// datetime.
PyResult<DateTime> extract_datetime(PyObject* value) {
    if (DateTimeClass::is_instance(value)) return DateTimeClass::value_of(value);
    // One owner serves both branches: a reference to the caller's string or the new string from
    // isoformat(). It has to outlive the parse below, which reads that string's characters.
    Ref iso;
    if (PyUnicode_Check(value)) {
        iso = Ref::borrow(value);
    } else {
        // The call's own exception (an AttributeError, say) passes unchanged.
        iso = RV_TRY(checked(PyObject_CallMethod(value, "isoformat", nullptr)));
        // The object can be of any class, so its isoformat() may return something other than a
        // string; that is reported as a TypeError before the text is read.
        if (!PyUnicode_Check(iso.get()))
            return PyFail(Error::make(PyExc_TypeError,
                                      fmt::format("'{}' object cannot be converted to 'str'", type_name(iso.get()))));
    }
    return parsed(DateTime::from_str(RV_TRY(utf8(iso.get()))));
}

// The type is built inside a static holder and shared, so that objects made at different times
// pass the same is_instance test.
PyResult<PyObject*> DateTimeClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.DateTime";
        spec.doc = "DateTime(year, month, day, hour=0, minute=0, second=0)\n--\n\n"
                   "A UTC date and time, backed by the library's DateTime. Parsing accepts\n"
                   "offset-aware RFC 3339 timestamps and preserves nanoseconds.";
        spec.basicsize = sizeof(Object);
        spec.new_function = &date_time_new;
        spec.methods = methods;
        spec.getset = properties;
        // No number slots are set, so `t + 1` raises TypeError; arithmetic belongs to Date.
        // Py_tp_hash has to stay beside Py_tp_richcompare, or Python would make instants
        // unhashable.
        spec.slots = {
            {Py_tp_str, reinterpret_cast<void*>(&date_time_str)},
            {Py_tp_repr, reinterpret_cast<void*>(&date_time_repr)},
            {Py_tp_hash, reinterpret_cast<void*>(&date_time_hash)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&date_time_richcompare)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&Object::dealloc)},
        };
        return build_type(spec);
    });
}

// Asks for the type first, so its creation error, if there is one, reaches the caller in place of
// an object.
PyResult<Ref> DateTimeClass::make(const DateTime& instant) {
    PyObject* cls = RV_TRY(type());
    return Object::make(reinterpret_cast<PyTypeObject*>(cls), instant);
}

bool DateTimeClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// Call this only after is_instance has said yes, as extract_datetime does, and copy the value if
// it must outlast the object.
const DateTime& DateTimeClass::value_of(PyObject* object) { return Object::of(object); }

}  // namespace ravelind::py
