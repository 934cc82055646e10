/*
 * Finds a currency by scanning currency_table for the trimmed code; the error message quotes the
 * text after trimming.
 */
#include "currencies/currency.hpp"

#include "utils/text.hpp"

namespace ravelind {

Result<Currency> currency_from_str(std::string_view text) {
    const std::string_view code = trim_unicode(text);
    for (const auto& row : currency_table)
        if (row.code == code) return row.currency;
    return Unexpected(RVError::invalid_value(fmt::format("Invalid currency: {}", code)));
}

}  // namespace ravelind
