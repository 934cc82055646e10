/*
 * Parses a volatility type by scanning the enum's own variant table, so a variant added there is
 * accepted here too.
 */
#include "core/volatility_type.hpp"

#include "utils/text.hpp"

namespace ravelind {

Result<VolatilityType> volatility_type_from_str(std::string_view text) {
    for (const auto& v : record::EnumTraits<VolatilityType>::variants)
        if (ascii_iequals(v.name, text)) return v.value;
    return Unexpected(RVError::invalid_value(fmt::format("Unknown volatility type: {}", text)));
}

}  // namespace ravelind
