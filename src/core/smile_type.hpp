/*
 * Pairs each smile axis with its text in a variant table, and debug_name gets the text of a value
 * through the record helper.
 */
#pragma once
// The axis a volatility smile is laid out on.

#include <cstdint>
#include <string_view>

#include "utils/record.hpp"

namespace ravelind {

enum class SmileType : std::uint8_t { Strike, Delta, LogMoneyness };

template <>
struct record::EnumTraits<SmileType> {
    static constexpr std::string_view name = "SmileType";
    // A new SmileType needs its row here and a larger array size.
    static constexpr std::array<EnumVariant<SmileType>, 3> variants{{
        {"Strike", SmileType::Strike},
        {"Delta", SmileType::Delta},
        {"LogMoneyness", SmileType::LogMoneyness},
    }};
};

inline std::string_view debug_name(SmileType type) { return record::variant_name(type); }

}  // namespace ravelind
