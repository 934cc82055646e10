/*
 * Looks up compoundings and their names in the shared variant table; reading folds both sides to
 * lower case, so "SIMPLE" finds Simple.
 */
#include "rates/compounding.hpp"

#include "utils/text.hpp"

namespace ravelind {

Result<Compounding> compounding_from_str(std::string_view text) {
    const std::string lower = ascii_lower(text);
    for (const auto& v : record::EnumTraits<Compounding>::variants)
        if (ascii_lower(v.name) == lower) return v.value;
    return Unexpected(RVError::invalid_value(fmt::format("Invalid compounding: {}", text)));
}

std::string_view debug_name(Compounding compounding) { return record::variant_name(compounding); }

}  // namespace ravelind
