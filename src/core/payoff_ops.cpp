/*
 * Evaluates, prints, compares, hashes and serialises an expression tree whose leaves are a
 * constant or the index and whose inner nodes hold two operands. These operations walk the tree
 * recursively and settle the leaf kinds before touching operands, since a leaf has none and the
 * accessors stop there. Reading works bottom-up: the operands are decoded first, then moved into a
 * new node that owns them. The numeric order of the kinds ties together the name table, the
 * operand check and the reader's cast from position to kind.
 */
#include "core/payoff_ops.hpp"

#include <array>
#include <bit>
#include <cmath>

#include "utils/float_text.hpp"

namespace ravelind {

namespace {

// Position equals the enum's numeric value: "Times" at 2 is read back as Kind::Times. Reordering
// either side alone would print and parse wrong kinds.
constexpr std::array<std::string_view, 7> kind_names{"Max", "Min", "Times", "Plus", "Minus", "Const", "Index"};

// A comparison with NaN is false, so without the tests l = 0.03 and r = NaN would return the NaN.
// Two NaNs still give NaN.
double chosen_max(double l, double r) {
    if (std::isnan(l)) return r;
    if (std::isnan(r)) return l;
    return l >= r ? l : r;
}
double chosen_min(double l, double r) {
    if (std::isnan(l)) return r;
    if (std::isnan(r)) return l;
    return l <= r ? l : r;
}

// The chosen operand carried through one node of its own, so that a tie
// passes the left operand's derivatives whole (the tape's own maximum splits
// nothing to either side on a tie).
Dual chosen_max(const Dual& l, const Dual& r) { return Dual(((l.value() >= r.value()) ? l : r) * 1.0); }
Dual chosen_min(const Dual& l, const Dual& r) { return Dual(((l.value() <= r.value()) ? l : r) * 1.0); }

// The pointer is never read; its type selects the overload, as C++ cannot overload on the result
// type.
double constant_of(double v, const double*) { return v; }
Dual constant_of(double v, const Dual*) { return Dual(v); }

template <class T>
T evaluate(const PayoffOps& p, const T& x) {
    using Kind = PayoffOps::Kind;
    switch (p.kind()) {
        case Kind::Const: return constant_of(p.value(), static_cast<const T*>(nullptr));
        case Kind::Index: return x;
        default: break;
    }
    // Two statements fix the order, left first; as arguments of one call the operands could be
    // evaluated in either order.
    const T l = evaluate(p.left(), x);
    const T r = evaluate(p.right(), x);
    switch (p.kind()) {
        case Kind::Max: return chosen_max(l, r);
        case Kind::Min: return chosen_min(l, r);
        case Kind::Times: return T(l * r);
        case Kind::Plus: return T(l + r);
        case Kind::Minus: return T(l - r);
        default: break;
    }
    stop("PayoffOps: kind without a rule");
}

void debug_into(const PayoffOps& p, std::string& out) {
    out += variant_name(p.kind());
    if (p.kind() == PayoffOps::Kind::Index) return;
    out += '(';
    if (p.kind() == PayoffOps::Kind::Const) {
        out += debug_double_text(p.value());
    } else {
        debug_into(p.left(), out);
        out += ", ";
        debug_into(p.right(), out);
    }
    out += ')';
}

}  // namespace

PayoffOps::PayoffOps(Kind kind, PayoffOps left, PayoffOps right)
    : kind_(kind),
      left_(std::make_unique<PayoffOps>(std::move(left))),
      right_(std::make_unique<PayoffOps>(std::move(right))) {}

PayoffOps PayoffOps::binary(Kind kind, PayoffOps left, PayoffOps right) {
    // Relies on the enum order: Minus (4) passes, Const (5) and Index (6) stop.
    if (kind >= Kind::Const) stop("PayoffOps: {} takes no operands", variant_name(kind));
    return {kind, std::move(left), std::move(right)};
}

PayoffOps::PayoffOps(const PayoffOps& other)
    : kind_(other.kind_),
      value_(other.value_),
      left_(other.left_ ? std::make_unique<PayoffOps>(*other.left_) : nullptr),
      right_(other.right_ ? std::make_unique<PayoffOps>(*other.right_) : nullptr) {}

PayoffOps& PayoffOps::operator=(const PayoffOps& other) {
    // The copy is complete before anything is replaced, so p = p.left() works although the
    // assignment frees the old operands, and a failed allocation leaves this tree as it was.
    if (this != &other) *this = PayoffOps(other);
    return *this;
}

const PayoffOps& PayoffOps::left() const {
    if (!left_) stop("PayoffOps: {} has no operands", variant_name(kind_));
    return *left_;
}

const PayoffOps& PayoffOps::right() const {
    if (!right_) stop("PayoffOps: {} has no operands", variant_name(kind_));
    return *right_;
}

template <class T>
Result<T> PayoffOps::eval(const T& x) const {
    return evaluate(*this, x);
}

// The template's body is visible only here, so a further T needs an instantiation here and an
// extern declaration in the header.
template Result<double> PayoffOps::eval<double>(const double&) const;
template Result<Dual> PayoffOps::eval<Dual>(const Dual&) const;

std::string PayoffOps::debug() const {
    std::string out;
    debug_into(*this, out);
    return out;
}

bool operator==(const PayoffOps& a, const PayoffOps& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == PayoffOps::Kind::Const)
        return std::bit_cast<std::uint64_t>(a.value_) == std::bit_cast<std::uint64_t>(b.value_);
    if (a.kind_ == PayoffOps::Kind::Index) return true;
    // Reads the pointers directly, relying on a two-operand node holding both. Order counts:
    // Plus(Index, Const(1)) differs from Plus(Const(1), Index).
    return *a.left_ == *b.left_ && *a.right_ == *b.right_;
}

std::string_view variant_name(PayoffOps::Kind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

namespace record {

ReadResult<PayoffOps> Codec<PayoffOps>::read(Source& s) {
    using Kind = PayoffOps::Kind;
    auto tag = read_variant_name(s, "enum PayoffOps");
    if (!tag) return std::unexpected(std::move(tag).error());
    // Leaves the map entry of a tagged form before returning.
    auto finish = [&](ReadResult<PayoffOps> result) {
        if (tag->payload) s.leave();
        return result;
    };
    std::optional<Kind> kind;
    for (std::size_t i = 0; i < kind_names.size(); ++i)
        if (kind_names[i] == tag->name) kind = static_cast<Kind>(i);
    if (!kind) return finish(std::unexpected(unknown_variant(s, tag->name, kind_names)));

    if (*kind == Kind::Index) {
        // Python sources ignore what {"Index": ...} holds; JSON wants null.
        if (tag->payload && s.kind() != ValueKind::Null && !s.lenient_unit_content())
            return finish(std::unexpected(s.invalid_type("unit variant")));
        return finish(PayoffOps::index());
    }
    if (!tag->payload) {
        const std::string_view shape = *kind == Kind::Const ? "newtype variant" : "tuple variant";
        // No finish is needed here: a bare name entered no map entry.
        return std::unexpected(s.error(fmt::format("invalid type: unit variant, expected {}", shape)));
    }
    if (*kind == Kind::Const) {
        auto value = Codec<double>::read(s);
        if (!value) return finish(std::unexpected(std::move(value).error()));
        return finish(PayoffOps::constant(*value));
    }
    const std::string expected = fmt::format("tuple variant PayoffOps::{} with 2 elements", tag->name);
    if (s.kind() != ValueKind::Sequence) return finish(std::unexpected(s.invalid_type(expected)));
    const std::size_t n = s.size();
    // The length is settled before any operand is decoded: 1 element fails here, 3 on the next
    // line.
    if (n < 2) return finish(std::unexpected(detail::invalid_length(s, n, expected)));
    if (n > 2) return finish(std::unexpected(detail::invalid_length(s, n, "fewer elements in array")));
    auto left = read_item<PayoffOps>(s, 0);
    if (!left) return finish(std::unexpected(std::move(left).error()));
    auto right = read_item<PayoffOps>(s, 1);
    if (!right) return finish(std::unexpected(std::move(right).error()));
    return finish(PayoffOps::binary(*kind, std::move(*left), std::move(*right)));
}

// Plus(Index, Const(0.01)) becomes {"Plus": ["Index", {"Const": 0.01}]}, the form read accepts.
// The position in the sequence tells left from right, which Minus depends on.
void Codec<PayoffOps>::write(Sink& sink, const PayoffOps& payoff) {
    using Kind = PayoffOps::Kind;
    if (payoff.kind() == Kind::Index) {
        sink.string(variant_name(Kind::Index));
        return;
    }
    sink.begin_map();
    sink.key(variant_name(payoff.kind()));
    if (payoff.kind() == Kind::Const) {
        sink.number(payoff.value());
    } else {
        sink.begin_sequence();
        write(sink, payoff.left());
        write(sink, payoff.right());
        sink.end_sequence();
    }
    sink.end_map();
}

}  // namespace record

}  // namespace ravelind

std::size_t std::hash<ravelind::PayoffOps>::operator()(const ravelind::PayoffOps& payoff) const noexcept {
    using Kind = ravelind::PayoffOps::Kind;
    std::size_t h = static_cast<std::size_t>(payoff.kind());
    // Folding in shifted copies of h makes the order of mixing matter, so swapped operands
    // generally hash differently.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    if (payoff.kind() == Kind::Const) {
        // Hashes the same bits that operator== compares, so equal trees get equal hashes.
        mix(std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(payoff.value())));
    } else if (payoff.kind() != Kind::Index) {
        mix((*this)(payoff.left()));
        mix((*this)(payoff.right()));
    }
    return h;
}
