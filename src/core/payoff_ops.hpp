#pragma once
// A payoff over one index fixing: the annual rate an option-embedded coupon
// pays as a function of the observed index.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ad/dual.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

class PayoffOps {
public:
    // Declaration order; the first five take two operands.
    enum class Kind : std::uint8_t { Max, Min, Times, Plus, Minus, Const, Index };

    static PayoffOps max(PayoffOps left, PayoffOps right) { return {Kind::Max, std::move(left), std::move(right)}; }
    static PayoffOps min(PayoffOps left, PayoffOps right) { return {Kind::Min, std::move(left), std::move(right)}; }
    static PayoffOps times(PayoffOps left, PayoffOps right) { return {Kind::Times, std::move(left), std::move(right)}; }
    static PayoffOps plus(PayoffOps left, PayoffOps right) { return {Kind::Plus, std::move(left), std::move(right)}; }
    static PayoffOps minus(PayoffOps left, PayoffOps right) { return {Kind::Minus, std::move(left), std::move(right)}; }
    static PayoffOps constant(double value) { return PayoffOps(value); }
    static PayoffOps index() { return PayoffOps(); }
    // A two-operand node of the given kind; stops for Const and Index.
    static PayoffOps binary(Kind kind, PayoffOps left, PayoffOps right);

    // The tree owns its nodes: copies are deep, trees are never shared.
    PayoffOps(const PayoffOps& other);
    PayoffOps& operator=(const PayoffOps& other);
    PayoffOps(PayoffOps&&) noexcept = default;
    PayoffOps& operator=(PayoffOps&&) noexcept = default;
    ~PayoffOps() = default;

    Kind kind() const { return kind_; }
    bool is_binary() const { return kind_ < Kind::Const; }
    // The number of a Const (0 for the other kinds).
    double value() const { return value_; }
    // The operands of a two-operand node; stop for Const and Index.
    const PayoffOps& left() const;
    const PayoffOps& right() const;

    // The payoff at fixing x; the left operand is evaluated first. Maximum and
    // minimum pass over a NaN operand and keep the left one on a tie.
    template <class T>
    Result<T> eval(const T& x) const;

    // "Max(Index, Const(0.02))"; "Index" alone.
    std::string debug() const;

    // Structural; constants by the bit pattern of their double, so 0.0 and
    // -0.0 differ and a NaN equals itself.
    friend bool operator==(const PayoffOps& a, const PayoffOps& b);

private:
    PayoffOps() = default;
    explicit PayoffOps(double value) : kind_(Kind::Const), value_(value) {}
    PayoffOps(Kind kind, PayoffOps left, PayoffOps right);

    Kind kind_ = Kind::Index;
    double value_ = 0.0;
    std::unique_ptr<PayoffOps> left_;
    std::unique_ptr<PayoffOps> right_;
};

extern template Result<double> PayoffOps::eval<double>(const double&) const;
extern template Result<Dual> PayoffOps::eval<Dual>(const Dual&) const;

// The variant name ("Max", "Index").
std::string_view variant_name(PayoffOps::Kind kind);

// Externally tagged: {"Max": [left, right]}, {"Const": 0.05}, "Index".
template <>
struct record::Codec<PayoffOps> {
    static ReadResult<PayoffOps> read(Source& s);
    static void write(Sink& sink, const PayoffOps& payoff);
};

}  // namespace ravelind

template <>
struct std::hash<ravelind::PayoffOps> {
    std::size_t operator()(const ravelind::PayoffOps& payoff) const noexcept;
};
