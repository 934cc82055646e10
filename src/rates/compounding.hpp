/*
 * Lists the ways a rate can accrue and ties each to its text name.
 */
#pragma once
// How a rate grows over time.

#include <cstdint>
#include <string_view>

#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

enum class Compounding : std::uint8_t {
    Simple,
    Compounded,
    Continuous,
    // Simple up to and including one period of the frequency, compounded beyond it: with one
    // period a year, half a year is simple and two years compounded.
    SimpleThenCompounded,
    CompoundedThenSimple,
};

// Case-insensitive names ("simple", "SimpleThenCompounded"); InvalidValue otherwise.
Result<Compounding> compounding_from_str(std::string_view text);
// The variant name.
std::string_view debug_name(Compounding compounding);

template <>
struct record::EnumTraits<Compounding> {
    static constexpr std::string_view name = "Compounding";
    // Lookup by name searches this table, so a new enumerator needs an entry here and a larger
    // array size.
    static constexpr std::array<EnumVariant<Compounding>, 5> variants{{
        {"Simple", Compounding::Simple},
        {"Compounded", Compounding::Compounded},
        {"Continuous", Compounding::Continuous},
        {"SimpleThenCompounded", Compounding::SimpleThenCompounded},
        {"CompoundedThenSimple", Compounding::CompoundedThenSimple},
    }};
};

}  // namespace ravelind
