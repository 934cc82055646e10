#pragma once
// Forward-mode numbers: a value and its derivative along one direction.
//
// The tape works on `Fwd` nested twice (`NestedFwd`): the plain value, two
// first-order directions and their mixed second-order term. The library never
// seeds the directions, but every rule below still computes all four parts so
// that a caller who does seed them gets consistent second-order information.

#include <cmath>

namespace ravelind {

template <class T>
struct Fwd {
    T val{};
    T der{};

    friend constexpr Fwd operator+(const Fwd& x, const Fwd& y) { return {x.val + y.val, x.der + y.der}; }
    friend constexpr Fwd operator-(const Fwd& x, const Fwd& y) { return {x.val - y.val, x.der - y.der}; }
    friend constexpr Fwd operator*(const Fwd& x, const Fwd& y) {
        return {x.val * y.val, x.der * y.val + x.val * y.der};
    }
    friend constexpr Fwd operator/(const Fwd& x, const Fwd& y) {
        T q = x.val / y.val;
        return {q, (x.der - q * y.der) / y.val};
    }
    Fwd& operator+=(const Fwd& y) {
        val += y.val;
        der += y.der;
        return *this;
    }
    friend constexpr bool operator==(const Fwd&, const Fwd&) = default;
};

using NestedFwd = Fwd<Fwd<double>>;

namespace detail {

inline double fwd_exp(double x) { return std::exp(x); }
inline double fwd_log(double x) { return std::log(x); }
inline double fwd_sqrt(double x) { return std::sqrt(x); }
inline double fwd_lift(double k, double) { return k; }
// A constant of the same nesting as the second argument.
template <class T>
Fwd<T> fwd_lift(double k, const Fwd<T>&) {
    return {fwd_lift(k, T{}), fwd_lift(0.0, T{})};
}

template <class T>
Fwd<T> fwd_exp(const Fwd<T>& x) {
    T e = fwd_exp(x.val);
    return {e, x.der * e};
}
template <class T>
Fwd<T> fwd_log(const Fwd<T>& x) {
    return {fwd_log(x.val), x.der / x.val};
}
template <class T>
Fwd<T> fwd_sqrt(const Fwd<T>& x) {
    T s = fwd_sqrt(x.val);
    T two = fwd_lift(2.0, s);
    return {s, x.der / (two * s)};
}

}  // namespace detail

// Constants as nested values: k becomes (k, 0, 0, 0).
constexpr NestedFwd nested_constant(double k) { return {{k, 0.0}, {0.0, 0.0}}; }
inline constexpr NestedFwd nested_zero = nested_constant(0.0);
inline constexpr NestedFwd nested_one = nested_constant(1.0);

inline NestedFwd exp(const NestedFwd& x) { return detail::fwd_exp(x); }
inline NestedFwd log(const NestedFwd& x) { return detail::fwd_log(x); }
inline NestedFwd sqrt(const NestedFwd& x) { return detail::fwd_sqrt(x); }
// Negation of all four parts.
constexpr NestedFwd negated(const NestedFwd& x) { return {{-x.val.val, -x.val.der}, {-x.der.val, -x.der.der}}; }

}  // namespace ravelind
