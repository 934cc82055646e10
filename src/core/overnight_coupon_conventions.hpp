#pragma once
// How one overnight coupon turns daily fixings into its rate.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "utils/record.hpp"

namespace ravelind {

enum class OvernightAveraging : std::uint8_t { Compound, Simple };

struct OvernightCouponConventions {
    OvernightAveraging averaging = OvernightAveraging::Compound;
    // Business days by which every observation window moves back; a coupon
    // refuses a negative count when the conventions are attached.
    std::int32_t lookback_days = 0;
    // Final observation periods that repeat the last unlocked observation.
    std::uint64_t lockout_days = 0;
    // Weights taken over the shifted observation windows instead of the accrual days.
    bool observation_shift = false;
    // The spread added to each daily rate inside the compounding.
    bool compound_spread_daily = false;

    // "OvernightCouponConventions { averaging: Compound, lookback_days: 0, ... }".
    std::string debug() const;

    friend constexpr bool operator==(const OvernightCouponConventions&, const OvernightCouponConventions&) = default;
};

std::string_view debug_name(OvernightAveraging averaging);

template <>
struct record::EnumTraits<OvernightAveraging> {
    static constexpr std::string_view name = "OvernightAveraging";
    static constexpr std::array<EnumVariant<OvernightAveraging>, 2> variants{{
        {"Compound", OvernightAveraging::Compound},
        {"Simple", OvernightAveraging::Simple},
    }};
};

// Read from coupon details; every key may be left out.
template <>
struct record::RecordTraits<OvernightCouponConventions> {
    static constexpr std::string_view name = "OvernightCouponConventions";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        defaulted("averaging", &OvernightCouponConventions::averaging),
        defaulted("lookback_days", &OvernightCouponConventions::lookback_days),
        defaulted("lockout_days", &OvernightCouponConventions::lockout_days),
        defaulted("observation_shift", &OvernightCouponConventions::observation_shift),
        defaulted("compound_spread_daily", &OvernightCouponConventions::compound_spread_daily),
    };
};

}  // namespace ravelind

template <>
struct std::hash<ravelind::OvernightCouponConventions> {
    std::size_t operator()(const ravelind::OvernightCouponConventions& c) const noexcept;
};
