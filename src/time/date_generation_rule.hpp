#pragma once
// How a schedule's dates are generated. Schedule generation relies on the
// numeric order: above Zero come the twentieth-of-the-month and IMM rules.

#include <cstdint>
#include <string_view>

#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

enum class DateGenerationRule : std::uint8_t {
    Backward,
    Forward,
    Zero,
    ThirdWednesday,
    ThirdWednesdayInclusive,
    Twentieth,
    TwentiethIMM,
    OldCDS,
    CDS,
    CDS2015,
};

// Case-insensitive text names ("cds2015"); InvalidValue otherwise.
Result<DateGenerationRule> date_generation_rule_from_str(std::string_view text);
std::string_view debug_name(DateGenerationRule r);

template <>
struct record::EnumTraits<DateGenerationRule> {
    static constexpr std::string_view name = "DateGenerationRule";
    static constexpr std::array<EnumVariant<DateGenerationRule>, 10> variants{{
        {"Backward", DateGenerationRule::Backward},
        {"Forward", DateGenerationRule::Forward},
        {"Zero", DateGenerationRule::Zero},
        {"ThirdWednesday", DateGenerationRule::ThirdWednesday},
        {"ThirdWednesdayInclusive", DateGenerationRule::ThirdWednesdayInclusive},
        {"Twentieth", DateGenerationRule::Twentieth},
        {"TwentiethIMM", DateGenerationRule::TwentiethIMM},
        {"OldCDS", DateGenerationRule::OldCDS},
        {"CDS", DateGenerationRule::CDS},
        {"CDS2015", DateGenerationRule::CDS2015},
    }};
};

}  // namespace ravelind
