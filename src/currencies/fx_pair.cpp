#include "currencies/fx_pair.hpp"

#include "utils/text.hpp"

namespace ravelind {

Result<FxPair> FxPair::make(Currency base, Currency quote) {
    if (base == quote)
        return Unexpected(RVError::invalid_value(
            fmt::format("FxPair: base and quote must differ, got {}/{}", as_str(base), as_str(quote))));
    return FxPair{base, quote};
}

Result<FxPair> FxPair::from_str(std::string_view text) {
    const std::string_view pair = trim_unicode(text);
    if (pair.size() != 6)
        return Unexpected(RVError::invalid_value(fmt::format("FxPair: expected 6-character ISO pair, got \"{}\"", pair)));
    // A split inside a multi-byte character leaves halves that are no codes;
    // byte-wise halves are compared, so such a text fails as a currency error.
    const Currency base = RV_TRY(currency_from_str(pair.substr(0, 3)));
    const Currency quote = RV_TRY(currency_from_str(pair.substr(3, 3)));
    return make(base, quote);
}

std::string FxPair::to_string() const { return fmt::format("{}{}", as_str(base), as_str(quote)); }

std::string FxPair::debug() const { return fmt::format("FxPair {{ base: {}, quote: {} }}", as_str(base), as_str(quote)); }

}  // namespace ravelind
