#pragma once
// Forward-mode numbers: a value and its derivative along one direction.
//
// The tape works on `Fwd` nested twice (`NestedFwd`): the plain value, two
// first-order directions and their mixed second-order term. The library never
// seeds the directions, but every rule below still yields all four parts so
// that a caller who does seed them gets consistent second-order information.
//
// With the directions unseeded, the four-part rules spend most of their work
// (a nested division is four hardware divisions) producing zeros. The nested
// operations therefore take a short path when every direction part of the
// operands is a zero and the plain parts involved are finite, so that the full
// rules would give zero directions too: the plain part is computed by the same
// double arithmetic, hence bit for bit the same, and the directions are +0.
// (The full rules may give -0 there; a zero direction only ever scales or is
// added, so its sign never reaches a plain part, a nonzero or a NaN.)
// Anything else (a seeded direction, an infinite or undefined plain part)
// goes through the full rules.

#include <bit>
#include <cmath>
#include <cstdint>

namespace ravelind {

template <class T>
struct Fwd {
    T val{};
    T der{};

    Fwd& operator+=(const Fwd& y) {
        val += y.val;
        der += y.der;
        return *this;
    }
    friend constexpr bool operator==(const Fwd&, const Fwd&) = default;
};

using NestedFwd = Fwd<Fwd<double>>;

template <class T>
constexpr Fwd<T> operator+(const Fwd<T>& x, const Fwd<T>& y) {
    return {x.val + y.val, x.der + y.der};
}
template <class T>
constexpr Fwd<T> operator-(const Fwd<T>& x, const Fwd<T>& y) {
    return {x.val - y.val, x.der - y.der};
}

namespace detail {

// The full nested rules, every part computed.
template <class T>
constexpr Fwd<T> fwd_mul(const Fwd<T>& x, const Fwd<T>& y) {
    return {x.val * y.val, x.der * y.val + x.val * y.der};
}
template <class T>
constexpr Fwd<T> fwd_div(const Fwd<T>& x, const Fwd<T>& y) {
    T q = x.val / y.val;
    return {q, (x.der - q * y.der) / y.val};
}

}  // namespace detail

template <class T>
constexpr Fwd<T> operator*(const Fwd<T>& x, const Fwd<T>& y) {
    return detail::fwd_mul(x, y);
}
template <class T>
constexpr Fwd<T> operator/(const Fwd<T>& x, const Fwd<T>& y) {
    return detail::fwd_div(x, y);
}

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

inline std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }

// Whether the three direction parts are zeros of either sign.
inline bool zero_directions(const NestedFwd& x) {
    return ((bits_of(x.val.der) | bits_of(x.der.val) | bits_of(x.der.der)) << 1) == 0;
}
inline NestedFwd plain_value(double v) { return {{v, 0.0}, {0.0, 0.0}}; }
inline NestedFwd with_zero_directions(double v, std::uint64_t d1, std::uint64_t d2, std::uint64_t d12) {
    return {{v, std::bit_cast<double>(d1)}, {std::bit_cast<double>(d2), std::bit_cast<double>(d12)}};
}

}  // namespace detail

// The nested operations, with the short path described above.
inline NestedFwd operator*(const NestedFwd& x, const NestedFwd& y) {
    const double r = x.val.val * y.val.val;
    // A finite product has finite factors, so no 0 × ∞ hides in the directions.
    if (detail::zero_directions(x) && detail::zero_directions(y) && std::isfinite(r)) [[likely]]
        return detail::plain_value(r);
    return detail::fwd_mul(x, y);
}

inline NestedFwd operator/(const NestedFwd& x, const NestedFwd& y) {
    const double q = x.val.val / y.val.val;
    // A finite quotient has a finite numerator and a nonzero divisor.
    if (detail::zero_directions(x) && detail::zero_directions(y) && std::isfinite(q)) [[likely]]
        return detail::plain_value(q);
    return detail::fwd_div(x, y);
}

inline NestedFwd exp(const NestedFwd& x) {
    const double e = std::exp(x.val.val);
    if (detail::zero_directions(x) && std::isfinite(e)) [[likely]] return detail::plain_value(e);
    return detail::fwd_exp(x);
}

// A finite logarithm has a finite positive argument.
inline NestedFwd log(const NestedFwd& x) {
    const double l = std::log(x.val.val);
    if (detail::zero_directions(x) && std::isfinite(l)) [[likely]] return detail::plain_value(l);
    return detail::fwd_log(x);
}

inline NestedFwd sqrt(const NestedFwd& x) {
    const double s = std::sqrt(x.val.val);
    if (detail::zero_directions(x) && s > 0.0 && std::isfinite(s)) [[likely]] return detail::plain_value(s);
    return detail::fwd_sqrt(x);
}

// Constants as nested values: k becomes (k, 0, 0, 0).
constexpr NestedFwd nested_constant(double k) { return {{k, 0.0}, {0.0, 0.0}}; }
inline constexpr NestedFwd nested_zero = nested_constant(0.0);
inline constexpr NestedFwd nested_one = nested_constant(1.0);

// Negation of all four parts.
constexpr NestedFwd negated(const NestedFwd& x) { return {{-x.val.val, -x.val.der}, {-x.der.val, -x.der.der}}; }

}  // namespace ravelind
