#pragma once
// The direction of a position, and the asset class of what is discounted.

#include <cstdint>
#include <string_view>

#include "utils/record.hpp"

namespace ravelind {

enum class Side : std::uint8_t { PayShort, LongReceive };

// -1 for PayShort, +1 for LongReceive: the sign applied to a leg's flows.
constexpr int sign(Side side) { return side == Side::PayShort ? -1 : 1; }

enum class AssetClass : std::uint8_t { FixedIncome, InterestRate, Equity, Fx, Credit, Other };

template <>
struct record::EnumTraits<Side> {
    static constexpr std::string_view name = "Side";
    static constexpr std::array<EnumVariant<Side>, 2> variants{{
        {"PayShort", Side::PayShort},
        {"LongReceive", Side::LongReceive},
    }};
};

template <>
struct record::EnumTraits<AssetClass> {
    static constexpr std::string_view name = "AssetClass";
    static constexpr std::array<EnumVariant<AssetClass>, 6> variants{{
        {"FixedIncome", AssetClass::FixedIncome},
        {"InterestRate", AssetClass::InterestRate},
        {"Equity", AssetClass::Equity},
        {"Fx", AssetClass::Fx},
        {"Credit", AssetClass::Credit},
        {"Other", AssetClass::Other},
    }};
};

// The variant names, as messages print them.
inline std::string_view debug_name(Side side) { return record::variant_name(side); }
inline std::string_view debug_name(AssetClass asset_class) { return record::variant_name(asset_class); }

}  // namespace ravelind
