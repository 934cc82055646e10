#pragma once
// A directed FX spot pair: one unit of `base` is worth the rate in `quote`.

#include <functional>
#include <string>
#include <string_view>

#include "currencies/currency.hpp"

namespace ravelind {

struct FxPair {
    Currency base = Currency::USD;
    Currency quote = Currency::USD;

    // InvalidValue when both currencies are the same.
    static Result<FxPair> make(Currency base, Currency quote);
    // "USDEUR", trimmed of white space.
    static Result<FxPair> from_str(std::string_view text);

    // "USDEUR".
    std::string to_string() const;
    // "FxPair { base: USD, quote: EUR }".
    std::string debug() const;

    friend constexpr bool operator==(const FxPair&, const FxPair&) = default;
};

// Records do not apply the rule of `make`: a stored pair reads back unchanged.
template <>
struct record::RecordTraits<FxPair> {
    static constexpr std::string_view name = "FxPair";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{field("base", &FxPair::base), field("quote", &FxPair::quote)};
};

}  // namespace ravelind

template <>
struct std::hash<ravelind::FxPair> {
    std::size_t operator()(const ravelind::FxPair& p) const noexcept {
        return (static_cast<std::size_t>(p.base) << 8) | static_cast<std::size_t>(p.quote);
    }
};

