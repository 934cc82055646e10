/*
 * Checks how OIS conventions start out for a given index and how a list of optional text fields
 * then changes them. The index picks the start values, and with_quote_fields reads the texts by
 * place, giving back either changed conventions or an error. Two tables drive the tests: one pairs
 * a text with the edit it should make, the other with the error it should give. Both put a single
 * text at its position through the same helper and work on a fresh copy of the start values, so no
 * row depends on an earlier one.
 */
#include "instruments/rates/ois_conventions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ravelind {
namespace {

using Fields = std::vector<std::string>;

// The fields with `text` at `position` (counted from 1) and empty texts before it.
Fields at(std::size_t position, std::string text) {
    // The position must be at least 1, since 0 would wrap round to a huge unsigned size. The list
    // stops at the text itself: at(3, "1") gives {"", "", "1"}, so later positions are absent
    // rather than empty.
    Fields fields(position - 1);
    fields.push_back(std::move(text));
    return fields;
}

// Settlement days and payment lag are separate values that both vary by index: SOFR has 2 and 2,
// while ESTR has a payment lag of 0. The remaining checks use SOFR alone.
TEST(OisConventions, StartValuesByIndex) {
    EXPECT_EQ(OisConventions::for_index(MarketIndex::Kind::SONIA).settlement_days, 0);
    EXPECT_EQ(OisConventions::for_index(MarketIndex::Kind::CORRA).settlement_days, 1);
    const OisConventions sofr = OisConventions::for_index(MarketIndex::Kind::SOFR);
    EXPECT_EQ(sofr.settlement_days, 2);
    EXPECT_EQ(sofr.payment_lag, 2);
    EXPECT_EQ(OisConventions::for_index(MarketIndex::Kind::SOFRCompounded).payment_lag, 2);
    EXPECT_EQ(OisConventions::for_index(MarketIndex::Kind::ESTR).payment_lag, 0);
    EXPECT_EQ(sofr.pillar, OisPillar::last_relevant_date());
    EXPECT_EQ(sofr.overnight, OvernightCouponConventions{});
    EXPECT_EQ(sofr.convention, BusinessDayConvention::ModifiedFollowing);
    EXPECT_EQ(sofr.payment_convention, BusinessDayConvention::Following);
    EXPECT_EQ(sofr.date_generation_rule, DateGenerationRule::Backward);
    EXPECT_EQ(sofr.fixed_frequency, Frequency::Annual);
}

// Each row holds the same change twice, once as text for the parser and once as a direct edit of
// the expected object.
TEST(OisConventions, AcceptedFieldsSetTheirPositionOnly) {
    struct Case {
        std::size_t position;
        std::string text;
        std::function<void(OisConventions&)> expect;
    };
    // Names match in any letter case, and signed numbers are read, so "-0" counts as 0. The large
    // numbers sit on the upper limits: 2147483647 is the largest 32-bit signed value for the
    // payment lag, and 18446744073709551615 is the largest 64-bit unsigned value for the lockout
    // days.
    const Case cases[] = {
        {1, "quarterly", [](OisConventions& c) { c.fixed_frequency = Frequency::Quarterly; }},
        {2, "SEMIANNUAL", [](OisConventions& c) { c.floating_frequency = Frequency::Semiannual; }},
        {3, "1", [](OisConventions& c) { c.settlement_days = 1; }},
        {3, "+2", [](OisConventions& c) { c.settlement_days = 2; }},
        {3, "-0", [](OisConventions& c) { c.settlement_days = 0; }},
        {4, "2147483647", [](OisConventions& c) { c.payment_lag = 2147483647; }},
        {5, "actual365", [](OisConventions& c) { c.fixed_day_counter = DayCounter::Actual365; }},
        {6, "target", [](OisConventions& c) { c.settlement_calendar = Calendar(TARGET()); }},
        {7, "UnitedKingdom(Settlement)",
         [](OisConventions& c) { c.additional_calendar = *Calendar::try_from("unitedkingdom(settlement)"); }},
        {8, "japan", [](OisConventions& c) { c.schedule_calendar = *Calendar::try_from("Japan"); }},
        {9, "nullcalendar", [](OisConventions& c) { c.payment_calendar = *Calendar::try_from("NullCalendar"); }},
        {10, "following", [](OisConventions& c) { c.convention = BusinessDayConvention::Following; }},
        {11, "Preceding", [](OisConventions& c) { c.termination_date_convention = BusinessDayConvention::Preceding; }},
        {12, "unadjusted", [](OisConventions& c) { c.payment_convention = BusinessDayConvention::Unadjusted; }},
        {13, "forward", [](OisConventions& c) { c.date_generation_rule = DateGenerationRule::Forward; }},
        {14, "TRUE", [](OisConventions& c) { c.end_of_month = true; }},
        {14, "false", [](OisConventions& c) { c.end_of_month = false; }},
        {15, "3m", [](OisConventions& c) { c.forward_start = Period(3, TimeUnit::Months); }},
        {15, "-1W", [](OisConventions& c) { c.forward_start = Period(-1, TimeUnit::Weeks); }},
        {16, "2025-03-17", [](OisConventions& c) { c.first_date = Date::from_ymd(2025, 3, 17); }},
        {17, "2029-12-17", [](OisConventions& c) { c.next_to_last_date = Date::from_ymd(2029, 12, 17); }},
        {18, "SIMPLE", [](OisConventions& c) { c.overnight.averaging = OvernightAveraging::Simple; }},
        {18, "Compound", [](OisConventions& c) { c.overnight.averaging = OvernightAveraging::Compound; }},
        {19, "2", [](OisConventions& c) { c.overnight.lookback_days = 2; }},
        {20, "+18446744073709551615",
         [](OisConventions& c) { c.overnight.lockout_days = 18446744073709551615ull; }},
        {21, "True", [](OisConventions& c) { c.overnight.observation_shift = true; }},
        {22, "true", [](OisConventions& c) { c.overnight.compound_spread_daily = true; }},
        {23, "MaturityDate", [](OisConventions& c) { c.pillar = OisPillar::maturity_date(); }},
        {23, "lastRelevantDate", [](OisConventions& c) { c.pillar = OisPillar::last_relevant_date(); }},
        {23, "CustomDate(2030-01-15)",
         [](OisConventions& c) { c.pillar = OisPillar::custom_date(Date::from_ymd(2030, 1, 15)); }},
        {24, "thirty360", [](OisConventions& c) { c.floating_day_counter = DayCounter::Thirty360; }},
    };
    const OisConventions start = OisConventions::for_index(MarketIndex::Kind::ESTR);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << ": " << c.text);
        // The call works on a copy, so start stays fit for the next row and for the expected value
        // below. The assertion has to come before the dereference; on failure it leaves the whole
        // test, and later rows are not tried.
        auto changed = OisConventions(start).with_quote_fields(at(c.position, c.text));
        ASSERT_TRUE(changed) << changed.error().to_string();
        OisConventions expected = start;
        c.expect(expected);
        // Comparing whole objects, not just the edited field, is what shows that the text did not
        // reach a neighbouring position.
        EXPECT_EQ(*changed, expected);
    }
    // Empty texts leave everything unchanged, up to all 24.
    EXPECT_EQ(*OisConventions(start).with_quote_fields(Fields(24)), start);
    EXPECT_EQ(*OisConventions(start).with_quote_fields(Fields{}), start);
    // These 19 texts set positions 3 and 19 in one call, which shows that a change survives the
    // reading of later fields.
    auto several = OisConventions(start).with_quote_fields(Fields{"", "", "1", "", "", "", "", "", "", "", "", "",
                                                                  "", "", "", "", "", "", "3"});
    ASSERT_TRUE(several);
    EXPECT_EQ(several->settlement_days, 1);
    EXPECT_EQ(several->overnight.lookback_days, 3);
    EXPECT_EQ(several->fixed_frequency, start.fixed_frequency);
}

TEST(OisConventions, RefusedFieldsNameTheirPosition) {
    struct Case {
        std::size_t position;
        std::string text;
        ErrorKind kind;
        std::string message;
    };
    // Builds the general message that carries the position, such as "Invalid OIS optional field 3:
    // -1". Fields parsed as names, such as frequency or calendar, give their own message without a
    // position.
    auto invalid = [](std::size_t p, std::string_view t) { return fmt::format("Invalid OIS optional field {}: {}", p, t); };
    // Several rows lie just past an accepted one: 2147483648 and 18446744073709551616 are each one
    // over the limit, and "-1" fails where "-0" passes. For a custom date the form is judged apart
    // from the date: a missing closing bracket is an invalid field, while month 13 inside a
    // complete bracket is a date parsing error.
    const Case cases[] = {
        {1, "yearly", ErrorKind::InvalidValue, "Invalid frequency: yearly"},
        {3, "-1", ErrorKind::InvalidValue, invalid(3, "-1")},
        {3, "2.5", ErrorKind::InvalidValue, invalid(3, "2.5")},
        {3, "+", ErrorKind::InvalidValue, invalid(3, "+")},
        {4, "2147483648", ErrorKind::InvalidValue, invalid(4, "2147483648")},
        {4, " 1", ErrorKind::InvalidValue, invalid(4, " 1")},
        {5, "act/360", ErrorKind::InvalidValue, "Invalid day counter: act/360"},
        {6, "Atlantis", ErrorKind::InvalidValue, "Invalid calendar: Atlantis"},
        {10, "sideways", ErrorKind::InvalidValue, "Invalid business day convention: sideways"},
        {13, "sideways", ErrorKind::InvalidValue, "Invalid date generation rule: sideways"},
        {14, "yes", ErrorKind::InvalidValue, invalid(14, "yes")},
        {15, "3X", ErrorKind::PeriodOperation, "Invalid time unit (X)"},
        {16, "2025-13-01", ErrorKind::DateParsing, ""},
        {18, "Average", ErrorKind::InvalidValue, invalid(18, "Average")},
        {19, "-2", ErrorKind::InvalidValue, invalid(19, "-2")},
        {20, "-1", ErrorKind::InvalidValue, invalid(20, "-1")},
        {20, "18446744073709551616", ErrorKind::InvalidValue, invalid(20, "18446744073709551616")},
        {21, "yes", ErrorKind::InvalidValue, invalid(21, "yes")},
        {23, "custom", ErrorKind::InvalidValue, invalid(23, "custom")},
        {23, "CustomDate(2030-13-15)", ErrorKind::DateParsing, ""},
        {23, "customdate(2030-01-15", ErrorKind::InvalidValue, invalid(23, "customdate(2030-01-15")},
        {24, "none", ErrorKind::InvalidValue, "Invalid day counter: none"},
    };
    const OisConventions start = OisConventions::for_index(MarketIndex::Kind::SOFR);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << ": " << c.text);
        auto changed = OisConventions(start).with_quote_fields(at(c.position, c.text));
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error().tag(), c.kind) << changed.error().to_string();
        // An empty message in the table means that only the kind of error is checked, as for the
        // date parsing rows.
        if (!c.message.empty()) {
            EXPECT_EQ(changed.error().detail(), c.message);
        }
    }
    // The first bad field wins; more than 24 fail before any is read.
    auto first = OisConventions(start).with_quote_fields(Fields{"", "", "x", "y"});
    EXPECT_EQ(first.error().detail(), "Invalid OIS optional field 3: x");
    // The text "bad" is no valid frequency, so reading position 1 would give a frequency error.
    // Getting the message about the count instead shows that the size is checked first.
    auto too_many = OisConventions(start).with_quote_fields(Fields(25, "bad"));
    EXPECT_EQ(too_many.error().tag(), ErrorKind::InvalidValue);
    EXPECT_EQ(too_many.error().detail(), "OIS identifier has more than 24 optional fields");
}

}  // namespace
}  // namespace ravelind
