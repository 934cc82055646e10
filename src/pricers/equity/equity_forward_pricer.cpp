/*
 * Pairs a recorded spot with its index for the sensitivities, or fails.
 */
#include "pricers/equity/equity_forward_pricer.hpp"

namespace ravelind::equity {

Result<void> add_spot(PillarSensitivities& pairs, const MarketIndex& index, const std::optional<Dual>& spot,
                      std::string_view missing_spot) {
    // Empty if handle_value, which resets the spot first, never got its fixing.
    if (!spot) return Unexpected(RVError::unexpected(std::string(missing_spot)));
    return pairs.add(fmt::format("{}", index), *spot);
}

}  // namespace ravelind::equity
