/*
 * Turns text into the strategy enums and picks one value out of a quote's levels. The parsers
 * share one search over the variant tables that the records also use, so a name added to a table
 * is accepted here as well.
 */
#include "quotes/quote.hpp"

#include <fmt/format.h>

#include "utils/text.hpp"

namespace ravelind {

namespace {

// The variant whose name equals the lower-cased text.
template <class E, std::size_t N>
std::optional<E> lower_case_name(std::string_view text, const std::array<record::EnumVariant<E>, N>& variants) {
    const std::string lowered = ascii_lower(text);
    // Only letter case is forgiven: "riskreversal" finds RiskReversal, while "risk_reversal" finds
    // nothing.
    for (const auto& v : variants)
        if (ascii_lower(v.name) == lowered) return v.value;
    return std::nullopt;
}

}  // namespace

Result<OptionStrategy> option_strategy_from_str(std::string_view text) {
    if (auto v = lower_case_name(text, record::EnumTraits<OptionStrategy>::variants)) return *v;
    return Unexpected(RVError::invalid_value(fmt::format("Unknown option strategy: {}", text)));
}

Result<BondCalibrationStrategy> bond_calibration_strategy_from_str(std::string_view text) {
    if (auto v = lower_case_name(text, record::EnumTraits<BondCalibrationStrategy>::variants)) return *v;
    return Unexpected(RVError::invalid_value(fmt::format("Unknown fixed-rate bond calibration strategy: {}", text)));
}

Result<FxForwardCalibrationStrategy> fx_forward_calibration_strategy_from_str(std::string_view text) {
    if (auto v = lower_case_name(text, record::EnumTraits<FxForwardCalibrationStrategy>::variants)) return *v;
    return Unexpected(RVError::invalid_value(fmt::format("Unknown FX forward calibration strategy: {}", text)));
}

Result<double> QuoteLevels::value(Level level) const {
    // There is no fallback between levels: a quote with a bid of 99 and an ask of 101 but no mid
    // fails for Mid and is not averaged to 100.
    const std::optional<double>& chosen = level == Level::Mid ? mid : level == Level::Bid ? bid : ask;
    if (!chosen) {
        const std::string_view word = level == Level::Mid ? "mid" : level == Level::Bid ? "bid" : "ask";
        return Unexpected(RVError::not_found(fmt::format("No {} quote available", word)));
    }
    return *chosen;
}

}  // namespace ravelind
