#pragma once
// Which volatility surfaces and cubes to construct.

#include <string>
#include <vector>

#include "core/smile_type.hpp"
#include "core/volatility_type.hpp"
#include "indices/market_index.hpp"
#include "math/interpolation/interpolator.hpp"
#include "utils/record.hpp"

namespace ravelind {

// The fields of both configurations.
struct VolatilityConfigurationFields {
    // Placeholder until read: the key is required.
    MarketIndex market_index = MarketIndex::Kind::SOFR;
    VolatilityType volatility_type = VolatilityType::Black;
    SmileType smile_type = SmileType::Strike;
    // The builder checks these; the record accepts any list.
    std::vector<std::string> quotes;
    ExtrapolationPolicy extrapolation_policy = ExtrapolationPolicy::Reject;

    friend bool operator==(const VolatilityConfigurationFields&, const VolatilityConfigurationFields&) = default;
};

struct VolatilitySurfaceConfiguration : VolatilityConfigurationFields {};
// A cube's quotes also carry the underlying tenor.
struct VolatilityCubeConfiguration : VolatilityConfigurationFields {};

namespace detail {
template <class C>
struct VolatilityConfigurationRecord {
    static constexpr record::UnknownFields unknown = record::UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{
        record::field("market_index", &C::market_index),
        record::defaulted("volatility_type", &C::volatility_type),
        record::defaulted("smile_type", &C::smile_type),
        record::field("quotes", &C::quotes),
        record::defaulted("extrapolation_policy", &C::extrapolation_policy),
    };
};
}  // namespace detail

// Unknown keys are refused.
template <>
struct record::RecordTraits<VolatilitySurfaceConfiguration>
    : ::ravelind::detail::VolatilityConfigurationRecord<VolatilitySurfaceConfiguration> {
    static constexpr std::string_view name = "VolatilitySurfaceConfiguration";
};

template <>
struct record::RecordTraits<VolatilityCubeConfiguration>
    : ::ravelind::detail::VolatilityConfigurationRecord<VolatilityCubeConfiguration> {
    static constexpr std::string_view name = "VolatilityCubeConfiguration";
};

}  // namespace ravelind
