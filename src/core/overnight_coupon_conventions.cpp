/*
 * Supplies the debug text of the overnight coupon conventions and a hash over the same five fields
 * that their equality compares, so equal values hash alike.
 */
#include "core/overnight_coupon_conventions.hpp"

#include <fmt/format.h>

namespace ravelind {

std::string_view debug_name(OvernightAveraging averaging) { return record::variant_name(averaging); }

std::string OvernightCouponConventions::debug() const {
    return fmt::format(
        "OvernightCouponConventions {{ averaging: {}, lookback_days: {}, lockout_days: {}, observation_shift: {}, "
        "compound_spread_daily: {} }}",
        debug_name(averaging), lookback_days, lockout_days, observation_shift, compound_spread_daily);
}

}  // namespace ravelind

std::size_t std::hash<ravelind::OvernightCouponConventions>::operator()(
    const ravelind::OvernightCouponConventions& c) const noexcept {
    std::size_t h = static_cast<std::size_t>(c.averaging);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::int32_t>{}(c.lookback_days));
    mix(std::hash<std::uint64_t>{}(c.lockout_days));
    // The shift binds tighter than the or, which packs both flags into two bits: observation_shift
    // alone gives 2, compound_spread_daily alone 1, both 3.
    mix(static_cast<std::size_t>(c.observation_shift) << 1 | static_cast<std::size_t>(c.compound_spread_daily));
    return h;
}
