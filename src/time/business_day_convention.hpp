/*
 * Lists the rolling conventions as a one-byte enum and pairs each with a text name for the record
 * code, spelled like its enumerator.
 */
#pragma once
// How a date that is not a business day is rolled.

#include <cstdint>
#include <string_view>

#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

enum class BusinessDayConvention : std::uint8_t {
    Following,
    ModifiedFollowing,
    Preceding,
    ModifiedPreceding,
    Unadjusted,
    HalfMonthModifiedFollowing,
    Nearest,
};

// Case-insensitive text names ("modifiedfollowing"); InvalidValue otherwise.
Result<BusinessDayConvention> business_day_convention_from_str(std::string_view text);
std::string_view debug_name(BusinessDayConvention c);

template <>
struct record::EnumTraits<BusinessDayConvention> {
    static constexpr std::string_view name = "BusinessDayConvention";
    // A new convention needs an entry here and a larger array size. With the size raised but no
    // entry added, the last element would be value-initialised: an empty name paired with
    // Following, whose value is 0.
    static constexpr std::array<EnumVariant<BusinessDayConvention>, 7> variants{{
        {"Following", BusinessDayConvention::Following},
        {"ModifiedFollowing", BusinessDayConvention::ModifiedFollowing},
        {"Preceding", BusinessDayConvention::Preceding},
        {"ModifiedPreceding", BusinessDayConvention::ModifiedPreceding},
        {"Unadjusted", BusinessDayConvention::Unadjusted},
        {"HalfMonthModifiedFollowing", BusinessDayConvention::HalfMonthModifiedFollowing},
        {"Nearest", BusinessDayConvention::Nearest},
    }};
};

}  // namespace ravelind
