/*
 * Checks day_count and year_fraction for the day counters against values worked out by hand, then
 * the text names and the JSON form of the enum. Both functions are signed: swapping start and end
 * flips the sign of the result. Business252 depends on the Brazilian calendar and is tested apart,
 * first with short spans around weekends and holidays, then against the calendar's own count over
 * long ones. Names typed by users ignore case, while the record form demands the exact variant
 * name.
 */
#include "time/day_counter.hpp"

#include <gtest/gtest.h>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

Date d(std::int32_t y, std::uint32_t m, std::uint32_t day) { return Date::from_ymd(y, m, day); }

struct CountCase {
    DayCounter counter;
    Date start;
    Date end;
    std::int64_t days;
    double year_fraction;
};

TEST(DayCounter, DayCountsAndYearFractions) {
    // Thirty360 counts 30 days a month: 15 January to 31 March is 60 + 31 - 15 = 76, because the
    // start is before the 30th. In the US form 28 February 2023 counts as the 30th, yet an end on
    // 31 March stays 31, giving 30 + 31 - 30 = 31; from 30 March the end drops to 30 and the count
    // is 0. ActualActual splits the span at each 1 January and divides every part by its own
    // year's length: 1 July 2023 to 1 July 2024 is 184/365 + 182/366.
    const CountCase cases[] = {
        {DayCounter::Actual360, d(2024, 1, 1), d(2024, 7, 1), 182, 182.0 / 360.0},
        {DayCounter::Actual360, d(2024, 7, 1), d(2024, 1, 1), -182, -182.0 / 360.0},
        {DayCounter::Actual365, d(2024, 1, 1), d(2024, 7, 1), 182, 182.0 / 365.0},
        {DayCounter::Actual365, d(2023, 2, 28), d(2024, 2, 29), 366, 366.0 / 365.0},
        // 30/360: the end's 31st becomes the 30th only when the start is on the 30th or 31st.
        {DayCounter::Thirty360, d(2023, 1, 31), d(2023, 2, 28), 28, 28.0 / 360.0},
        {DayCounter::Thirty360, d(2023, 1, 30), d(2023, 3, 31), 60, 60.0 / 360.0},
        {DayCounter::Thirty360, d(2023, 1, 15), d(2023, 3, 31), 76, 76.0 / 360.0},
        {DayCounter::Thirty360, d(2023, 3, 31), d(2023, 1, 31), -60, -60.0 / 360.0},
        // US 30/360: the last day of February counts as the 30th.
        {DayCounter::Thirty360US, d(2023, 1, 31), d(2023, 2, 28), 30, 30.0 / 360.0},
        {DayCounter::Thirty360US, d(2023, 1, 15), d(2023, 2, 28), 45, 45.0 / 360.0},
        {DayCounter::Thirty360US, d(2023, 2, 28), d(2023, 3, 31), 31, 31.0 / 360.0},
        {DayCounter::Thirty360US, d(2024, 2, 28), d(2024, 3, 31), 33, 33.0 / 360.0},
        {DayCounter::Thirty360US, d(2024, 2, 29), d(2024, 3, 31), 31, 31.0 / 360.0},
        {DayCounter::Thirty360US, d(2023, 3, 30), d(2023, 3, 31), 0, 0.0},
        {DayCounter::ActualActual, d(2024, 1, 1), d(2024, 7, 1), 182, 182.0 / 366.0},
        {DayCounter::ActualActual, d(2023, 7, 1), d(2024, 7, 1), 366, 184.0 / 365.0 + 182.0 / 366.0},
        {DayCounter::ActualActual, d(2022, 7, 1), d(2024, 7, 1), 731, 184.0 / 365.0 + 1.0 + 182.0 / 366.0},
        {DayCounter::ActualActual, d(2024, 7, 1), d(2022, 7, 1), -731, -(184.0 / 365.0 + 1.0 + 182.0 / 366.0)},
        {DayCounter::ActualActual, d(2023, 12, 31), d(2024, 1, 1), 1, 1.0 / 365.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} -> {}", debug_name(c.counter), c.start, c.end));
        EXPECT_EQ(day_count(c.counter, c.start, c.end), c.days);
        // The fractions may be summed in another order than in the table, so the comparison allows
        // a few units in the last place.
        EXPECT_DOUBLE_EQ(year_fraction(c.counter, c.start, c.end), c.year_fraction);
    }
}

TEST(DayCounter, EqualDatesGiveZero) {
    for (const auto& v : record::EnumTraits<DayCounter>::variants) {
        // Business252 has its own equal-dates row in the test further down, where the calendar it
        // counts with is included.
        if (v.value == DayCounter::Business252) continue;
        SCOPED_TRACE(v.name);
        EXPECT_EQ(day_count(v.value, d(2024, 2, 29), d(2024, 2, 29)), 0);
        // Zero must be exact here, hence no tolerance; the date is a leap day so that month-end
        // rules are exercised too.
        EXPECT_EQ(year_fraction(v.value, d(2024, 2, 29), d(2024, 2, 29)), 0.0);
    }
}

TEST(DayCounter, TextNamesIgnoreCaseOnly) {
    const std::pair<std::string_view, DayCounter> accepted[] = {
        {"ACTUAL365", DayCounter::Actual365},   {"Actual365", DayCounter::Actual365},
        {"actual365", DayCounter::Actual365},   {"actual360", DayCounter::Actual360},
        {"thirty360", DayCounter::Thirty360},   {"Thirty360US", DayCounter::Thirty360US},
        {"ActualActual", DayCounter::ActualActual}, {"BUSINESS252", DayCounter::Business252},
    };
    for (const auto& [text, counter] : accepted) {
        SCOPED_TRACE(text);
        EXPECT_EQ(day_counter_from_str(text), counter);
    }
    // Case is folded but nothing else is forgiven: a slash, an inner space, a trailing space and
    // empty text all fail, and the message repeats the text as it was given.
    for (std::string_view text : {"Actual/365", "actual 365", "", "Actual365 "}) {
        SCOPED_TRACE(text);
        const auto r = day_counter_from_str(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), fmt::format("Invalid value error: Invalid day counter: {}", text));
    }
}

TEST(DayCounter, RecordFormIsTheExactVariantName) {
    EXPECT_EQ(to_json_text(DayCounter::ActualActual), "\"ActualActual\"");
    EXPECT_EQ(to_json_text(DayCounter::Thirty360US), "\"Thirty360US\"");
    EXPECT_EQ(from_json_text<DayCounter>("\"Actual365\""), DayCounter::Actual365);
    // An enum without data may also be written as an object with the variant name as key and null
    // as value.
    EXPECT_EQ(from_json_text<DayCounter>("{\"Business252\": null}"), DayCounter::Business252);
    // For an optional counter, null reads as no value and is not an error.
    EXPECT_EQ(from_json_text<std::optional<DayCounter>>("null"), std::nullopt);
    // The same spelling that day_counter_from_str accepts is refused in a record, and the error
    // lists the variants in their declared order, so adding or reordering one changes this text.
    const auto lower = from_json_text<DayCounter>("\"actual365\"");
    ASSERT_FALSE(lower);
    EXPECT_EQ(lower.error().to_string(),
              "Deserialization error: unknown variant `actual365`, expected one of `Actual360`, `Actual365`, "
              "`Thirty360`, `Thirty360US`, `ActualActual`, `Business252`");
    EXPECT_EQ(debug_name(DayCounter::Thirty360US), "Thirty360US");
}

}  // namespace
}  // namespace ravelind

#include "time/calendars/brazil.hpp"

namespace ravelind {
namespace {

TEST(DayCounter, Business252CountsBrazilianBusinessDays) {
    struct Case {
        Date start;
        Date end;
        std::int64_t days;
    };
    // The start is counted and the end is not. From Friday 9 to Friday 16 February 2024 the
    // business days are the 9th, 14th and 15th, as the 12th and 13th are Carnival, which makes 3.
    // From 29 December 2023 to 3 January 2024 they are the 29th and 2 January, which makes 2.
    const Case cases[] = {
        {Date::from_ymd(2024, 3, 4), Date::from_ymd(2024, 3, 11), 5},   // Monday to Monday
        {Date::from_ymd(2024, 3, 11), Date::from_ymd(2024, 3, 4), -5},
        {Date::from_ymd(2024, 3, 4), Date::from_ymd(2024, 3, 4), 0},
        {Date::from_ymd(2024, 3, 25), Date::from_ymd(2024, 4, 1), 4},   // Good Friday 2024-03-29
        {Date::from_ymd(2024, 2, 9), Date::from_ymd(2024, 2, 16), 3},   // Carnival Monday and Tuesday
        {Date::from_ymd(2023, 12, 29), Date::from_ymd(2024, 1, 3), 2},  // New Year's Day
        {Date::from_ymd(2024, 3, 9), Date::from_ymd(2024, 3, 16), 5},   // Saturday to Saturday
        {Date::from_ymd(2024, 3, 16), Date::from_ymd(2024, 3, 9), -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} -> {}", c.start, c.end));
        EXPECT_EQ(day_count(DayCounter::Business252, c.start, c.end), c.days);
        EXPECT_DOUBLE_EQ(year_fraction(DayCounter::Business252, c.start, c.end), static_cast<double>(c.days) / 252.0);
    }
}

TEST(DayCounter, Business252AgreesWithTheCalendarOverLongPeriods) {
    const Brazil brazil;
    const Date anchors[] = {Date::from_ymd(1999, 12, 31), Date::from_ymd(2024, 2, 29), Date::from_ymd(2031, 7, 5)};
    // The spans run from a single day to about thirty years, so a day counter that works with
    // stored totals and one that walks day by day would both have to match the calendar.
    const std::int64_t spans[] = {1, 2, 30, 365, 366, 1000, 10957};
    for (const Date& a : anchors) {
        for (const std::int64_t span : spans) {
            const Date b = a + span;
            SCOPED_TRACE(fmt::format("{} -> {}", a, b));
            EXPECT_EQ(day_count(DayCounter::Business252, a, b), brazil.business_days_between(a, b, true, false));
            // The reversed call is compared as well, because the calendar must agree on the sign
            // and on which end is left out when the dates run backwards.
            EXPECT_EQ(day_count(DayCounter::Business252, b, a), brazil.business_days_between(b, a, true, false));
        }
    }
}

}  // namespace
}  // namespace ravelind
