#pragma once
// The smile coordinate of volatility nodes: a double under the IEEE 754
// total order, so that it can key ordered maps and tuples of keys.

#include <bit>
#include <compare>
#include <cstdint>

#include "core/strike.hpp"

namespace ravelind {

class F64Key {
public:
    constexpr F64Key() = default;
    // A zero of either sign is stored as +0, so −0 and +0 are one key.
    constexpr explicit F64Key(double value) : value_(value == 0.0 ? 0.0 : value) {}

    constexpr double value() const { return value_; }

    // The total order: −NaN < −inf < … < −1 < 0 < 1 < … < inf < NaN. Never
    // `<` on the doubles, which leaves NaN unordered.
    friend constexpr std::strong_ordering operator<=>(F64Key a, F64Key b) { return a.ordinal() <=> b.ordinal(); }
    friend constexpr bool operator==(F64Key a, F64Key b) { return a.ordinal() == b.ordinal(); }

private:
    // The bit pattern as a signed integer, its 63 low bits flipped when negative.
    constexpr std::int64_t ordinal() const {
        const auto bits = std::bit_cast<std::int64_t>(value_);
        return bits < 0 ? bits ^ INT64_MAX : bits;
    }

    double value_ = 0.0;
};

// Where a strike sits on the smile axis: Absolute(v) at v, Atm at 0,
// Relative(v) at 0 + v; absolute strikes and relative offsets share one axis.
constexpr F64Key smile_key(const Strike& strike) {
    switch (strike.kind()) {
        case Strike::Kind::Absolute: return F64Key(strike.value());
        case Strike::Kind::Atm: return F64Key(0.0);
        case Strike::Kind::Relative: return F64Key(0.0 + strike.value());
    }
    return F64Key(0.0);
}

}  // namespace ravelind
