/*
 * Prints, parses and adds signed calendar lengths. Parsing walks the text once: digits gather
 * until a unit letter closes a group, and each group is folded into a running total through the
 * same addition that other callers use, so a pair of units that cannot be added is refused in text
 * as well. Failures come back as period-operation errors, and sums are formed in 64 bits before
 * they are narrowed.
 */
#include "time/period.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace ravelind {

namespace {

// The order must match the enumerators of TimeUnit: printing indexes this table by the enum value,
// and the parser casts a found position back to the enum.
constexpr std::array<char, 4> unit_letters{'D', 'W', 'M', 'Y'};

Unexpected invalid_length(std::string_view shown) {
    return Unexpected(RVError::period_operation(fmt::format("Invalid period length ({})", shown)));
}

// Lengths are summed in 64 bits, so a caller's text cannot overflow the
// 32-bit length silently.
Result<std::int32_t> checked_length(std::int64_t value) {
    if (!std::in_range<std::int32_t>(value)) return invalid_length(fmt::format("{}", value));
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::string_view debug_name(TimeUnit unit) { return record::variant_name(unit); }

char unit_letter(TimeUnit unit) { return unit_letters[static_cast<std::size_t>(unit)]; }

std::string Period::to_string() const { return fmt::format("{}{}", length, unit_letter(units)); }

std::string Period::debug() const {
    return fmt::format("Period {{ length: {}, units: {} }}", length, debug_name(units));
}

Result<Period> add(const Period& left, const Period& right) {
    // This shortcut lets the parser start from 0 days and take on the unit of its first group.
    // There is no counterpart for a zero right operand, so 1Y plus 0D fails.
    if (left.length == 0) return right;
    const std::int64_t l = left.length;
    const std::int64_t r = right.length;
    if (left.units == right.units) return Period(RV_TRY(checked_length(l + r)), left.units);
    // Years with months give months; weeks with days give days.
    auto combine = [&](TimeUnit big, TimeUnit small, std::int64_t factor) -> std::optional<std::int64_t> {
        // Either operand may hold the bigger unit: 1Y plus 6M gives 12 * 1 + 6 = 18M, and 3D plus
        // 2W gives 3 + 7 * 2 = 17D.
        if (left.units == big && right.units == small) return factor * l + r;
        if (left.units == small && right.units == big) return l + factor * r;
        return std::nullopt;
    };
    if (auto months = combine(TimeUnit::Years, TimeUnit::Months, 12))
        return Period(RV_TRY(checked_length(*months)), TimeUnit::Months);
    if (auto days = combine(TimeUnit::Weeks, TimeUnit::Days, 7))
        return Period(RV_TRY(checked_length(*days)), TimeUnit::Days);
    return Unexpected(RVError::period_operation(
        fmt::format("impossible addition between {} and {}", left.debug(), right.debug())));
}

Result<Period> Period::from_str(std::string_view text) { return parse_impl(text); }

Result<Period> Period::parse_impl(std::string_view text) {
    auto missing_unit = [] { return Unexpected(RVError::period_operation("Missing period unit")); };
    if (text.empty() || text == "+" || text == "-") return missing_unit();
    std::string_view sign;
    std::size_t pos = 0;
    // One leading sign covers every group, so "-1Y6M" is -12 - 6 = -18M. A plus is skipped and not
    // kept, because from_chars does not accept one.
    if (text[0] == '-') {
        sign = "-";
        pos = 1;
    } else if (text[0] == '+') {
        pos = 1;
    }
    Period total(0, TimeUnit::Days);
    std::string digits;
    std::size_t groups = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c >= '0' && c <= '9') {
            digits += c;
            continue;
        }
        // Reached by a letter without digits, as in "M" or "1YM", and also by a sign after the
        // first group, as in "1Y-6M".
        if (digits.empty()) return Unexpected(RVError::period_operation("Missing period length"));
        // The sign is joined before conversion, so the lowest 32-bit value can be read; a number
        // beyond 32 bits is reported as an invalid length.
        const std::string number = std::string(sign) + digits;
        std::int32_t length = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), length);
        if (ec != std::errc() || end != number.data() + number.size()) return invalid_length(number);
        const auto* letter = std::find(unit_letters.begin(), unit_letters.end(), c);
        if (letter == unit_letters.end()) {
            // The offending character is shown whole, even when it is not ASCII.
            std::size_t width = 1;
            // The first byte of a UTF-8 sequence tells how many bytes the character takes.
            const auto lead = static_cast<unsigned char>(c);
            if (lead >= 0xF0) width = 4;
            else if (lead >= 0xE0) width = 3;
            else if (lead >= 0xC0) width = 2;
            return Unexpected(RVError::period_operation(
                fmt::format("Invalid time unit ({})", text.substr(pos, width))));
        }
        const auto unit = static_cast<TimeUnit>(letter - unit_letters.begin());
        total = RV_TRY(add(total, Period(length, unit)));
        digits.clear();
        ++groups;
    }
    // Digits left over have no letter to close them, as in "1Y6".
    if (!digits.empty() || groups == 0) return missing_unit();
    return total;
}

}  // namespace ravelind
