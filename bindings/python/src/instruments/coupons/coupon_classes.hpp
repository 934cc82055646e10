#pragma once
// The Python coupon classes `FixedRateCoupon`, `FloatingRateCoupon` and
// `OptionEmbeddedCoupon`: one dated coupon or one schedule template each,
// checked once at construction and immutable after. Usable from any thread.

#include "instruments/coupons/coupon_definition.hpp"

namespace ravelind::py {

struct FixedRateCouponClass {
    static PyResult<PyObject*> type();
};

struct FloatingRateCouponClass {
    static PyResult<PyObject*> type();
};

struct OptionEmbeddedCouponClass {
    static PyResult<PyObject*> type();
};

struct CouponClasses {
    // Whether the object is an instance of one of the three classes.
    static bool is_instance(PyObject* object);
    // The coupon such an object holds.
    static const CouponDefinition::Value& value_of(PyObject* object);
    // A new object of the class of the coupon's kind; stops for another kind.
    static PyResult<Ref> make(const CouponDefinition::Value& coupon);
};

}  // namespace ravelind::py
