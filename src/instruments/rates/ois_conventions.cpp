/*
 * Gives the overnight-index swap conventions for an index and overrides them from a list of text
 * fields. for_index() sets the defaults, then with_quote_fields() walks the fields in order and
 * hands each non-empty one to the function at the same place in a table. Those functions parse the
 * text with the small readers at the top and write one member each. A field's meaning rests on its
 * position alone, so the order of the table is part of the text format. The first field that fails
 * to parse ends the walk with its error.
 */
#include "instruments/rates/ois_conventions.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string_view>

#include "utils/text.hpp"

namespace ravelind {

namespace {

// The position counts from 1, as with_quote_fields() passes it. Errors from the date, calendar,
// frequency and similar parsers are passed on as they are, without a position.
Unexpected invalid_field(std::size_t position, std::string_view text) {
    return Unexpected(RVError::invalid_value(fmt::format("Invalid OIS optional field {}: {}", position, text)));
}

// Changes only a to z, whatever the locale, so "3m" becomes "3M" and other bytes stay as they are.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Decimal digits after an optional sign; nothing on any other text or on overflow.
template <class I>
std::optional<I> read_integer(std::string_view text, bool minus_allowed) {
    // When a minus is not allowed it is left in the text, and the digit check below then refuses
    // it. A plus is accepted in both cases.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (minus_allowed && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches a lone sign as well as empty text.
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    I value = 0;
    // std::from_chars reads a minus but no plus, so the sign is stripped first and only a minus is
    // put back. Converting with the minus in place lets the lowest value through: "-2147483648"
    // fits 32 bits, while its digits alone would overflow.
    const std::string digits = negative ? "-" + std::string(text) : std::string(text);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // For a 32-bit type "2147483648" passes the digit check but ends here as out of range.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// A 32-bit count that may carry a sign but must not be negative.
Result<std::int32_t> count_field(std::size_t position, std::string_view text) {
    // The minus is let through the reader so that "-0" gives 0, while "-1" is refused by the sign
    // test.
    const auto value = read_integer<std::int32_t>(text, true);
    if (!value || *value < 0) return invalid_field(position, text);
    return *value;
}

Result<bool> flag_field(std::size_t position, std::string_view text) {
    // Case does not matter, but the word does: "TRUE" is accepted, "1" and "yes" are errors.
    const std::string lowered = ascii_lower(text);
    if (lowered == "true") return true;
    if (lowered == "false") return false;
    return invalid_field(position, text);
}

// Shared by the first date, the next-to-last date and the custom pillar, so all three use
// year-month-day.
Result<Date> date_field(std::string_view text) { return Date::from_str(text, "%Y-%m-%d"); }

Result<OisPillar> pillar_field(std::size_t position, std::string_view text) {
    const std::string lowered = ascii_lower(text);
    if (lowered == "maturitydate") return OisPillar::maturity_date();
    if (lowered == "lastrelevantdate") return OisPillar::last_relevant_date();
    constexpr std::string_view custom = "customdate(";
    // The prefix has 11 characters and the closing bracket is one more, so the length passed to
    // substr cannot drop below zero. "CustomDate(2025-06-30)" has 22 characters, which leaves 22 -
    // 11 - 1 = 10 for the date.
    if (lowered.size() > custom.size() && lowered.starts_with(custom) && lowered.ends_with(')'))
        return OisPillar::custom_date(
            RV_TRY(date_field(std::string_view(lowered).substr(custom.size(), lowered.size() - custom.size() - 1))));
    return invalid_field(position, text);
}

using Apply = Result<void> (*)(OisConventions&, std::size_t, std::string_view);

// The field each position sets, in identifier order.
constexpr std::array<Apply, 24> positions{
    // 1, 2: leg frequencies.
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.fixed_frequency = RV_TRY(frequency_from_str(t));
        return {};
    },
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.floating_frequency = RV_TRY(frequency_from_str(t));
        return {};
    },
    // 3, 4: settlement days and payment lag.
    [](OisConventions& c, std::size_t p, std::string_view t) -> Result<void> {
        c.settlement_days = RV_TRY(count_field(p, t));
        return {};
    },
    [](OisConventions& c, std::size_t p, std::string_view t) -> Result<void> {
        c.payment_lag = RV_TRY(count_field(p, t));
        return {};
    },
    // 5: fixed day counter.
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.fixed_day_counter = RV_TRY(day_counter_from_str(t));
        return {};
    },
    // 6 to 9: calendars.
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.settlement_calendar = RV_TRY(Calendar::try_from(t));
        return {};
    },
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.additional_calendar = RV_TRY(Calendar::try_from(t));
        return {};
    },
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.schedule_calendar = RV_TRY(Calendar::try_from(t));
        return {};
    },
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.payment_calendar = RV_TRY(Calendar::try_from(t));
        return {};
    },
    // 10 to 12: business-day conventions.
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.convention = RV_TRY(business_day_convention_from_str(t));
        return {};
    },
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.termination_date_convention = RV_TRY(business_day_convention_from_str(t));
        return {};
    },
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.payment_convention = RV_TRY(business_day_convention_from_str(t));
        return {};
    },
    // 13: date-generation rule.
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.date_generation_rule = RV_TRY(date_generation_rule_from_str(t));
        return {};
    },
    // 14: end of month.
    [](OisConventions& c, std::size_t p, std::string_view t) -> Result<void> {
        c.end_of_month = RV_TRY(flag_field(p, t));
        return {};
    },
    // 15: forward start, as a period in capitals.
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.forward_start = RV_TRY(Period::from_str(ascii_upper(t)));
        return {};
    },
    // 16, 17: first and next-to-last dates.
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.first_date = RV_TRY(date_field(t));
        return {};
    },
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.next_to_last_date = RV_TRY(date_field(t));
        return {};
    },
    // 18 to 22: the overnight coupon conventions.
    [](OisConventions& c, std::size_t p, std::string_view t) -> Result<void> {
        // An unknown word is an error and leaves the averaging as it was.
        const std::string lowered = ascii_lower(t);
        if (lowered == "simple") c.overnight.averaging = OvernightAveraging::Simple;
        else if (lowered == "compound") c.overnight.averaging = OvernightAveraging::Compound;
        else return invalid_field(p, t);
        return {};
    },
    [](OisConventions& c, std::size_t p, std::string_view t) -> Result<void> {
        c.overnight.lookback_days = RV_TRY(count_field(p, t));
        return {};
    },
    [](OisConventions& c, std::size_t p, std::string_view t) -> Result<void> {
        // The target is unsigned, so a minus is refused outright; even "-0" fails here, unlike in
        // the signed counts.
        const auto value = read_integer<std::uint64_t>(ascii_lower(t), false);
        if (!value) return invalid_field(p, t);
        c.overnight.lockout_days = *value;
        return {};
    },
    [](OisConventions& c, std::size_t p, std::string_view t) -> Result<void> {
        c.overnight.observation_shift = RV_TRY(flag_field(p, t));
        return {};
    },
    [](OisConventions& c, std::size_t p, std::string_view t) -> Result<void> {
        c.overnight.compound_spread_daily = RV_TRY(flag_field(p, t));
        return {};
    },
    // 23: the pillar.
    [](OisConventions& c, std::size_t p, std::string_view t) -> Result<void> {
        c.pillar = RV_TRY(pillar_field(p, t));
        return {};
    },
    // 24: floating day counter.
    [](OisConventions& c, std::size_t, std::string_view t) -> Result<void> {
        c.floating_day_counter = RV_TRY(day_counter_from_str(t));
        return {};
    },
};

}  // namespace

OisConventions OisConventions::for_index(const MarketIndex& index) {
    OisConventions conventions;
    using Kind = MarketIndex::Kind;
    // SONIA settles in 0 days, CORRA in 1 and every other index in 2.
    conventions.settlement_days = index.kind() == Kind::SONIA ? 0 : index.kind() == Kind::CORRA ? 1 : 2;
    // Only the two SOFR kinds pay with a lag. SOFR thus gets 2 settlement days and a lag of 2,
    // CORRA gets 1 and 0.
    conventions.payment_lag = index.kind() == Kind::SOFR || index.kind() == Kind::SOFRCompounded ? 2 : 0;
    return conventions;
}

// Works on an expiring object, so it can be chained straight onto for_index(). Fields are written
// as they are read, so after an error the object already holds the earlier ones and only the
// returned error should be used.
Result<OisConventions> OisConventions::with_quote_fields(std::span<const std::string> fields) && {
    // Keeps the table index in bounds and refuses a long list before anything is changed. A
    // shorter list is fine. The 24 in the message is written by hand and has to follow the table's
    // size.
    if (fields.size() > positions.size())
        return Unexpected(RVError::invalid_value("OIS identifier has more than 24 optional fields"));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // An empty field keeps the present value but still uses up its position: two empty fields
        // followed by "0" change the settlement days alone.
        if (fields[i].empty()) continue;
        RV_CHECK(positions[i](*this, i + 1, fields[i]));
    }
    // Inside the method *this is an lvalue, so without the move the conventions would be copied
    // into the result.
    return std::move(*this);
}

}  // namespace ravelind
