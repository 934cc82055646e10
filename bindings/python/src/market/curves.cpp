/*
 * Exposes zero-rate curves to Python as two classes, one with dated pillars and one with tenor
 * pillars, from a single set of member templates. Both constructors share `curve_arguments` and
 * `conventions`, convert their own kind of pillar between the two, and let the library build the
 * curve. Members then reach the dated curve through `curve_of`, so both classes answer rates and
 * discount factors by the same code. Library errors become Python errors in `library`. Other
 * bindings accept a curve object or its dict form through `extract_zero_curve`.
 */
#include "market/curves.hpp"

#include "common/conversion.hpp"
#include "common/enums.hpp"
#include "common/representation.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"
#include "time/date_class.hpp"
#include "time/period_class.hpp"

namespace ravelind::py {

namespace {

using DatedObject = Native<ZeroRateTermStructure<double>>;
using TenorObject = Native<TenorBasedZeroRateTermStructure>;

// The dated curve behind an object of either class.
template <class Object>
const ZeroRateTermStructure<double>& curve_of(PyObject* self) {
    // The choice is made at compile time from the wrapper type. `self` is not checked, so a member
    // instantiated for one class must be registered on that class alone. The reference must not
    // outlive `self`.
    if constexpr (std::is_same_v<Object, DatedObject>) return DatedObject::of(self);
    else return TenorObject::of(self).curve();
}

// Turns a library result into a binding result, so that `RV_TRY(library(...))` either yields the
// value or leaves the caller with the translated error. The value is moved out, which spares
// copying a whole curve.
template <class T>
PyResult<T> library(Result<T> result) {
    if (!result) return PyFail(conversion::rv_err(result.error()));
    return std::move(*result);
}

// `PyFloat_FromDouble` returns null when memory runs out; `checked` turns that into an error
// result.
PyResult<Ref> number(double value) { return checked(PyFloat_FromDouble(value)); }

// The arguments both constructors share. The lists and the flag are checked
// first, then the reference date; the caller converts the pillars before the
// conventions (`conventions`), which stay unconverted until then.
struct CurveArguments {
    Date reference_date;
    // Kept as Python objects because the two constructors convert them differently, to dates or to
    // periods.
    std::vector<Ref> pillars;
    std::vector<double> rates;
    bool enable_extrapolation = false;
    // Borrowed from the call's arguments; null when not given.
    std::array<PyObject*, 4> conventions{};
};

PyResult<CurveArguments> curve_arguments(PyObject* args, PyObject* kwargs, const char* pillars_name,
                                         const char* function) {
    // Eight names and the closing null. The second name depends on the class, `dates` or `tenors`,
    // so the array is built for each call and cannot be static.
    const std::array<const char*, 9> keywords{"reference_date", pillars_name, "rates", "day_counter", "compounding",
                                              "frequency",      "interpolator", "enable_extrapolation", nullptr};
    // Three required and five optional codes, which must match the eight names and `bind<8>`. The
    // string is a named local so that the pointer from `c_str()` stays valid during the call.
    const std::string format = fmt::format("OOO|OOOOO:{}", function);
    const auto a = RV_TRY(bind<8>(args, kwargs, format.c_str(), keywords));
    CurveArguments out;
    // From here `a[0]` is the reference date, `a[1]` the pillars, `a[2]` the rates, `a[3]` to
    // `a[6]` the conventions and `a[7]` the flag. Adding an argument in the middle shifts these
    // positions.
    out.pillars = RV_TRY(vec_arg(a[1], function, pillars_name));
    for (const Ref& rate : RV_TRY(vec_arg(a[2], function, "rates")))
        out.rates.push_back(RV_TRY(float_arg(rate.get(), function, "rates")));
    // Null means the argument was left out and keeps false. An explicit `None` is not treated as
    // absent but passed to `bool_arg`.
    if (a[7]) out.enable_extrapolation = RV_TRY(bool_arg(a[7], function, "enable_extrapolation"));
    out.reference_date = RV_TRY(conversion::extract_date(a[0]));
    // Lent pointers, good only while the constructor call holds its arguments; the structure must
    // not be stored beyond that. The order here has to match the indexes used in `conventions`.
    out.conventions = {a[3], a[4], a[5], a[6]};
    return out;
}

// The defaults of both classes. The constructor docstring repeats them as text, so the two must be
// changed together.
struct Conventions {
    RateDefinition rate_definition{DayCounter::Actual365, Compounding::Continuous, Frequency::Annual};
    Interpolator interpolator = Interpolator::Linear;
};

// Day counter, compounding, frequency, interpolator, in that order; None or
// absent keeps the default.
PyResult<Conventions> conventions(const CurveArguments& a) {
    // Null means not given and `None` means given as such; both keep the default. Each position is
    // independent, so a call that sets just the frequency still has Actual365, continuous
    // compounding and linear interpolation.
    const auto given = [&](std::size_t i) { return a.conventions[i] && a.conventions[i] != Py_None; };
    Conventions out;
    if (given(0)) out.rate_definition.day_counter = RV_TRY(conversion::extract_day_counter(a.conventions[0]));
    if (given(1)) out.rate_definition.compounding = RV_TRY(conversion::extract_compounding(a.conventions[1]));
    if (given(2)) out.rate_definition.frequency = RV_TRY(conversion::extract_frequency(a.conventions[2]));
    if (given(3)) out.interpolator = RV_TRY(conversion::extract_interpolator(a.conventions[3]));
    return out;
}

// The pillars are converted before the conventions, so a bad date is reported ahead of a bad day
// counter. The library's `make` runs last, and its refusal of the values reaches Python as an
// error instead of an object.
PyObject* dated_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        CurveArguments a = RV_TRY(curve_arguments(args, kwargs, "dates", "ZeroRateTermStructure"));
        std::vector<Date> dates;
        for (const Ref& date : a.pillars) dates.push_back(RV_TRY(conversion::extract_date(date.get())));
        const Conventions c = RV_TRY(conventions(a));
        return DatedObject::make(type, RV_TRY(library(ZeroRateTermStructure<double>::make(
                                           a.reference_date, std::move(dates), std::move(a.rates), c.rate_definition,
                                           c.interpolator, a.enable_extrapolation))));
    });
}

// Follows the same order as `dated_new`, with periods in place of dates. The tenors go to the
// library together with the reference date, and the resulting object offers both the tenors and a
// dated curve.
PyObject* tenor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        CurveArguments a = RV_TRY(curve_arguments(args, kwargs, "tenors", "TenorBasedZeroRateTermStructure"));
        std::vector<Period> tenors;
        for (const Ref& tenor : a.pillars) tenors.push_back(RV_TRY(conversion::extract_period(tenor.get())));
        const Conventions c = RV_TRY(conventions(a));
        return TenorObject::make(type, RV_TRY(library(TenorBasedZeroRateTermStructure::make(
                                           a.reference_date, std::move(tenors), std::move(a.rates), c.rate_definition,
                                           c.interpolator, a.enable_extrapolation))));
    });
}

// ---------------------------------------------------------------- members of both classes

template <class Object>
PyResult<Ref> reference_date(PyObject* self) {
    return DateClass::make(curve_of<Object>(self).reference_date());
}
template <class Object>
PyResult<Ref> dates(PyObject* self) {
    // Builds a new list at each access. Python code may change that list without affecting the
    // curve, but a loop that reads `curve.dates[i]` converts every pillar each time.
    return list_of(curve_of<Object>(self).dates(), [](const Date& d) { return DateClass::make(d); });
}
template <class Object>
PyResult<Ref> rates(PyObject* self) {
    return list_of(curve_of<Object>(self).rates(), [](double r) { return number(r); });
}
template <class Object>
PyResult<Ref> day_counter(PyObject* self) {
    return enums::DayCounterClass::from_value(curve_of<Object>(self).rate_definition().day_counter);
}
template <class Object>
PyResult<Ref> compounding(PyObject* self) {
    return enums::CompoundingClass::from_value(curve_of<Object>(self).rate_definition().compounding);
}
template <class Object>
PyResult<Ref> frequency(PyObject* self) {
    return enums::FrequencyClass::from_value(curve_of<Object>(self).rate_definition().frequency);
}
template <class Object>
PyResult<Ref> interpolator(PyObject* self) {
    return enums::InterpolatorClass::from_value(curve_of<Object>(self).interpolator());
}
template <class Object>
PyResult<Ref> enable_extrapolation(PyObject* self) {
    return boolean(curve_of<Object>(self).enable_extrapolation());
}
// Not a template, since a dated curve has no tenors to return. It reads `self` as a tenor object
// without checking, so `property_table` must add it to the tenor class alone.
PyResult<Ref> tenors(PyObject* self) {
    return list_of(TenorObject::of(self).tenors(), [](const Period& p) { return PeriodClass::make(p); });
}

// Turns the date into a time with the curve's own day counter, counted from its reference date,
// and then asks for the rate at that time. With Actual365, a date 73 days after the reference date
// becomes 73 / 365 = 0.2. Another day counter here would look up a different point from the one
// `zero_rate_from_time` gives for the same date.
template <class Object>
PyResult<Ref> zero_rate(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"date", nullptr};
    const auto [date_arg] = RV_TRY(bind<1>(args, kwargs, "O:zero_rate", keywords));
    const Date date = RV_TRY(conversion::extract_date(date_arg));
    const auto& curve = curve_of<Object>(self);
    return number(RV_TRY(library(
        curve.zero_rate_from_time(year_fraction(curve.rate_definition().day_counter, curve.reference_date(), date)))));
}

// The time is used as given, so it must already be measured from the reference date with the
// curve's day counter. A time the library refuses comes back as an error through `library`.
template <class Object>
PyResult<Ref> zero_rate_from_time(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"time", nullptr};
    const auto [time] = RV_TRY(bind<1>(args, kwargs, "O:zero_rate_from_time", keywords));
    const double t = RV_TRY(float_arg(time, "zero_rate_from_time", "time"));
    return number(RV_TRY(library(curve_of<Object>(self).zero_rate_from_time(t))));
}

template <class Object>
PyResult<Ref> discount_factor(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"date", nullptr};
    const auto [date_arg] = RV_TRY(bind<1>(args, kwargs, "O:discount_factor", keywords));
    // Here the date itself goes to the library, which does the conversion to time, unlike in
    // `zero_rate`.
    const Date date = RV_TRY(conversion::extract_date(date_arg));
    return number(RV_TRY(library(curve_of<Object>(self).discount_factor(date))));
}

template <class Object>
PyResult<Ref> discount_factor_from_time(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"time", nullptr};
    const auto [time] = RV_TRY(bind<1>(args, kwargs, "O:discount_factor_from_time", keywords));
    const double t = RV_TRY(float_arg(time, "discount_factor_from_time", "time"));
    return number(RV_TRY(library(curve_of<Object>(self).discount_factor_from_time(t))));
}

// Without a convention given, the curve's own.
template <class Object>
PyResult<Ref> forward_rate(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"start_date", "end_date", "compounding", "frequency", nullptr};
    const auto [start_arg, end_arg, compounding_arg, frequency_arg] =
        RV_TRY(bind<4>(args, kwargs, "OO|OO:forward_rate", keywords));
    const auto& curve = curve_of<Object>(self);
    const Date start = RV_TRY(conversion::extract_date(start_arg));
    const Date end = RV_TRY(conversion::extract_date(end_arg));
    // Compounding and frequency fall back separately. On a curve with continuous compounding and
    // annual frequency, passing only a compounding changes that one and keeps annual. The dates
    // are converted first, so a bad date is reported before a bad convention.
    Compounding compounding = curve.rate_definition().compounding;
    if (compounding_arg && compounding_arg != Py_None)
        compounding = RV_TRY(conversion::extract_compounding(compounding_arg));
    Frequency frequency = curve.rate_definition().frequency;
    if (frequency_arg && frequency_arg != Py_None) frequency = RV_TRY(conversion::extract_frequency(frequency_arg));
    return number(RV_TRY(library(curve.forward_rate(start, end, compounding, frequency))));
}

// Takes no convention arguments, unlike `forward_rate`. Both times are passed to the library in
// the order given.
template <class Object>
PyResult<Ref> forward_rate_from_time(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"start", "end", nullptr};
    const auto [start_arg, end_arg] = RV_TRY(bind<2>(args, kwargs, "OO:forward_rate_from_time", keywords));
    const double start = RV_TRY(float_arg(start_arg, "forward_rate_from_time", "start"));
    const double end = RV_TRY(float_arg(end_arg, "forward_rate_from_time", "end"));
    return number(RV_TRY(library(curve_of<Object>(self).forward_rate_from_time(start, end))));
}

// For the tenor class this writes the inner dated curve, without the tenors. Reading the result
// back with `from_dict` therefore gives a `ZeroRateTermStructure`, not the class it came from.
template <class Object>
PyResult<Ref> to_dict(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", keywords));
    return to_python(curve_of<Object>(self));
}

// Looks the class up because its callers have no type at hand: `from_dict` is static and receives
// none, and the public `make` starts from a library value.
PyResult<Ref> make_dated(const ZeroRateTermStructure<double>& curve) {
    PyObject* cls = RV_TRY(ZeroRateTermStructureClass::type());
    return DatedObject::make(reinterpret_cast<PyTypeObject*>(cls), curve);
}

// Shared by `from_dict` and `extract_zero_curve`, so a bad dict gives the same error text through
// either.
PyResult<ZeroRateTermStructure<double>> read_curve(PyObject* value) {
    return conversion::from_py<ZeroRateTermStructure<double>>(value, "zero-rate curve");
}

PyResult<Ref> from_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    return make_dated(RV_TRY(read_curve(obj)));
}

template <class Object>
std::vector<PyMethodDef> method_table() {
    std::vector<PyMethodDef> table{
        method<&zero_rate<Object>>("zero_rate", "zero_rate($self, date)\n--\n\n"),
        method<&zero_rate_from_time<Object>>("zero_rate_from_time", "zero_rate_from_time($self, time)\n--\n\n"),
        method<&discount_factor<Object>>("discount_factor", "discount_factor($self, date)\n--\n\n"),
        method<&discount_factor_from_time<Object>>("discount_factor_from_time",
                                                   "discount_factor_from_time($self, time)\n--\n\n"),
        method<&forward_rate<Object>>("forward_rate",
                                      "forward_rate($self, start_date, end_date, compounding=None, frequency=None)\n--\n\n"),
        method<&forward_rate_from_time<Object>>("forward_rate_from_time",
                                                "forward_rate_from_time($self, start, end)\n--\n\n"),
        method<&to_dict<Object>>("to_dict", "to_dict($self)\n--\n\nExports the equivalent dated curve."),
        method<&representation::keys_method>("keys", representation::keys_doc),
    };
    // Only the dated class gets `from_dict`, because the reader produces a dated curve and could
    // not restore tenors.
    if constexpr (std::is_same_v<Object, DatedObject>)
        table.push_back(method<&from_dict>("from_dict", "from_dict(obj)\n--\n\nBuilds a zero curve from its dict form.",
                                           METH_STATIC));
    // The empty entry marks the end for CPython and must stay last, after any conditional entry.
    table.push_back({});
    return table;
}

template <class Object>
std::vector<PyGetSetDef> property_table() {
    std::vector<PyGetSetDef> table{
        getter<&reference_date<Object>>("reference_date", "The curve's time origin."),
        getter<&dates<Object>>("dates", "The pillar dates."),
        getter<&rates<Object>>("rates", "The zero rates, one per pillar."),
        getter<&day_counter<Object>>("day_counter", "Day counter of the rates, which also measures time."),
        getter<&compounding<Object>>("compounding", "Compounding of the rates."),
        getter<&frequency<Object>>("frequency", "Compounding frequency of the rates."),
        getter<&interpolator<Object>>("interpolator", "Interpolation of the zero rates over pillar times."),
        getter<&enable_extrapolation<Object>>("enable_extrapolation",
                                              "Whether times outside the pillars are answered."),
    };
    // The counterpart of `from_dict` above: a member that only the tenor class has. The closing
    // entry again comes after it.
    if constexpr (std::is_same_v<Object, TenorObject>) table.push_back(getter<&tenors>("tenors", "The pillar tenors."));
    table.push_back({});
    return table;
}

// The statics exist once for each `Object`, so the two classes do not share tables. The built
// class points into both vectors, which must not be changed after this call.
template <class Object>
PyResult<Ref> build(const char* name, const char* doc, newfunc new_function) {
    // Kept for the life of the type.
    static std::vector<PyMethodDef> methods = method_table<Object>();
    static std::vector<PyGetSetDef> properties = property_table<Object>();
    ClassSpec spec;
    spec.name = name;
    spec.doc = doc;
    // The size and the `dealloc` passed below must belong to the same `Object`, as the two
    // wrappers hold different values.
    spec.basicsize = sizeof(Object);
    spec.new_function = new_function;
    spec.methods = methods.data();
    spec.getset = properties.data();
    spec.slots = representation::mapping_slots(&Object::dealloc);
    return build_type(spec);
}

}  // namespace

PyResult<Ref> ZeroRateTermStructureClass::make(const ZeroRateTermStructure<double>& curve) { return make_dated(curve); }

// The class is built on the first call and the same pointer is returned later. The constructor
// function is paired with its wrapper here: `dated_new` creates a `DatedObject`, so it must not be
// given to the tenor class.
PyResult<PyObject*> ZeroRateTermStructureClass::type() {
    static ProcessOnce once;
    return once.get([] {
        return build<DatedObject>(
            "ravelind.ZeroRateTermStructure",
            "ZeroRateTermStructure(reference_date, dates, rates, day_counter=None, compounding=None, frequency=None, "
            "interpolator=None, enable_extrapolation=False)\n--\n\n"
            "A zero-rate curve with dated pillars.\n\n"
            "Parameters\n----------\n"
            "reference_date : Date or str\n    The curve's time origin.\n"
            "dates : sequence of Date or str\n    Pillar dates, strictly increasing from the reference date.\n"
            "rates : sequence of float\n    One finite zero rate per pillar.\n"
            "day_counter : DayCounter or str, optional\n    Default None: Actual365.\n"
            "compounding : Compounding or str, optional\n    Default None: Continuous.\n"
            "frequency : Frequency or str, optional\n    Default None: Annual.\n"
            "interpolator : Interpolator or str, optional\n    Default None: Linear.\n"
            "enable_extrapolation : bool\n    Default False: times outside the pillars are refused.",
            &dated_new);
    });
}

// Has its own `once`, so asking for one class does not build the other.
PyResult<PyObject*> TenorBasedZeroRateTermStructureClass::type() {
    static ProcessOnce once;
    return once.get([] {
        return build<TenorObject>(
            "ravelind.TenorBasedZeroRateTermStructure",
            "TenorBasedZeroRateTermStructure(reference_date, tenors, rates, day_counter=None, compounding=None, "
            "frequency=None, interpolator=None, enable_extrapolation=False)\n--\n\n"
            "A zero-rate curve with tenor pillars.\n\n"
            "Each pillar date is the reference date plus its tenor (no calendar; days past\n"
            "the end of a month fall on its last day). The other arguments are those of\n"
            "ZeroRateTermStructure.",
            &tenor_new);
    });
}

// The pointer leads into the Python object and is good only while that object lives. For a tenor
// object it points to the inner dated curve, so callers need not tell the classes apart. Null
// means neither class matched, which is also the answer when a class could not be created; no
// error is passed on.
const ZeroRateTermStructure<double>* zero_curve_of(PyObject* value) {
    if (instance_of(value, ZeroRateTermStructureClass::type())) return &DatedObject::of(value);
    if (instance_of(value, TenorBasedZeroRateTermStructureClass::type())) return &TenorObject::of(value).curve();
    return nullptr;
}

// A curve object is tried first and its curve copied into the result, which then no longer depends
// on the Python object. Any other value is read as the dict form, so an unsuitable type gets the
// reader's error.
PyResult<ZeroRateTermStructure<double>> extract_zero_curve(PyObject* value) {
    if (const auto* curve = zero_curve_of(value)) return *curve;
    return read_curve(value);
}

}  // namespace ravelind::py
