#pragma once
// The convention that turns a rate into growth: day count, compounding, frequency.

#include <string>

#include "rates/compounding.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"

namespace ravelind {

struct RateDefinition {
    DayCounter day_counter = DayCounter::Actual360;
    Compounding compounding = Compounding::Simple;
    Frequency frequency = Frequency::Annual;

    // "RateDefinition { day_counter: Actual360, compounding: Simple, frequency: Annual }".
    std::string debug() const;

    friend constexpr bool operator==(const RateDefinition&, const RateDefinition&) = default;
};

template <>
struct record::RecordTraits<RateDefinition> {
    static constexpr std::string_view name = "RateDefinition";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("day_counter", &RateDefinition::day_counter),
        field("compounding", &RateDefinition::compounding),
        field("frequency", &RateDefinition::frequency),
    };
};

}  // namespace ravelind
