// Text parsers and debug names of the scheduling enumerations.

#include <array>

#include "time/business_day_convention.hpp"
#include "time/date_generation_rule.hpp"
#include "time/frequency.hpp"
#include "time/weekday.hpp"
#include "utils/text.hpp"

namespace ravelind {

namespace {

// Parser text names are the lower-cased variant names.
template <class E>
Result<E> parse_enum_name(std::string_view text, std::string_view message) {
    // Both sides are lower-cased, so case does not matter, but the whole name must match;
    // surrounding blanks are not trimmed.
    const std::string lower = ascii_lower(text);
    for (const auto& v : record::EnumTraits<E>::variants)
        if (ascii_lower(v.name) == lower) return v.value;
    // The message is a format string chosen at run time and needs one placeholder, which receives
    // the text as the caller wrote it.
    return Unexpected(RVError::invalid_value(fmt::format(fmt::runtime(message), text)));
}

// Each frequency with a fixed tenor has one row. The first two rows both have length zero but
// differ in unit, so they compare as different periods.
constexpr std::array<std::pair<Frequency, Period>, 12> frequency_tenors{{
    {Frequency::NoFrequency, {0, TimeUnit::Days}},
    {Frequency::Once, {0, TimeUnit::Years}},
    {Frequency::Annual, {1, TimeUnit::Years}},
    {Frequency::Semiannual, {6, TimeUnit::Months}},
    {Frequency::EveryFourthMonth, {4, TimeUnit::Months}},
    {Frequency::Quarterly, {3, TimeUnit::Months}},
    {Frequency::Bimonthly, {2, TimeUnit::Months}},
    {Frequency::Monthly, {1, TimeUnit::Months}},
    {Frequency::EveryFourthWeek, {4, TimeUnit::Weeks}},
    {Frequency::Biweekly, {2, TimeUnit::Weeks}},
    {Frequency::Weekly, {1, TimeUnit::Weeks}},
    {Frequency::Daily, {1, TimeUnit::Days}},
}};

}  // namespace

std::optional<Period> period_of(Frequency f) {
    // A frequency without a row, such as OtherFrequency, yields no value, and the caller decides
    // what that means.
    for (const auto& [frequency, period] : frequency_tenors)
        if (frequency == f) return period;
    return std::nullopt;
}

Result<Frequency> frequency_from_str(std::string_view text) {
    return parse_enum_name<Frequency>(text, "Invalid frequency: {}");
}

Result<BusinessDayConvention> business_day_convention_from_str(std::string_view text) {
    return parse_enum_name<BusinessDayConvention>(text, "Invalid business day convention: {}");
}

Result<DateGenerationRule> date_generation_rule_from_str(std::string_view text) {
    return parse_enum_name<DateGenerationRule>(text, "Invalid date generation rule: {}");
}

std::string_view debug_name(Frequency f) { return record::variant_name(f); }
std::string_view debug_name(BusinessDayConvention c) { return record::variant_name(c); }
std::string_view debug_name(DateGenerationRule r) { return record::variant_name(r); }
// Weekday values start at 1 for Sunday while the name table starts at 0, hence the shift.
std::string_view debug_name(Weekday w) { return weekday_names[static_cast<std::size_t>(w) - 1]; }

}  // namespace ravelind
