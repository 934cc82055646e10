/*
 * Defines the Python classes for fixed-rate, floating-rate and option-embedded coupons. All three
 * share one object layout around the same C++ variant, and the Python type tells which alternative
 * is inside. Constructors check their arguments and store the coupon; shared getters visit the
 * variant, while kind-specific ones take their alternative directly. Dict loading reads a coupon
 * of whichever kind and then checks it against the class asked for. CouponClasses::make goes the
 * other way and picks the Python class from the coupon's kind, so the two must stay in step.
 */
#include "instruments/coupons/coupon_classes.hpp"

#include <cmath>
#include <optional>

#include "common/conversion.hpp"
#include "common/market_index_class.hpp"
#include "common/representation.hpp"
#include "instruments/coupons/coupon_numbers.hpp"
#include "instruments/coupons/interest_rate_class.hpp"
#include "instruments/coupons/payoff_ops_class.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"
#include "time/date_class.hpp"

namespace ravelind::py {

namespace {

using Coupon = CouponDefinition::Value;
using Object = Native<Coupon>;
using Fixed = FixedRateCoupon<double>;
using Floating = FloatingRateCoupon<double>;
using OptionEmbedded = OptionEmbeddedCoupon<double>;

// Omitted arguments arrive as null, so null and None both count as not given.
bool given(PyObject* value) { return value && value != Py_None; }

Error invalid(std::string message) { return errors::invalid_value(std::move(message)); }

// Calls f with the coupon of whichever kind the object holds.
template <class F>
auto with_coupon(const Coupon& coupon, F&& f) {
    // Each branch calls f with a different type, so f is usually a generic lambda, and its result
    // type must be the same for the three kinds or the deduced return type will not compile.
    if (const auto* c = std::get_if<Fixed>(&coupon.variant())) return f(*c);
    if (const auto* c = std::get_if<Floating>(&coupon.variant())) return f(*c);
    if (const auto* c = std::get_if<OptionEmbedded>(&coupon.variant())) return f(*c);
    stop("a coupon object holds a coupon");
}

// ---------------------------------------------------------------- construction

// A number argument; omitted it takes the default, None is no number.
PyResult<double> number_arg(PyObject* value, const char* name, double omitted) {
    // Only a true omission takes the default; None goes on to float_arg like other values.
    if (!value) return omitted;
    return float_arg(value, "__new__", name);
}

// Unlike number_arg, None is allowed here and means the same as leaving the fixing out. Finiteness
// is left to the constructors.
PyResult<std::optional<double>> fixing_arg(PyObject* value) {
    if (!given(value)) return std::optional<double>{};
    return std::optional<double>(RV_TRY(float_arg(value, "__new__", "fixing")));
}

// The checked dates in the form the three constructors use; for a template all three are the same
// placeholder.
struct CouponDates {
    Date accrual_start;
    Date accrual_end;
    Date payment;
};

// The date rule of the three constructors: all three dates or none (a
// template dated 1970-01-01), start < end <= payment, a positive notional.
PyResult<CouponDates> coupon_dates(PyObject* start, PyObject* end, PyObject* payment, double notional) {
    // Written as a negated test so that NaN fails as well, since NaN > 0.0 is false; isfinite then
    // rejects infinity. This runs before the dates are looked at, so templates need a valid
    // notional too.
    if (!(notional > 0.0 && std::isfinite(notional))) return PyFail(invalid("Coupon notional must be positive and finite"));
    constexpr const char* incomplete = "Supply all three coupon dates, or omit them for a schedule template";
    if (!given(start)) {
        // A missing start decides the template case, so a later date given without it is an error
        // and not silently ignored.
        if (given(end) || given(payment)) return PyFail(invalid(incomplete));
        // The equal placeholders would fail the start < end rule below, so the template returns
        // before it.
        const Date placeholder = template_placeholder_date();
        return CouponDates{placeholder, placeholder, placeholder};
    }
    if (!given(end) || !given(payment)) return PyFail(invalid(incomplete));
    CouponDates out;
    out.accrual_start = RV_TRY(conversion::extract_date(start));
    out.accrual_end = RV_TRY(conversion::extract_date(end));
    out.payment = RV_TRY(conversion::extract_date(payment));
    // Start must be strictly before end, but payment may fall on the end day: days 10, 20, 20
    // pass, while 10, 10, 20 and 10, 20, 19 fail.
    if (!(out.accrual_start < out.accrual_end) || out.payment < out.accrual_end)
        return PyFail(invalid("Coupon dates require start < end <= payment"));
    return out;
}

// An InterestRate, a number (Annual, Simple, Actual360) or the rate record.
PyResult<InterestRate<double>> rate_arg(PyObject* value) {
    // The forms are tried in order. An existing InterestRate keeps its own conventions, a plain
    // number such as 0.05 gets the default RateDefinition, and whatever is left is read as a rate
    // record, whose failure is the error the caller sees.
    if (InterestRateClass::is_instance(value)) return InterestRateClass::value_of(value);
    // Two outcomes are separated here: an error returns at once, while an empty result only means
    // "not a number" and moves on to the record form.
    if (auto number = RV_TRY(coupons::as_number(value))) return InterestRate<double>{*number, RateDefinition{}};
    return conversion::from_py<InterestRate<double>>(value, "interest rate");
}

PyObject* fixed_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"rate", "notional", "accrual_start_date", "accrual_end_date",
                                               "payment_date", nullptr};
        // Only the rate is required. Positions in a follow the order of keywords, so a new
        // argument must be added to the keywords, the format string, the count and the class's
        // text signature together.
        const auto a = RV_TRY(bind<5>(args, kwargs, "O|OOOO:__new__", keywords));
        const double notional = RV_TRY(number_arg(a[1], "notional", 1.0));
        const InterestRate<double> rate = RV_TRY(rate_arg(a[0]));
        // Checked after conversion, so it covers the rate from all three accepted forms.
        RV_CHECK(coupons::finite(rate.rate));
        const CouponDates dates = RV_TRY(coupon_dates(a[2], a[3], a[4], notional));
        // Building with the type Python passed in, not the base class, lets a Python subclass get
        // instances of itself.
        return Object::make(type, Coupon(Fixed{rate, notional, dates.accrual_start, dates.accrual_end, dates.payment}));
    });
}

PyObject* floating_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"index",        "spread",           "day_counter",
                                               "notional",     "accrual_start_date", "accrual_end_date",
                                               "payment_date", "fixing",           nullptr};
        // Eight arguments, of which only the index is required; a[0] to a[7] follow the keyword
        // order.
        const auto a = RV_TRY(bind<8>(args, kwargs, "O|OOOOOOO:__new__", keywords));
        const double spread = RV_TRY(number_arg(a[1], "spread", 0.0));
        const double notional = RV_TRY(number_arg(a[3], "notional", 1.0));
        const auto fixing = RV_TRY(fixing_arg(a[7]));
        RV_CHECK(coupons::finite(spread));
        // Dates are checked before the index is converted, so with both wrong the caller sees the
        // date error.
        const CouponDates dates = RV_TRY(coupon_dates(a[4], a[5], a[6], notional));
        MarketIndex index = RV_TRY(conversion::extract_market_index(a[0]));
        Floating coupon(std::move(index), dates.accrual_start, dates.accrual_end, dates.payment, notional, spread);
        // Without an argument, the day counter that the Floating constructor set stays in place.
        if (given(a[2])) coupon.day_counter = RV_TRY(conversion::extract_day_counter(a[2]));
        // The finite check hands back the value it passes, so a NaN or infinite fixing stops the
        // call before it is stored.
        if (fixing) coupon.set_fixing(RV_TRY(coupons::finite(*fixing)));
        return Object::make(type, Coupon(std::move(coupon)));
    });
}

PyObject* option_embedded_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"index",
                                               "payoff",
                                               "spread",
                                               "day_counter",
                                               "notional",
                                               "accrual_start_date",
                                               "accrual_end_date",
                                               "payment_date",
                                               "fixing",
                                               nullptr};
        // Index and payoff are both required, which moves each later position up by one compared
        // with floating_new.
        const auto a = RV_TRY(bind<9>(args, kwargs, "OO|OOOOOOO:__new__", keywords));
        const double spread = RV_TRY(number_arg(a[2], "spread", 0.0));
        const double notional = RV_TRY(number_arg(a[4], "notional", 1.0));
        const auto fixing = RV_TRY(fixing_arg(a[8]));
        RV_CHECK(coupons::finite(spread));
        const CouponDates dates = RV_TRY(coupon_dates(a[5], a[6], a[7], notional));
        OptionEmbedded coupon;
        coupon.index = RV_TRY(conversion::extract_market_index(a[0]));
        coupon.payoff = RV_TRY(PayoffOpsClass::extract(a[1]));
        // Left unset when not given, so that option_day_counter_getter reports the index's day
        // counter instead.
        if (given(a[3])) coupon.own_day_counter = RV_TRY(conversion::extract_day_counter(a[3]));
        coupon.notional = notional;
        coupon.spread = spread;
        coupon.accrual_start_date = dates.accrual_start;
        coupon.accrual_end_date = dates.accrual_end;
        coupon.payment_date = dates.payment;
        // Validation is a method of the variant type, so the filled coupon is moved into it first;
        // from here on only out may be used.
        Coupon out(std::move(coupon));
        // Checks the assembled coupon as a whole, and a failure becomes a Python error before an
        // object exists.
        if (auto valid = out.validate_coupon(); !valid) return PyFail(conversion::rv_err(valid.error()));
        // The fixing is written through the variant because the local coupon has been moved from.
        if (fixing) std::get<OptionEmbedded>(out.variant()).fixing = RV_TRY(coupons::finite(*fixing));
        return Object::make(type, std::move(out));
    });
}

// ---------------------------------------------------------------- properties

const Coupon& coupon_of(PyObject* self) { return Object::of(self); }

// One getter serves all three classes because each coupon type has a notional member of that name;
// the date getters below work the same way.
PyResult<Ref> notional_getter(PyObject* self) {
    return checked(PyFloat_FromDouble(with_coupon(coupon_of(self), [](const auto& c) { return c.notional; })));
}
PyResult<Ref> accrual_start_getter(PyObject* self) {
    return DateClass::make(with_coupon(coupon_of(self), [](const auto& c) { return c.accrual_start_date; }));
}
PyResult<Ref> accrual_end_getter(PyObject* self) {
    return DateClass::make(with_coupon(coupon_of(self), [](const auto& c) { return c.accrual_end_date; }));
}
PyResult<Ref> payment_date_getter(PyObject* self) {
    return DateClass::make(with_coupon(coupon_of(self), [](const auto& c) { return c.payment_date; }));
}

// std::get throws if the object holds another kind. The getter is listed only in fixed_properties,
// and fixed_new and CouponClasses::make both put a Fixed in objects of that class.
PyResult<Ref> rate_getter(PyObject* self) { return InterestRateClass::make(std::get<Fixed>(coupon_of(self).variant()).rate); }

// C must be the kind the object holds, since std::get throws otherwise. Use it only from getters
// listed in that kind's own property table. The reference points into the Python object, so it
// must not outlive it.
template <class C>
const C& held(PyObject* self) {
    return std::get<C>(coupon_of(self).variant());
}

// Instantiated for Floating and OptionEmbedded, the two kinds listed with an index, as are the
// spread and fixing getters.
template <class C>
PyResult<Ref> index_getter(PyObject* self) {
    return MarketIndexClass::make(held<C>(self).index);
}
template <class C>
PyResult<Ref> spread_getter(PyObject* self) {
    return checked(PyFloat_FromDouble(held<C>(self).spread));
}
template <class C>
PyResult<Ref> fixing_getter(PyObject* self) {
    std::optional<double> fixing;
    // The fixing is a member function in one type and a plain member in the other. With if
    // constexpr only the branch that fits C is compiled; an ordinary if would not build.
    if constexpr (std::is_same_v<C, Floating>) fixing = held<C>(self).fixing();
    else fixing = held<C>(self).fixing;
    // The test is for presence, so a stored fixing of 0.0 comes back as 0.0 and not None.
    if (!fixing) return Ref::borrow(Py_None);
    return checked(PyFloat_FromDouble(*fixing));
}

PyResult<Ref> floating_day_counter_getter(PyObject* self) {
    return enums::DayCounterClass::from_value(held<Floating>(self).day_counter);
}
// The coupon's own day counter, else its index's.
PyResult<Ref> option_day_counter_getter(PyObject* self) {
    // Finding the day counter can fail, unlike reading the floating coupon's field, so the error
    // has to be passed on to Python.
    auto counter = held<OptionEmbedded>(self).day_counter();
    if (!counter) return PyFail(conversion::rv_err(counter.error()));
    return enums::DayCounterClass::from_value(*counter);
}
PyResult<Ref> payoff_getter(PyObject* self) { return PayoffOpsClass::make(held<OptionEmbedded>(self).payoff); }

// Entries common to the three property tables. There is no comma at the end, so each use supplies
// its own, and only getters that work for every coupon kind belong here.
#define RAVELIND_COUPON_DATES                                                                           \
    getter<&notional_getter>("notional", "Notional; 1.0 for a schedule template."),                    \
        getter<&accrual_start_getter>("accrual_start_date", "Accrual start (1970-01-01 for a template)."), \
        getter<&accrual_end_getter>("accrual_end_date", "Accrual end (1970-01-01 for a template)."),       \
        getter<&payment_date_getter>("payment_date", "Payment date (1970-01-01 for a template).")

// As in the other two tables, the empty entry marks the end; entries placed after it would not be
// seen.
PyGetSetDef fixed_properties[] = {
    RAVELIND_COUPON_DATES,
    getter<&rate_getter>("rate", "The coupon's interest rate."),
    {},
};

PyGetSetDef floating_properties[] = {
    RAVELIND_COUPON_DATES,
    getter<&index_getter<Floating>>("index", "The floating index."),
    getter<&spread_getter<Floating>>("spread", "Spread over the fixing, a decimal annual rate."),
    getter<&fixing_getter<Floating>>("fixing", "The stored fixing, or None."),
    getter<&floating_day_counter_getter>("day_counter", "Day counter of the accrual."),
    {},
};

// Getters instantiated for OptionEmbedded appear here and nowhere else, which is what keeps their
// std::get valid.
PyGetSetDef option_embedded_properties[] = {
    RAVELIND_COUPON_DATES,
    getter<&index_getter<OptionEmbedded>>("index", "The observed index."),
    getter<&spread_getter<OptionEmbedded>>("spread", "Spread added after the payoff, a decimal annual rate."),
    getter<&fixing_getter<OptionEmbedded>>("fixing", "The stored fixing, or None."),
    getter<&option_day_counter_getter>("day_counter",
                                       "The coupon's own day counter, else the index's rate convention."),
    getter<&payoff_getter>("payoff", "The payoff expression of the fixing."),
    {},
};

#undef RAVELIND_COUPON_DATES

// ---------------------------------------------------------------- methods

PyResult<Ref> amount_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    // Binding zero arguments makes the method refuse whatever it is passed, with its own name in
    // the message.
    RV_CHECK(bind<0>(args, kwargs, ":amount", keywords));
    // All three kinds return the same result type, so one lambda is enough. A failed calculation
    // is raised as a Python error, not returned as a number.
    const Result<double> amount = with_coupon(coupon_of(self), [](const auto& c) { return c.amount(); });
    if (!amount) return PyFail(conversion::rv_err(amount.error()));
    return checked(PyFloat_FromDouble(*amount));
}

PyResult<Ref> to_dict_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", keywords));
    // The coupon becomes its JSON specification first and Python data second, and a failure in
    // either step is returned. The repr, keys() and item access read this dict, so a change to the
    // specification shows in all of them.
    return representation::json_to_dict(RV_TRY(CouponDefinition::specification(coupon_of(self))));
}

// A new object of exactly this class, read from any coupon form.
template <CashflowTypeKind Kind, const char* Name>
PyResult<Ref> from_dict_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    // Reads a coupon of whichever kind the data describes; the class asked for matters only in the
    // next check.
    Coupon coupon = RV_TRY(CouponDefinition::from_py(obj));
    // FixedRateCoupon.from_dict given a floating-rate specification fails with "Expected
    // FixedRateCoupon" instead of returning the other class.
    if (coupon.kind() != Kind) return PyFail(Error::make(PyExc_TypeError, fmt::format("Expected {}", Name)));
    // The method is static and gets no class, so a call through a Python subclass still returns
    // the base coupon class.
    return CouponClasses::make(coupon);
}

// Named arrays are needed because a string literal cannot be a template argument; these are passed
// as the Name parameter of coupon_methods.
constexpr char fixed_name[] = "FixedRateCoupon";
constexpr char floating_name[] = "FloatingRateCoupon";
constexpr char option_embedded_name[] = "OptionEmbeddedCoupon";

// CPython takes the text before the "--" line as the call signature and shows the rest as the
// docstring, so that layout must be kept.
constexpr const char amount_doc[] = "amount($self)\n--\n\nThe coupon's cash amount over its accrual period.";
constexpr const char to_dict_doc[] = "to_dict($self)\n--\n\nReturns the tagged coupon specification.";
constexpr const char from_dict_doc[] =
    "from_dict(obj)\n--\n\nLoads a tagged coupon specification returned by to_dict().";

// Each kind gets a table of its own, differing only in from_dict. The tables have static storage
// because the Python type keeps using them after it is built.
template <CashflowTypeKind Kind, const char* Name>
PyMethodDef coupon_methods[] = {
    method<&amount_method>("amount", amount_doc),
    method<&to_dict_method>("to_dict", to_dict_doc),
    method<&from_dict_method<Kind, Name>>("from_dict", from_dict_doc, METH_STATIC),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

PyResult<Ref> build_coupon_type(const char* name, const char* doc, newfunc allocate, PyMethodDef* methods,
                                PyGetSetDef* properties) {
    ClassSpec spec;
    spec.name = name;
    spec.doc = doc;
    // The size is the same for all three classes, since each object wraps the whole variant and
    // not one alternative.
    spec.basicsize = sizeof(Object);
    spec.new_function = allocate;
    spec.methods = methods;
    spec.getset = properties;
    // Adds the repr, item access and deallocation. Together with keys and to_dict from the method
    // table they make dict(obj) work, so neither method can be dropped alone.
    spec.slots = representation::mapping_slots(&Object::dealloc);
    return build_type(spec);
}

}  // namespace

// The type is built on the first call and the same one is returned afterwards. Callers get a plain
// pointer, not a reference of their own to release.
PyResult<PyObject*> FixedRateCouponClass::type() {
    static ProcessOnce once;
    return once.get([] {
        return build_coupon_type(
            "ravelind.FixedRateCoupon",
            "FixedRateCoupon(rate, notional=1.0, accrual_start_date=None, accrual_end_date=None, payment_date=None)\n"
            "--\n\nA coupon paying a fixed interest rate on its notional; without dates, a schedule template.",
            &fixed_new, coupon_methods<CashflowTypeKind::FixedRateCoupon, fixed_name>, fixed_properties);
    });
}

// The defaults in this signature are only text; the real ones are in floating_new, so change both
// together.
PyResult<PyObject*> FloatingRateCouponClass::type() {
    static ProcessOnce once;
    return once.get([] {
        return build_coupon_type(
            "ravelind.FloatingRateCoupon",
            "FloatingRateCoupon(index, spread=0.0, day_counter=None, notional=1.0, accrual_start_date=None, "
            "accrual_end_date=None, payment_date=None, fixing=None)\n"
            "--\n\nA coupon paying an index fixing plus a spread; without dates, a schedule template.",
            &floating_new, coupon_methods<CashflowTypeKind::FloatingRateCoupon, floating_name>, floating_properties);
    });
}

// Pairs the constructor, method table and property table of one kind. Mixing in a table from
// another kind would make its getters ask the variant for the wrong alternative.
PyResult<PyObject*> OptionEmbeddedCouponClass::type() {
    static ProcessOnce once;
    return once.get([] {
        return build_coupon_type(
            "ravelind.OptionEmbeddedCoupon",
            "OptionEmbeddedCoupon(index, payoff, spread=0.0, day_counter=None, notional=1.0, "
            "accrual_start_date=None, accrual_end_date=None, payment_date=None, fixing=None)\n"
            "--\n\nA coupon paying a payoff expression of an index fixing plus a spread (floors, caps, leverage).",
            &option_embedded_new, coupon_methods<CashflowTypeKind::OptionEmbeddedCoupon, option_embedded_name>,
            option_embedded_properties);
    });
}

// Each class is tested in turn, since the three are separate types with no common base set here.
// Python subclasses of them hold the same layout, which is what value_of depends on.
bool CouponClasses::is_instance(PyObject* object) {
    return instance_of(object, FixedRateCouponClass::type()) || instance_of(object, FloatingRateCouponClass::type()) ||
           instance_of(object, OptionEmbeddedCouponClass::type());
}

// One cast serves the three classes because they share a layout, but the object must be known to
// be a coupon first. The reference is good only while the object lives.
const CouponDefinition::Value& CouponClasses::value_of(PyObject* object) { return Object::of(object); }

PyResult<Ref> CouponClasses::make(const CouponDefinition::Value& coupon) {
    PyObject* cls = nullptr;
    // The class has to match the kind, because the getters take their alternative from the variant
    // without asking. A new coupon kind needs a case here and a branch in with_coupon.
    switch (coupon.kind()) {
        case CashflowTypeKind::FixedRateCoupon: cls = RV_TRY(FixedRateCouponClass::type()); break;
        case CashflowTypeKind::FloatingRateCoupon: cls = RV_TRY(FloatingRateCouponClass::type()); break;
        case CashflowTypeKind::OptionEmbeddedCoupon: cls = RV_TRY(OptionEmbeddedCouponClass::type()); break;
        default: stop("CouponClasses::make: a coupon kind");
    }
    return Object::make(reinterpret_cast<PyTypeObject*>(cls), coupon);
}

}  // namespace ravelind::py
