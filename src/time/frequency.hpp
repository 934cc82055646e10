#pragma once
// Payment frequency; the value is the number of periods per year.

#include <cstdint>
#include <string_view>

#include <optional>

#include "time/period.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

enum class Frequency : std::int16_t {
    NoFrequency = -1,
    Once = 0,
    Annual = 1,
    Semiannual = 2,
    EveryFourthMonth = 3,
    Quarterly = 4,
    Bimonthly = 6,
    Monthly = 12,
    EveryFourthWeek = 13,
    Biweekly = 26,
    Weekly = 52,
    Daily = 365,
    OtherFrequency = 999,
};

// Case-insensitive text names ("quarterly", "QUARTERLY"); InvalidValue otherwise.
Result<Frequency> frequency_from_str(std::string_view text);
// Periods per year.
constexpr int periods_per_year(Frequency f) { return static_cast<int>(f); }
// The tenor of one period of the frequency (Once is 0Y, NoFrequency 0D);
// nothing for OtherFrequency.
std::optional<Period> period_of(Frequency f);
// The variant name, "EveryFourthMonth".
std::string_view debug_name(Frequency f);

template <>
struct record::EnumTraits<Frequency> {
    static constexpr std::string_view name = "Frequency";
    static constexpr std::array<EnumVariant<Frequency>, 13> variants{{
        {"NoFrequency", Frequency::NoFrequency},
        {"Once", Frequency::Once},
        {"Annual", Frequency::Annual},
        {"Semiannual", Frequency::Semiannual},
        {"EveryFourthMonth", Frequency::EveryFourthMonth},
        {"Quarterly", Frequency::Quarterly},
        {"Bimonthly", Frequency::Bimonthly},
        {"Monthly", Frequency::Monthly},
        {"EveryFourthWeek", Frequency::EveryFourthWeek},
        {"Biweekly", Frequency::Biweekly},
        {"Weekly", Frequency::Weekly},
        {"Daily", Frequency::Daily},
        {"OtherFrequency", Frequency::OtherFrequency},
    }};
};

}  // namespace ravelind
