/*
 * Checks that DateTime holds a moment in UTC, whichever way it is made: from components, from a
 * date plus a time, from RFC 3339 text, from text with a format, or from a JSON record. Expected
 * failures come back as results whose error text is compared word for word, so a change of wording
 * breaks these tests. An unknown format specifier on output is different: it throws InternalFault.
 * Text written by to_string is read back by from_str and must give the same value, and the JSON
 * form rests on the same text.
 */
#include "time/date_time.hpp"

#include <gtest/gtest.h>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

Date d(std::int32_t y, std::uint32_t m, std::uint32_t day) { return Date::from_ymd(y, m, day); }

// Starts with the last second of a leap day, the highest value each time field accepts here, and
// then steps just outside the ranges.
TEST(DateTime, ConstructionChecksComponents) {
    const auto ok = DateTime::make(2024, 2, 29, 23, 59, 59);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->date(), d(2024, 2, 29));
    EXPECT_EQ(ok->hour(), 23u);
    EXPECT_EQ(ok->minute(), 59u);
    EXPECT_EQ(ok->second(), 59u);
    EXPECT_EQ(ok->nanosecond(), 0u);

    struct Case {
        std::int32_t y;
        std::uint32_t mo, day, h, mi, s;
    };
    // Every row breaks one component: 29 February in a year without one, hour 24, minute 60,
    // second 60, month 13 and day 0. Hour 24 is not taken as the next midnight, and second 60 is
    // refused here although RFC 3339 text may carry it.
    const Case bad[] = {{2023, 2, 29, 0, 0, 0}, {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0},
                        {2024, 1, 1, 0, 0, 60}, {2024, 13, 1, 0, 0, 0}, {2024, 1, 0, 0, 0, 0}};
    for (const auto& c : bad) {
        SCOPED_TRACE(fmt::format("{}-{}-{} {}:{}:{}", c.y, c.mo, c.day, c.h, c.mi, c.s));
        const auto r = DateTime::make(c.y, c.mo, c.day, c.h, c.mi, c.s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Invalid value error: Invalid UTC date or time components");
    }

    const auto midnight = DateTime::from_date(d(2024, 3, 5), 0, 0, 0);
    ASSERT_TRUE(midnight);
    EXPECT_EQ(midnight->to_string(), "2024-03-05T00:00:00+00:00");
    // The message names the time components alone, unlike the one from make, because the date
    // arrives as a finished Date.
    const auto late = DateTime::from_date(d(2024, 3, 5), 24, 0, 0);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().to_string(), "Invalid value error: Invalid UTC time components");
    // An empty date is accepted as it stands; only the time part is checked, so a caller cannot
    // rely on this call to catch a missing date.
    EXPECT_TRUE(DateTime::from_date(Date::empty(), 1, 2, 3));
}

TEST(DateTime, Rfc3339ReadsAnyOffsetIntoUtc) {
    struct Case {
        std::string_view text;
        Date date;
        std::uint32_t hour, minute, second, nanosecond;
        std::string_view display;
    };
    // Converting to UTC subtracts the offset and may change the day: 00:30 at +01:00 is 23:30 the
    // day before, and 22:00 at -03:30 on 31 December is 01:30 on 1 January. Fractions are printed
    // with 3, 6 or 9 digits, and a tenth digit is dropped without rounding. A leap second is held
    // as second 59 with 1000000000 nanoseconds, so code using nanosecond() must allow for values
    // of a full second, while the text still shows 60.
    const Case cases[] = {
        {"2024-03-05T10:15:30+02:00", d(2024, 3, 5), 8, 15, 30, 0, "2024-03-05T08:15:30+00:00"},
        {"2024-03-05T00:30:00+01:00", d(2024, 3, 4), 23, 30, 0, 0, "2024-03-04T23:30:00+00:00"},
        {"2024-12-31T22:00:00-03:30", d(2025, 1, 1), 1, 30, 0, 0, "2025-01-01T01:30:00+00:00"},
        {"2024-03-05T08:15:30Z", d(2024, 3, 5), 8, 15, 30, 0, "2024-03-05T08:15:30+00:00"},
        {"2024-03-05t08:15:30z", d(2024, 3, 5), 8, 15, 30, 0, "2024-03-05T08:15:30+00:00"},
        {"2024-03-05T08:15:30.25Z", d(2024, 3, 5), 8, 15, 30, 250000000, "2024-03-05T08:15:30.250+00:00"},
        {"2024-03-05T08:15:30.000001+00:00", d(2024, 3, 5), 8, 15, 30, 1000, "2024-03-05T08:15:30.000001+00:00"},
        {"2024-03-05T08:15:30.123456789+00:00", d(2024, 3, 5), 8, 15, 30, 123456789,
         "2024-03-05T08:15:30.123456789+00:00"},
        {"2024-03-05T08:15:30.1234567891-05:00", d(2024, 3, 5), 13, 15, 30, 123456789,
         "2024-03-05T13:15:30.123456789+00:00"},
        {"2016-12-31T23:59:60Z", d(2016, 12, 31), 23, 59, 59, 1000000000, "2016-12-31T23:59:60+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = DateTime::from_str(c.text);
        ASSERT_TRUE(t) << t.error().to_string();
        EXPECT_EQ(t->date(), c.date);
        EXPECT_EQ(t->hour(), c.hour);
        EXPECT_EQ(t->minute(), c.minute);
        EXPECT_EQ(t->second(), c.second);
        EXPECT_EQ(t->nanosecond(), c.nanosecond);
        EXPECT_EQ(t->to_string(), c.display);
        // The offset of the input is not kept, so the round trip compares instants: the text read
        // back always ends in +00:00.
        EXPECT_EQ(DateTime::from_str(t->to_string()), t);
    }
}

TEST(DateTime, Rfc3339Failures) {
    // Text that stops before the offset is reported as premature, even when date and time are
    // complete. A wrong character, a value out of range and leftover text after the offset have
    // separate messages.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"2024-03-05T08:15:30", "premature end of input"},
        {"2024-03-05", "premature end of input"},
        {"", "premature end of input"},
        {"2024-03-05T08:15:30+02:00 ", "trailing input"},
        {"2024-03-05X08:15:30Z", "input contains invalid characters"},
        {"2024-03-05T08:15:30.Z", "input contains invalid characters"},
        {"2024-13-05T08:15:30Z", "input is out of range"},
        {"2023-02-29T08:15:30Z", "input is out of range"},
        {"2024-03-05T24:00:00Z", "input is out of range"},
        {"2024-03-05T08:15:30+24:00", "input is out of range"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const auto r = DateTime::from_str(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind().code, "date_parsing");
        EXPECT_EQ(r.error().to_string(), fmt::format("Date parsing error: {}", message));
    }
}

// A format must supply an offset, since no zone is assumed: the second call has no %z at all, and
// the third has %z but text that ends before it.
TEST(DateTime, FormatParsingNeedsAnOffset) {
    const auto t = DateTime::from_str("05/03/2024 10:15:30 +0200", "%d/%m/%Y %H:%M:%S %z");
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_EQ(t->to_string(), "2024-03-05T08:15:30+00:00");
    const auto no_offset = DateTime::from_str("2024-03-05 08:15:30", "%Y-%m-%d %H:%M:%S");
    ASSERT_FALSE(no_offset);
    EXPECT_EQ(no_offset.error().kind().code, "date_parsing");
    const auto text_without_offset = DateTime::from_str("2024-03-05 08:15:30", "%Y-%m-%d %H:%M:%S %z");
    ASSERT_FALSE(text_without_offset);
    EXPECT_EQ(text_without_offset.error().kind().code, "date_parsing");
}

TEST(DateTime, FormattingIsInUtc) {
    const auto t = *DateTime::from_str("2024-03-05T10:15:30.5+02:00");
    EXPECT_EQ(t.to_str("%Y-%m-%d %H:%M:%S"), "2024-03-05 08:15:30");
    EXPECT_EQ(t.to_str("%H:%M:%S%.3f %z %:z %Z"), "08:15:30.500 +0000 +00:00 UTC");
    // The %s specifier gives whole Unix seconds, so the half second is dropped: 19787 days of
    // 86400 seconds plus 29730 seconds make 1709626530.
    EXPECT_EQ(t.to_str("%s"), "1709626530");
    EXPECT_THROW((void)t.to_str("%Q"), InternalFault);
}

TEST(DateTime, RecordRoundTrip) {
    const auto t = *DateTime::from_str("2024-03-05T08:15:30.250+00:00");
    EXPECT_EQ(to_json_text(t), "\"2024-03-05T08:15:30.250+00:00\"");
    EXPECT_EQ(from_json_text<DateTime>(to_json_text(t)), t);
    EXPECT_EQ(from_json_text<DateTime>("\"2024-03-05T10:15:30.250+02:00\""), t);
    // The parser's message is kept whole behind the deserialization prefix, so the cause stays
    // readable.
    const auto bad = from_json_text<DateTime>("\"2024-03-05\"");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "Deserialization error: Date parsing error: premature end of input");
}

}  // namespace
}  // namespace ravelind
