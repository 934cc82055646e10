#pragma once
// How a volatility number is quoted.

#include <cstdint>
#include <string_view>

#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

enum class VolatilityType : std::uint8_t {
    Black,   // lognormal, for the Black formula
    Normal,  // absolute, for the Bachelier formula
};

// "black" or "normal" in any ASCII case; InvalidValue "Unknown volatility type: {}" otherwise.
Result<VolatilityType> volatility_type_from_str(std::string_view text);

template <>
struct record::EnumTraits<VolatilityType> {
    static constexpr std::string_view name = "VolatilityType";
    static constexpr std::array<EnumVariant<VolatilityType>, 2> variants{{
        {"Black", VolatilityType::Black},
        {"Normal", VolatilityType::Normal},
    }};
};

inline std::string_view debug_name(VolatilityType type) { return record::variant_name(type); }

}  // namespace ravelind
