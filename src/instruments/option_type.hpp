#pragma once
// The payoff direction of a European option on an equity or an exchange rate.

#include <array>
#include <cstdint>
#include <string_view>

#include "utils/record.hpp"

namespace ravelind {

enum class OptionType : std::uint8_t { Call, Put };

template <>
struct record::EnumTraits<OptionType> {
    static constexpr std::string_view name = "OptionType";
    static constexpr std::array<EnumVariant<OptionType>, 2> variants{{
        {"Call", OptionType::Call},
        {"Put", OptionType::Put},
    }};
};

inline std::string_view debug_name(OptionType type) { return record::variant_name(type); }

}  // namespace ravelind
