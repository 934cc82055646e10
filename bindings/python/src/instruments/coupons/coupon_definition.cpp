/*
 * Converts coupons between their Python and native forms. A coupon object is copied out as it is;
 * a tagged dict is dispatched on its single key to a coupon class constructor, or, for floating
 * terms that carry a "floor" or "cap" key, to a native template built right here. The list reader
 * runs the same single-coupon reader on each item and adds the item's position to a failure. On
 * the way out, a value becomes a one-key dict tagged with the class name, which the reader accepts
 * beside the short tags, or a new Python object.
 */
#include "instruments/coupons/coupon_definition.hpp"

#include <fmt/format.h>

#include "common/conversion.hpp"
#include "instruments/coupons/coupon_classes.hpp"
#include "lib/args.hpp"

namespace ravelind::py {

namespace {

using Value = CouponDefinition::Value;

// A null pointer, as a dict lookup gives for an absent key, and None both count as not given.
bool given(PyObject* value) { return value && value != Py_None; }

// The interpreter's failure to read a value as a str.
Error not_text(PyObject* value) {
    return Error::make(PyExc_TypeError, fmt::format("'{}' object cannot be converted to 'str'", type_name(value)));
}

// A floored or capped floating template from the "floor", "cap", "index" and
// "spread" terms; every other term is left unread.
PyResult<Value> bounded_floating_template(PyObject* terms) {
    // These terms bypass the coupon class constructor, so a missing index has to be refused here.
    PyObject* index = PyDict_GetItemString(terms, "index");
    if (!index) return PyFail(errors::invalid_value("Missing coupon index"));
    double spread = 0.0;
    // Only an absent key leaves the spread at 0.0. None is not filtered out as it is for the
    // bounds below, but goes to float_arg.
    if (PyObject* given_spread = PyDict_GetItemString(terms, "spread"))
        spread = RV_TRY(float_arg(given_spread, "FloatingRateCoupon", "spread"));
    MarketIndex market_index = RV_TRY(conversion::extract_market_index(index));
    // An absent or None bound becomes an empty optional: {"floor": 0.0, "cap": None} gives a floor
    // of zero and no cap. A floor of 0.0 is a real bound, distinct from no floor.
    auto bound = [&](const char* key) -> PyResult<std::optional<double>> {
        PyObject* value = PyDict_GetItemString(terms, key);
        if (!given(value)) return std::optional<double>{};
        return std::optional<double>(RV_TRY(float_arg(value, "FloatingRateCoupon", key)));
    };
    const auto floor = RV_TRY(bound("floor"));
    const auto cap = RV_TRY(bound("cap"));
    Value coupon = Value::floating(std::move(market_index), floor, cap, spread);
    // The checks of the constructor path do not run for this template, so the native validation
    // must pass before it is handed out.
    if (auto valid = coupon.validate_coupon(); !valid) return PyFail(conversion::rv_err(valid.error()));
    return coupon;
}

// The coupon class called with the terms as keyword arguments, so that each
// check lives in the constructor alone.
PyResult<Value> constructed(PyResult<PyObject*> cls, PyObject* terms) {
    PyObject* type = RV_TRY(std::move(cls));
    // The call protocol wants a positional tuple even when all arguments are keywords.
    auto empty = RV_TRY(checked(PyTuple_New(0)));
    auto made = RV_TRY(checked(PyObject_Call(type, empty.get(), terms)));
    // The returned value is a copy, made before `made` is released; a reference into that object
    // would dangle.
    return CouponClasses::value_of(made.get());
}

// Tests the key alone: a key whose value is None still counts as present.
bool has_key(PyObject* dict, const char* key) { return PyDict_GetItemString(dict, key) != nullptr; }

Json date_text(const Date& date) { return date.to_string(); }

}  // namespace

PyResult<Value> CouponDefinition::from_py(PyObject* value) {
    if (CouponClasses::is_instance(value)) return CouponClasses::value_of(value);
    // The reader's own type errors name the reader: a caller's boundary hands them on.
    auto read_dict =
        conversion::expect_dict(value, "coupon (expected a coupon object or tagged dict; use a flat coupon list)");
    if (!read_dict) return PyFail(errors::handed_on(std::move(read_dict).error()));
    PyObject* dict = *read_dict;
    // Refuses an empty dict as well as one with two tags. It also guarantees that the single
    // PyDict_Next below fills both key and terms.
    if (PyDict_GET_SIZE(dict) != 1)
        return PyFail(Error::make(PyExc_ValueError, "A coupon specification requires one cashflow kind"));
    Py_ssize_t position = 0;
    PyObject *key = nullptr, *terms = nullptr;
    PyDict_Next(dict, &position, &key, &terms);
    // Held: the constructors run Python code that may change the dict.
    const Ref key_ref = Ref::borrow(key), terms_ref = Ref::borrow(terms);
    if (!PyUnicode_Check(key)) return PyFail(not_text(key));
    const std::string kind(RV_TRY(utf8(key)));
    // Used as the label of a terms failure: the tag "Fixed" gives "Fixed coupon terms".
    const std::string operation = fmt::format("{} coupon terms", kind);
    auto checked_terms = conversion::expect_dict(terms, operation);
    if (!checked_terms)
        return PyFail(errors::handed_on(errors::context(std::move(checked_terms).error(), operation, kind)));
    if (kind == "Fixed" || kind == "FixedRateCoupon") return constructed(FixedRateCouponClass::type(), terms);
    if (kind == "Floating" || kind == "FloatingRateCoupon") {
        // The presence of either key picks the native route, so {"floor": None} is read there too
        // and ends up without bounds.
        if (has_key(terms, "floor") || has_key(terms, "cap")) return bounded_floating_template(terms);
        return constructed(FloatingRateCouponClass::type(), terms);
    }
    if (kind == "OptionEmbeddedCoupon") return constructed(OptionEmbeddedCouponClass::type(), terms);
    // Tags are compared exactly, so "fixed" in lower case ends here. The terms were checked first:
    // an unknown tag with terms that are no dict fails on the terms instead.
    return PyFail(Error::make(PyExc_ValueError, fmt::format("Unsupported coupon cashflow kind '{}'", kind)));
}

PyResult<std::vector<Value>> CouponDefinition::list_from_py(PyObject* value, std::string_view path) {
    // A str passes the sequence test, so without its own check "abc" would be read as three items.
    // A lone tagged dict is no sequence to the interpreter and is refused as well.
    if (PyUnicode_Check(value) || !PySequence_Check(value)) {
        Error error = errors::invalid_type(value, "a flat sequence of coupon objects or tagged dicts");
        Error cause = PyUnicode_Check(value)
                          ? Error::make(PyExc_TypeError, "Can't extract `str` to `Vec`")
                          : Error::make(PyExc_TypeError,
                                        fmt::format("'{}' object cannot be converted to 'Sequence'", type_name(value)));
        // PyException_SetCause takes over a reference. The extra one made here is given away,
        // while `cause` keeps and later drops its own.
        PyException_SetCause(error.object(), Ref::borrow(cause.object()).release());
        return PyFail(conversion::at_path(path, std::move(error)));
    }
    auto items = RV_TRY(checked(PySequence_Fast(value, "expected a sequence")));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    std::vector<Value> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        auto coupon = from_py(PySequence_Fast_GET_ITEM(items.get(), i));
        // The first failure ends the reading and no partial list is returned. With path
        // "Loan.coupons", a bad third item is reported at "Loan.coupons[2]".
        if (!coupon) return PyFail(conversion::at_path(fmt::format("{}[{}]", path, i), std::move(coupon).error()));
        out.push_back(std::move(*coupon));
    }
    return out;
}

PyResult<Json> CouponDefinition::specification(const Value& definition) {
    // Keys are put in their sorted order.
    Json terms = Json::object();
    std::string_view kind;
    if (const auto* c = std::get_if<FixedRateCoupon<double>>(&definition.variant())) {
        kind = "FixedRateCoupon";
        terms["accrual_end_date"] = date_text(c->accrual_end_date);
        terms["accrual_start_date"] = date_text(c->accrual_start_date);
        terms["notional"] = c->notional;
        terms["payment_date"] = date_text(c->payment_date);
        terms["rate"] = to_json(c->rate);
    } else if (const auto* c = std::get_if<FloatingRateCoupon<double>>(&definition.variant())) {
        kind = "FloatingRateCoupon";
        const auto fixing = c->fixing();
        terms["accrual_end_date"] = date_text(c->accrual_end_date);
        terms["accrual_start_date"] = date_text(c->accrual_start_date);
        terms["day_counter"] = to_json(c->day_counter);
        // A missing fixing is written as null, not left out, so the key is there for each floating
        // coupon.
        terms["fixing"] = fixing ? Json(*fixing) : Json(nullptr);
        terms["index"] = to_json(c->index);
        terms["notional"] = c->notional;
        terms["payment_date"] = date_text(c->payment_date);
        terms["spread"] = c->spread;
    } else if (const auto* c = std::get_if<OptionEmbeddedCoupon<double>>(&definition.variant())) {
        kind = "OptionEmbeddedCoupon";
        // Unlike the floating case, the day counter is computed by a call that can fail, and its
        // failure ends the writing.
        auto counter = c->day_counter();
        if (!counter) return PyFail(conversion::rv_err(counter.error()));
        terms["accrual_end_date"] = date_text(c->accrual_end_date);
        terms["accrual_start_date"] = date_text(c->accrual_start_date);
        terms["day_counter"] = to_json(*counter);
        terms["fixing"] = c->fixing ? Json(*c->fixing) : Json(nullptr);
        terms["index"] = to_json(c->index);
        terms["notional"] = c->notional;
        terms["payment_date"] = date_text(c->payment_date);
        terms["payoff"] = to_json(c->payoff);
        terms["spread"] = c->spread;
    } else {
        return PyFail(errors::invalid_value("Expected a native coupon cashflow"));
    }
    // Equal accrual dates mark a template, which is written without dates.
    if (terms["accrual_start_date"] == terms["accrual_end_date"]) {
        // The payment date goes too, though only the accrual dates are compared. Each branch above
        // has set both accrual keys, so the comparison does not add empty ones.
        terms.erase("accrual_start_date");
        terms.erase("accrual_end_date");
        terms.erase("payment_date");
    }
    Json out = Json::object();
    out[std::string(kind)] = std::move(terms);
    return out;
}

PyResult<Ref> CouponDefinition::to_python(const Value& definition) {
    // CouponClasses::make stops for a value that is no coupon, so such a value is turned into an
    // ordinary Python error first.
    if (!definition.is_coupon()) return PyFail(errors::invalid_value("Expected a contractual coupon"));
    return CouponClasses::make(definition);
}

}  // namespace ravelind::py
