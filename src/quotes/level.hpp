#pragma once
// Which of a quote's three values to read.

#include <cstdint>
#include <string_view>

#include "utils/record.hpp"

namespace ravelind {

enum class Level : std::uint8_t { Mid, Bid, Ask };

template <>
struct record::EnumTraits<Level> {
    static constexpr std::string_view name = "Level";
    static constexpr std::array<EnumVariant<Level>, 3> variants{{
        {"Mid", Level::Mid},
        {"Bid", Level::Bid},
        {"Ask", Level::Ask},
    }};
};

// "Mid", "Bid", "Ask": the text messages print.
inline std::string_view debug_name(Level level) { return record::variant_name(level); }

}  // namespace ravelind
