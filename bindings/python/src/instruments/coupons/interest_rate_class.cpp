/*
 * Exposes the native annual rate and its conventions to Python as a read-only value. The
 * constructor and the dict reader each produce a native InterestRate and wrap it in a new object;
 * the methods and getters read that stored value and convert their result. Only the constructor
 * tests that the rate is finite. The Python type is created through a process-wide once, and both
 * make and is_instance obtain it from there.
 */
#include "instruments/coupons/interest_rate_class.hpp"

#include "common/conversion.hpp"
#include "common/representation.hpp"
#include "instruments/coupons/coupon_numbers.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"

namespace ravelind::py {

namespace {

using Object = Native<InterestRate<double>>;

// An omitted argument arrives as null; None is treated the same way.
bool given(PyObject* value) { return value && value != Py_None; }

PyObject* rate_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"rate", "day_counter", "compounding", "frequency", nullptr};
        // Only the rate is required; the three conventions after the bar may be omitted.
        const auto [rate, day_counter, compounding, frequency] =
            RV_TRY(bind<4>(args, kwargs, "O|OOO:__new__", keywords));
        // Starts from the native defaults. A convention that is not given keeps its default, since
        // the lines below overwrite only what was passed.
        InterestRate<double> out;
        // The rate is read and tested before the conventions, so with a NaN rate and a bad day
        // counter the error is about the rate.
        out.rate = RV_TRY(coupons::finite(RV_TRY(float_arg(rate, "__new__", "rate"))));
        if (given(compounding)) out.rate_definition.compounding = RV_TRY(conversion::extract_compounding(compounding));
        if (given(frequency)) out.rate_definition.frequency = RV_TRY(conversion::extract_frequency(frequency));
        if (given(day_counter)) out.rate_definition.day_counter = RV_TRY(conversion::extract_day_counter(day_counter));
        return Object::make(type, out);
    });
}

// The factor between two dates; the order of the dates is not checked.
constexpr char compound_format[] = "OO:compound_factor";
// A string literal cannot be a template argument, so each format is a named array. It carries the
// method name that binding errors show.
constexpr char discount_format[] = "OO:discount_factor";

// One body serves both methods: the member pointer selects the native calculation and Format the
// reported name. Both dates are required, and `start` is converted first.
template <double (InterestRate<double>::*Factor)(const Date&, const Date&) const, const char* Format>
PyResult<Ref> factor_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"start", "end", nullptr};
    const auto [start, end] = RV_TRY(bind<2>(args, kwargs, Format, keywords));
    const Date from = RV_TRY(conversion::extract_date(start));
    const Date to = RV_TRY(conversion::extract_date(end));
    return checked(PyFloat_FromDouble((Object::of(self).*Factor)(from, to)));
}

PyResult<Ref> to_dict_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    // Binding against an empty keyword list is what refuses stray arguments.
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", keywords));
    return representation::to_dict(Object::of(self));
}

// Reading does not test the rate: a fixed coupon refuses a non-finite one.
PyResult<Ref> from_dict_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    // This is a static method without a class argument, so the result is made with the
    // InterestRate type itself.
    return InterestRateClass::make(RV_TRY(conversion::from_py<InterestRate<double>>(obj, "interest rate")));
}

PyResult<Ref> rate_getter(PyObject* self) { return checked(PyFloat_FromDouble(Object::of(self).rate)); }
// The convention getters go through the enum classes, so Python receives enum objects and not
// their text.
PyResult<Ref> day_counter_getter(PyObject* self) {
    return enums::DayCounterClass::from_value(Object::of(self).rate_definition.day_counter);
}
PyResult<Ref> compounding_getter(PyObject* self) {
    return enums::CompoundingClass::from_value(Object::of(self).rate_definition.compounding);
}
PyResult<Ref> frequency_getter(PyObject* self) {
    return enums::FrequencyClass::from_value(Object::of(self).rate_definition.frequency);
}

// The interpreter keeps pointers into this table for as long as the type exists, so it needs
// static storage. The empty last entry marks its end.
PyMethodDef methods[] = {
    method<&factor_method<&InterestRate<double>::compound_factor, compound_format>>(
        "compound_factor", "compound_factor($self, start, end)\n--\n\nGrowth of 1 from start to end under this rate."),
    method<&factor_method<&InterestRate<double>::discount_factor, discount_format>>(
        "discount_factor", "discount_factor($self, start, end)\n--\n\nThe inverse of the compound factor."),
    method<&to_dict_method>("to_dict",
                            "to_dict($self)\n--\n\nReturns the native interest-rate value and rate definition."),
    method<&from_dict_method>("from_dict", "from_dict(obj)\n--\n\nRestores the native interest-rate dictionary.",
                              METH_STATIC),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

// Read-only properties: a rate is changed by constructing a new object, which is what allows
// sharing between threads.
PyGetSetDef properties[] = {
    getter<&rate_getter>("rate", "Annual decimal rate."),
    getter<&day_counter_getter>("day_counter", "Day counter of the year fraction."),
    getter<&compounding_getter>("compounding", "Compounding rule."),
    getter<&frequency_getter>("frequency", "Compounding frequency."),
    {},
};

}  // namespace

PyResult<PyObject*> InterestRateClass::type() {
    // make and is_instance call type() each time, so the class must be the same object on each
    // call; a second build would make instances of the first unrecognisable.
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.InterestRate";
        spec.doc = "InterestRate(rate, day_counter=None, compounding=None, frequency=None)\n--\n\n"
                   "An annual interest rate with the native day-count and compounding conventions.";
        // The size is that of the whole wrapper, Python object header included, and not of the
        // native rate alone.
        spec.basicsize = sizeof(Object);
        spec.new_function = &rate_new;
        spec.methods = methods;
        spec.getset = properties;
        spec.slots = representation::mapping_slots(&Object::dealloc);
        return build_type(spec);
    });
}

PyResult<Ref> InterestRateClass::make(const InterestRate<double>& rate) {
    PyObject* cls = RV_TRY(type());
    return Object::make(reinterpret_cast<PyTypeObject*>(cls), rate);
}

bool InterestRateClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// The object must already be known to be an InterestRate. The reference is tied to the object and
// must not outlive it.
const InterestRate<double>& InterestRateClass::value_of(PyObject* object) { return Object::of(object); }

}  // namespace ravelind::py
