/*
 * Checks Period, a signed 32-bit length with a unit, through its parsing, addition, text forms,
 * ordering and JSON record. Parsing reads groups of number and unit and sums them under the same
 * rules as add, so the two fail with the same text on units that do not mix. Years combine with
 * months and weeks with days, but nothing joins the two families. Values are kept as written,
 * without normalising, and this shapes both equality and order.
 */
#include "time/period.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <vector>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

struct ParseCase {
    std::string_view text;
    std::int32_t length;
    TimeUnit units;
};

TEST(Period, ParsesSumsOfGroups) {
    // A leading sign covers the whole sum, so -1Y6M is -(12 + 6) = -18 months and not -6. Groups
    // of one unit keep it, as 1Y1Y gives 2 years, while mixed units take the finer one: 2W3D is 14
    // + 3 = 17 days. Both ends of the 32-bit range are accepted.
    const ParseCase cases[] = {
        {"6M", 6, TimeUnit::Months},     {"1Y6M", 18, TimeUnit::Months},  {"2W3D", 17, TimeUnit::Days},
        {"1Y1Y", 2, TimeUnit::Years},    {"3M1Y", 15, TimeUnit::Months},  {"-1Y6M", -18, TimeUnit::Months},
        {"0Y", 0, TimeUnit::Years},      {"0D", 0, TimeUnit::Days},       {"0Y6M", 6, TimeUnit::Months},
        {"+5Y", 5, TimeUnit::Years},     {"-0D", 0, TimeUnit::Days},      {"-2147483648D", INT32_MIN, TimeUnit::Days},
        {"2147483647W", INT32_MAX, TimeUnit::Weeks}, {"10D", 10, TimeUnit::Days},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = Period::from_str(c.text);
        ASSERT_TRUE(p.has_value()) << p.error().to_string();
        EXPECT_EQ(*p, Period(c.length, c.units));
    }
}

struct FailCase {
    std::string_view text;
    std::string_view message;
};

TEST(Period, ParseFailuresArePeriodOperationErrors) {
    // A sign is valid only at the front, so in 1Y-6M the second group starts without a length. The
    // same holds for trailing spaces, whereas a space after digits is read as the unit. An invalid
    // unit is quoted as a whole character, even when it takes two bytes. Overflow is found on the
    // exact sum: 2147483647Y1M is 2147483647 * 12 + 1 = 25769803765 months, and that number
    // appears in the message.
    const FailCase cases[] = {
        {"", "Missing period unit"},
        {"-", "Missing period unit"},
        {"+", "Missing period unit"},
        {"12", "Missing period unit"},
        {"M", "Missing period length"},
        {"-M", "Missing period length"},
        {"--1Y", "Missing period length"},
        {"1Y-6M", "Missing period length"},
        {"6MM", "Missing period length"},
        {"1Y ", "Missing period length"},
        {" 1Y", "Missing period length"},
        {"6m", "Invalid time unit (m)"},
        {"6 M", "Invalid time unit ( )"},
        {"6\xc2\xb5", "Invalid time unit (\xc2\xb5)"},
        {"2147483648D", "Invalid period length (2147483648)"},
        {"99999999999Y", "Invalid period length (99999999999)"},
        {"-2147483649D", "Invalid period length (-2147483649)"},
        {"6M0D", "impossible addition between Period { length: 6, units: Months } and Period { length: 0, units: Days }"},
        {"1M2W", "impossible addition between Period { length: 1, units: Months } and Period { length: 2, units: Weeks }"},
        // Sums that leave 32 bits fail instead of wrapping.
        {"2147483647Y1M", "Invalid period length (25769803765)"},
        {"2000000000D2000000000D", "Invalid period length (4000000000)"},
        {"400000000W1D", "Invalid period length (2800000001)"},
        {"-2147483648D1D", "Invalid period length (-2147483649)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = Period::from_str(c.text);
        ASSERT_FALSE(p.has_value());
        // Even failures that come from number conversion carry the PeriodOperation tag, so callers
        // can test for one kind.
        EXPECT_EQ(p.error().tag(), ErrorKind::PeriodOperation);
        EXPECT_EQ(p.error().to_string(), fmt::format("Period operation error: {}", c.message));
    }
}

TEST(Period, AdditionRules) {
    const Period y1(1, TimeUnit::Years), m6(6, TimeUnit::Months), w2(2, TimeUnit::Weeks), d3(3, TimeUnit::Days);
    EXPECT_EQ(add(y1, m6).value(), Period(18, TimeUnit::Months));
    EXPECT_EQ(add(m6, y1).value(), Period(18, TimeUnit::Months));
    EXPECT_EQ(add(w2, d3).value(), Period(17, TimeUnit::Days));
    EXPECT_EQ(add(d3, w2).value(), Period(17, TimeUnit::Days));
    // Only a zero left operand short-cuts.
    EXPECT_EQ(add(Period(0, TimeUnit::Days), y1).value(), y1);
    // Addition is therefore not symmetric: a zero on the right still needs a unit that mixes with
    // the left, which is also why 6M0D fails to parse.
    EXPECT_FALSE(add(y1, Period(0, TimeUnit::Days)).has_value());
    EXPECT_EQ(add(m6, w2).error().to_string(),
              "Period operation error: impossible addition between Period { length: 6, units: Months } and "
              "Period { length: 2, units: Weeks }");
}

TEST(Period, TextAndDebugForms) {
    EXPECT_EQ(Period(6, TimeUnit::Months).to_string(), "6M");
    EXPECT_EQ(Period(-3, TimeUnit::Weeks).to_string(), "-3W");
    EXPECT_EQ(Period(0, TimeUnit::Days).to_string(), "0D");
    EXPECT_EQ(Period(5, TimeUnit::Years).to_string(), "5Y");
    EXPECT_EQ(fmt::format("{}", Period(18, TimeUnit::Months)), "18M");
    EXPECT_EQ(Period(6, TimeUnit::Months).debug(), "Period { length: 6, units: Months }");
    EXPECT_EQ(debug_name(TimeUnit::Weeks), "Weeks");
    // No normalisation: 12M is not 1Y.
    EXPECT_NE(Period::from_str("12M").value(), Period::from_str("1Y").value());
}

TEST(Period, OrderIsSignedLengthThenUnit) {
    // Takes the value without a check, so it must be given valid period text.
    const auto p = [](std::string_view text) { return Period::from_str(text).value(); };
    std::vector<Period> periods{p("3M"), p("1Y"), p("18M"), p("6M"), p("2Y"), p("1M")};
    std::sort(periods.begin(), periods.end());
    std::vector<std::string> texts;
    for (const Period& period : periods) texts.push_back(period.to_string());
    // The length decides before the unit, so 1Y sorts ahead of 3M and 18M comes last. The order is
    // fit for sorting and lookup but says nothing about which period lasts longer.
    EXPECT_EQ(texts, (std::vector<std::string>{"1M", "1Y", "2Y", "3M", "6M", "18M"}));
    // Same length: Days < Weeks < Months < Years; a negative length before any positive one.
    EXPECT_LT(p("1D"), p("1W"));
    EXPECT_LT(p("1W"), p("1M"));
    EXPECT_LT(p("1M"), p("1Y"));
    EXPECT_LT(p("-5Y"), p("1D"));
    // Twelve months and one year cover the same time but differ in length, 12 against 1, so they
    // are neither equal nor equivalent in order.
    EXPECT_GT(p("12M"), p("1Y"));
    EXPECT_EQ(p("1Y") <=> p("1Y"), std::strong_ordering::equal);
}

TEST(Period, RecordForm) {
    // The record is the plain text form, and reading accepts sums, so 1Y6M comes back as 18M when
    // written again.
    EXPECT_EQ(to_json(Period(18, TimeUnit::Months)), Json("18M"));
    EXPECT_EQ(from_json<Period>(Json("1Y6M")).value(), Period(18, TimeUnit::Months));
    EXPECT_EQ(from_json<Period>(Json("6m")).error().to_string(),
              "Deserialization error: Period operation error: Invalid time unit (m)");
    // A value of the wrong JSON type is refused before period parsing starts, hence a message
    // without the period prefix.
    EXPECT_EQ(from_json<Period>(Json(6)).error().to_string(),
              "Deserialization error: invalid type: integer `6`, expected a string in the format like 1Y or 1Y6M");
}

}  // namespace
}  // namespace ravelind
