/*
 * Wraps a library period in a Python object and maps it to and from a frequency. A period comes
 * from a length and a unit, from text, or from a frequency; the last two end in
 * `PeriodClass::make`, while the constructor builds the type it was called on, so a subclass keeps
 * its type there. The accessors read the stored value in place. Other bindings test an object with
 * `is_instance` before they take its period with `value_of`.
 */
#include "time/period_class.hpp"

#include <cstdlib>

#include "common/conversion.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"

namespace ravelind::py {

namespace {

using Object = Native<Period>;

// The frequency of a period, whatever its sign.
Frequency frequency_of(const Period& period) {
    // The length is widened before the absolute value is taken, because the smallest 32-bit number
    // has no positive 32-bit counterpart.
    const std::int64_t n = std::llabs(static_cast<std::int64_t>(period.length));
    // Zero has to leave before the switch, where 12 % n would divide by it.
    if (n == 0) return period.units == TimeUnit::Years ? Frequency::Once : Frequency::NoFrequency;
    switch (period.units) {
        // Units are not normalized: seven days give OtherFrequency, not Weekly.
        case TimeUnit::Days: return n == 1 ? Frequency::Daily : Frequency::OtherFrequency;
        case TimeUnit::Weeks:
            if (n == 1) return Frequency::Weekly;
            if (n == 2) return Frequency::Biweekly;
            if (n == 4) return Frequency::EveryFourthWeek;
            // Three weeks end up here, as do all counts above four.
            return Frequency::OtherFrequency;
        case TimeUnit::Months:
            // 12 / n periods a year, which is the frequency's value.
            if (n <= 12 && 12 % n == 0) return static_cast<Frequency>(12 / n);
            // Five months end up here because 12 % 5 is 2, and 24 months because they exceed
            // twelve. Six months returned above with 12 / 6 = 2.
            return Frequency::OtherFrequency;
        case TimeUnit::Years: return n == 1 ? Frequency::Annual : Frequency::OtherFrequency;
    }
    // Reached only by a unit outside the four cases.
    return Frequency::OtherFrequency;
}

PyObject* period_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"length", "units", nullptr};
        const auto [length_arg, units_arg] = RV_TRY(bind<2>(args, kwargs, "OO:Period", keywords));
        // The sign is not checked, so a length of -3 makes a legal period; schedules refuse
        // negative tenors themselves.
        const std::int32_t length = RV_TRY(int32_arg(length_arg, "Period", "length"));
        const TimeUnit units = RV_TRY(conversion::extract_time_unit(units_arg));
        return Object::make(type, Period(length, units));
    });
}

PyResult<Ref> parse_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"s", nullptr};
    const auto [s] = RV_TRY(bind<1>(args, kwargs, "O:parse", keywords));
    const auto text = RV_TRY(text_arg(s, "parse", "s"));
    return PeriodClass::make(RV_TRY(conversion::parse_str_enum<Period>(text, "period")));
}

PyResult<Ref> from_frequency_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"freq", nullptr};
    const auto [freq] = RV_TRY(bind<1>(args, kwargs, "O:from_frequency", keywords));
    const Frequency frequency = RV_TRY(enums::FrequencyClass::typed_arg(freq, "from_frequency", "freq"));
    const auto period = period_of(frequency);
    // Some frequencies have no period, and the optional is then empty; it must be tested before it
    // is dereferenced.
    if (!period) return PyFail(errors::invalid_value("frequency has no period equivalent"));
    return PeriodClass::make(*period);
}

PyResult<Ref> frequency_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    // Binding zero parameters still does work: it rejects stray arguments.
    RV_CHECK(bind<0>(args, kwargs, ":frequency", keywords));
    return enums::FrequencyClass::from_value(frequency_of(Object::of(self)));
}

PyResult<Ref> length_getter(PyObject* self) { return checked(PyLong_FromLong(Object::of(self).length)); }

PyResult<Ref> units_getter(PyObject* self) { return enums::TimeUnitClass::from_value(Object::of(self).units); }

PyObject* period_str(PyObject* self) {
    return entry([&] { return text(Object::of(self).to_string()); });
}

// The quoted part is the text that str() gives, while the constructor itself takes a length and a
// unit.
PyObject* period_repr(PyObject* self) {
    return entry([&] { return text(fmt::format("Period('{}')", Object::of(self).to_string())); });
}

PyObject* period_richcompare(PyObject* self, PyObject* other, int op) {
    return compare_values<Period, false>(self, other, op, PeriodClass::type());
}

PyMethodDef methods[] = {
    method<&parse_method>("parse", "parse(s)\n--\n\nParses a period string such as `\"5Y\"`, `\"6M\"` or `\"1Y6M\"`.",
                          METH_STATIC),
    method<&from_frequency_method>("from_frequency",
                                   "from_frequency(freq)\n--\n\nBuilds the period equivalent to a [`Frequency`].",
                                   METH_STATIC),
    method<&frequency_method>("frequency", "frequency($self)\n--\n\nThe [`Frequency`] equivalent of this period."),
    {},
};

PyGetSetDef properties[] = {
    getter<&length_getter>("length", nullptr),
    getter<&units_getter>("units", nullptr),
    {},
};

}  // namespace

// The instance size and the dealloc slot both belong to `Native<Period>`, the wrapper that `make`
// and the constructor fill, so these have to change together.
PyResult<PyObject*> PeriodClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Period";
        spec.doc = "Period(length, units)\n--\n\nA financial period such as `5Y`, `6M` or `1Y6M`.\n\n"
                   "Wherever the module expects a period, a `Period` or its string form may be passed.";
        spec.basicsize = sizeof(Object);
        spec.new_function = &period_new;
        spec.methods = methods;
        spec.getset = properties;
        spec.slots = {
            {Py_tp_str, reinterpret_cast<void*>(&period_str)},
            {Py_tp_repr, reinterpret_cast<void*>(&period_repr)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&period_richcompare)},
            // Equality without a hash: periods are no dict keys or set members.
            {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&Object::dealloc)},
        };
        return build_type(spec);
    });
}

// Builds the base class in every case. The static methods receive no class, so `parse` called on a
// subclass still returns a plain `Period`.
PyResult<Ref> PeriodClass::make(const Period& period) {
    PyObject* cls = RV_TRY(type());
    return Object::make(reinterpret_cast<PyTypeObject*>(cls), period);
}

bool PeriodClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// Callers establish the type first, as nothing is checked here. The reference points into the
// object and is good only while the object lives.
const Period& PeriodClass::value_of(PyObject* object) { return Object::of(object); }

}  // namespace ravelind::py
