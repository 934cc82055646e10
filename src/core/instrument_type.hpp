/*
 * Keeps one hand-written table that pairs each instrument type with its text name, so record
 * conversion and printed messages share a spelling. The record layer reaches the table through the
 * `EnumTraits` specialization, `debug_name` looks a value up through that layer, and the fmt
 * formatter forwards to `debug_name`.
 */
#pragma once
// The priceable instrument types: the key under which a pricer configuration
// is kept and asked for.

#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "utils/record.hpp"

namespace ravelind {

// Values follow position, from 0 for FixedRateBond to 17 for RateFutures, so an insertion in the
// middle renumbers those after it.
enum class InstrumentType : std::uint8_t {
    FixedRateBond,
    SteppedCouponBond,
    FloatingRateNote,
    FixedRateDeposit,
    Loan,
    Swap,
    OIS,
    BasisSwap,
    FloatFloatCrossCurrencySwap,
    FixFloatCrossCurrencySwap,
    FxForward,
    FxEuropeanOption,
    EquityEuropeanOption,
    CreditDefaultSwap,
    CapFloor,
    CapletFloorlet,
    EuropeanSwaption,
    RateFutures,
};

template <>
struct record::EnumTraits<InstrumentType> {
    static constexpr std::string_view name = "InstrumentType";
    // Python readers ignore what a one-key map gives a variant without data.
    static constexpr TaggedOptions tagged{.lenient_unit_content = true};
    // The count has to grow with the rows: a nineteenth row under a count of 18 does not compile.
    // An enumerator added without a row does compile, but then has no name here.
    static constexpr std::array<EnumVariant<InstrumentType>, 18> variants{{
        {"FixedRateBond", InstrumentType::FixedRateBond},
        {"SteppedCouponBond", InstrumentType::SteppedCouponBond},
        {"FloatingRateNote", InstrumentType::FloatingRateNote},
        {"FixedRateDeposit", InstrumentType::FixedRateDeposit},
        {"Loan", InstrumentType::Loan},
        {"Swap", InstrumentType::Swap},
        {"OIS", InstrumentType::OIS},
        {"BasisSwap", InstrumentType::BasisSwap},
        {"FloatFloatCrossCurrencySwap", InstrumentType::FloatFloatCrossCurrencySwap},
        {"FixFloatCrossCurrencySwap", InstrumentType::FixFloatCrossCurrencySwap},
        {"FxForward", InstrumentType::FxForward},
        {"FxEuropeanOption", InstrumentType::FxEuropeanOption},
        {"EquityEuropeanOption", InstrumentType::EquityEuropeanOption},
        {"CreditDefaultSwap", InstrumentType::CreditDefaultSwap},
        {"CapFloor", InstrumentType::CapFloor},
        {"CapletFloorlet", InstrumentType::CapletFloorlet},
        {"EuropeanSwaption", InstrumentType::EuropeanSwaption},
        {"RateFutures", InstrumentType::RateFutures},
    }};
};

// The variant name, as messages print it.
inline std::string_view debug_name(InstrumentType type) { return record::variant_name(type); }

}  // namespace ravelind

// Inheriting the string_view formatter brings its `parse` along, so width and alignment work on
// the name: "{:>5}" prints OIS with two leading spaces.
template <>
struct fmt::formatter<ravelind::InstrumentType> : fmt::formatter<std::string_view> {
    auto format(ravelind::InstrumentType type, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(ravelind::debug_name(type), ctx);
    }
};
