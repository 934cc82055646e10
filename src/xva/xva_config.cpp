/*
 * Checks one client's collateral, credit and funding terms before they are used. The first term
 * that fails decides the error, so a caller sees one problem at a time.
 */
#include "xva/xva_config.hpp"

#include <cmath>

#include <fmt/format.h>

namespace ravelind {

Result<void> CsaTerms::validate_amounts() const {
    const std::pair<const char*, double> amounts[] = {
        {"counterparty_threshold", counterparty_threshold},
        {"own_threshold", own_threshold},
        {"minimum_transfer_amount", minimum_transfer_amount},
    };
    for (const auto& [name, amount] : amounts) {
        // NaN fails the comparison; -0 compares equal to zero.
        if (!std::isfinite(amount) || !(amount >= 0.0))
            return invalid_value_failure(fmt::format("CSA {} must be finite and non-negative", name));
    }
    return {};
}

Result<void> CsaTerms::validate() const {
    RV_CHECK(validate_amounts());
    // Finiteness is the whole test here: a negative spread passes.
    if (!std::isfinite(credit_spread)) return invalid_value_failure("CSA credit_spread must be finite");
    // R = 1 would divide by zero in the hazard rate; with s = 0.02, R = 0.4 gives 0.02 / 0.6,
    // about 0.033.
    if (!std::isfinite(recovery) || !(recovery >= 0.0 && recovery < 1.0))
        return invalid_value_failure("CSA recovery must be finite and in [0, 1)");
    if (!std::isfinite(funding_spread)) return invalid_value_failure("CSA funding_spread must be finite");
    return {};
}

}  // namespace ravelind
