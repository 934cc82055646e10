/*
 * Exercises the choice between an explicit date and a tenor counted from a reference date. A given
 * date comes back as it is, a tenor goes through the calendar with the convention and end-of-month
 * flag, and supplying both, neither or an empty date yields an error. The field name passed in
 * matters only for the error text.
 */
#include "core/instrument.hpp"

#include <gtest/gtest.h>

namespace ravelind {
namespace {

// Built once on first use and returned by reference, so the tests share one calendar that lives
// until the program ends.
const Calendar& target() {
    static const Calendar calendar = *Calendar::try_from("Target");
    return calendar;
}

TEST(ResolveDate, AGivenDateIsReturnedUnadjusted) {
    // Good Friday 2025 is a TARGET holiday: a given date is not rolled.
    const Date good_friday = Date::from_ymd(2025, 4, 18);
    // The Following convention is passed on purpose: if it were applied to a given date, the
    // result would move past the holiday.
    const auto r = resolve_date(good_friday, std::nullopt, Date::from_ymd(2025, 1, 2), "start_date", target(),
                                BusinessDayConvention::Following, false);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, good_friday);
}

TEST(ResolveDate, ATenorAdvancesOnTheCalendar) {
    struct Case {
        Date reference;
        Period tenor;
        BusinessDayConvention convention;
        bool end_of_month;
    };
    // The first row lands on a holiday, since 18 March plus one month is 18 April 2025, so the
    // convention has an effect. The two February rows differ only in the end-of-month flag:
    // without it, one month later is Friday 28 March.
    const Case cases[] = {
        {Date::from_ymd(2025, 3, 18), Period(1, TimeUnit::Months), BusinessDayConvention::Following, false},
        {Date::from_ymd(2025, 2, 28), Period(1, TimeUnit::Months), BusinessDayConvention::ModifiedFollowing, true},
        {Date::from_ymd(2025, 2, 28), Period(1, TimeUnit::Months), BusinessDayConvention::ModifiedFollowing, false},
        {Date::from_ymd(2025, 4, 16), Period(2, TimeUnit::Days), BusinessDayConvention::Following, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference.to_string() + " + " + c.tenor.to_string());
        const auto got = resolve_date(std::nullopt, c.tenor, c.reference, "maturity_date", target(), c.convention,
                                      c.end_of_month);
        // The expected date comes from the calendar itself, so this loop checks that every
        // argument is passed on unchanged; the fixed date after it anchors one result
        // independently.
        const auto want = target().advance(c.reference, c.tenor.length, c.tenor.units, c.convention, c.end_of_month);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, *want);
    }
    // End of month matters here: 2025-02-28 + 1M is the month's last business day.
    EXPECT_EQ(*resolve_date(std::nullopt, Period(1, TimeUnit::Months), Date::from_ymd(2025, 2, 28), "m", target(),
                            BusinessDayConvention::ModifiedFollowing, true),
              Date::from_ymd(2025, 3, 31));
}

TEST(ResolveDate, Failures) {
    const Date reference = Date::from_ymd(2025, 1, 2);
    const auto both = resolve_date(reference, Period(1, TimeUnit::Years), reference, "maturity_date", target(),
                                   BusinessDayConvention::Following, false);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().tag(), ErrorKind::InvalidValue);
    EXPECT_EQ(both.error().detail(), "Supply a date or a tenor for maturity_date, not both");
    // Both given fails even when they denote the same day.
    const auto same = resolve_date(reference, Period(0, TimeUnit::Days), reference, "start_date", target(),
                                   BusinessDayConvention::Following, false);
    ASSERT_FALSE(same.has_value());
    EXPECT_EQ(same.error().detail(), "Supply a date or a tenor for start_date, not both");

    // An empty date inside the optional counts as supplied, so it is an invalid value and not a
    // missing one.
    const auto empty = resolve_date(Date::empty(), std::nullopt, reference, "start_date", target(),
                                    BusinessDayConvention::Following, false);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().tag(), ErrorKind::InvalidValue);
    EXPECT_EQ(empty.error().detail(), "start_date must not be empty");

    const auto neither = resolve_date(std::nullopt, std::nullopt, reference, "maturity_date", target(),
                                      BusinessDayConvention::Following, false);
    ASSERT_FALSE(neither.has_value());
    // Giving neither input has its own error tag, and the detail is then just the field name.
    EXPECT_EQ(neither.error().tag(), ErrorKind::ValueNotSet);
    EXPECT_EQ(neither.error().detail(), "maturity_date");
}

}  // namespace
}  // namespace ravelind
