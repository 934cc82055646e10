#pragma once
// How a scenario shock moves a quote's value.

#include <cstdint>
#include <string_view>

#include "utils/record.hpp"

namespace ravelind {

enum class ScenarioType : std::uint8_t {
    Absolute,  // the shock is added: 0.01 is 100 basis points
    Relative,  // the value is multiplied by one plus the shock
};

template <>
struct record::EnumTraits<ScenarioType> {
    static constexpr std::string_view name = "ScenarioType";
    static constexpr std::array<EnumVariant<ScenarioType>, 2> variants{{
        {"Absolute", ScenarioType::Absolute},
        {"Relative", ScenarioType::Relative},
    }};
};

inline std::string_view debug_name(ScenarioType type) { return record::variant_name(type); }

}  // namespace ravelind
