#pragma once
// How a leg exchanges and amortises its principal, and the kinds of coupon it pays.

#include <cstdint>
#include <string_view>

#include "utils/record.hpp"

namespace ravelind {

enum class PaymentStructure : std::uint8_t { Bullet, EqualPayments, EqualRedemptions, Zero, Other };

// The coupon kind a leg builder is asked for.
enum class RateType : std::uint8_t { Fixed, Floating };

// The coupon kind a leg gets: floating coupons with a floor or a cap are option-embedded.
enum class LegType : std::uint8_t { Fixed, Floating, OptionEmbedded };

template <>
struct record::EnumTraits<PaymentStructure> {
    static constexpr std::string_view name = "PaymentStructure";
    static constexpr std::array<EnumVariant<PaymentStructure>, 5> variants{{
        {"Bullet", PaymentStructure::Bullet},
        {"EqualPayments", PaymentStructure::EqualPayments},
        {"EqualRedemptions", PaymentStructure::EqualRedemptions},
        {"Zero", PaymentStructure::Zero},
        {"Other", PaymentStructure::Other},
    }};
};

template <>
struct record::EnumTraits<RateType> {
    static constexpr std::string_view name = "RateType";
    static constexpr std::array<EnumVariant<RateType>, 2> variants{{
        {"Fixed", RateType::Fixed},
        {"Floating", RateType::Floating},
    }};
};

template <>
struct record::EnumTraits<LegType> {
    static constexpr std::string_view name = "LegType";
    static constexpr std::array<EnumVariant<LegType>, 3> variants{{
        {"Fixed", LegType::Fixed},
        {"Floating", LegType::Floating},
        {"OptionEmbedded", LegType::OptionEmbedded},
    }};
};

}  // namespace ravelind
