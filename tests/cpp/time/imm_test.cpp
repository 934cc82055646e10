/*
 * Checks the IMM helpers, which turn third Wednesdays into two-character codes and back. A code
 * holds a month letter and the last digit of the year, so reading one needs a reference date to
 * fix the decade. The is_ functions answer bad input with false, whereas date, code and next_date
 * stop with InternalFault, whose message is compared exactly.
 */
#include "time/imm.hpp"

#include <gtest/gtest.h>

namespace ravelind {
namespace {

Date d(std::int32_t y, std::uint32_t m, std::uint32_t day) { return Date::from_ymd(y, m, day); }

// Runs the callable and returns the text of the InternalFault it raises. A call that returns
// normally yields a marker that matches none of the expected messages, and another kind of
// exception passes through and fails the test.
template <class F>
std::string stop_message(F&& f) {
    try {
        f();
    } catch (const InternalFault& fault) {
        return fault.what();
    }
    return "<no stop>";
}

TEST(IMM, DateTestIsThirdWednesdayOfAnyMonth) {
    // January and May count as well as the quarterly months. The false rows are the second and
    // fourth Wednesdays and the Thursday after the third.
    const std::pair<Date, bool> cases[] = {
        {d(2024, 3, 20), true},  {d(2024, 5, 15), true}, {d(2024, 3, 13), false},
        {d(2024, 3, 21), false}, {d(2024, 1, 17), true}, {d(2024, 7, 24), false},
    };
    for (const auto& [date, expected] : cases) {
        SCOPED_TRACE(date.to_string());
        EXPECT_EQ(IMM::is_imm_date(date), expected);
    }
}

TEST(IMM, CodeTest) {
    struct Case {
        std::string_view code;
        bool main_cycle;
        bool expected;
    };
    // With the main-cycle flag set, F is refused although it is a valid month letter. The last row
    // is one accented character stored in two bytes, so a check of length alone would let it
    // through.
    const Case cases[] = {
        {"H4", true, true},  {"h4", true, true},  {"Z9", true, true},   {"F4", true, false}, {"F4", false, true},
        {"u0", false, true}, {"I4", false, false}, {"H", false, false}, {"H44", false, false}, {"4H", false, false},
        {"", false, false},  {"HX", false, false}, {"\xc3\xa9", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} main={}", c.code, c.main_cycle));
        EXPECT_EQ(IMM::is_imm_code(c.code, c.main_cycle), c.expected);
    }
}

TEST(IMM, CodeOfADate) {
    EXPECT_EQ(IMM::code(d(2024, 3, 20)), "H4");
    EXPECT_EQ(IMM::code(d(2024, 12, 18)), "Z4");
    EXPECT_EQ(IMM::code(d(2030, 1, 16)), "F0");
    EXPECT_EQ(stop_message([] { IMM::code(d(2024, 3, 13)); }), "2024-03-13 is not an IMM date");
}

TEST(IMM, DateOfACodePlacesTheDigitInTheReferenceDecade) {
    struct Case {
        std::string_view code;
        Date reference;
        Date expected;
    };
    // The digit is first placed in the decade of the reference, and a date before the reference
    // moves on ten years. F4 from 18 January 2024 gives 17 January 2024, one day too early, so the
    // answer is 18 January 2034. H4X shows that text after the digit is ignored here, although
    // is_imm_code refuses codes of that length.
    const Case cases[] = {
        {"H5", d(2024, 1, 10), d(2025, 3, 19)},
        {"H3", d(2024, 6, 1), d(2033, 3, 16)},  // 2023-03-15 precedes the reference
        {"h4", d(2024, 3, 20), d(2024, 3, 20)},  // the reference itself is the answer
        {"H0", d(1905, 1, 1), d(1910, 3, 16)},  // before 1910 a 0 is 1910
        {"H0", d(2024, 1, 1), d(2030, 3, 20)},
        {"H4X", d(2024, 1, 1), d(2024, 3, 20)},
        {"F4", d(2024, 1, 18), d(2034, 1, 18)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} from {}", c.code, c.reference));
        EXPECT_EQ(IMM::date(c.code, c.reference), c.expected);
    }
}

TEST(IMM, NextDate) {
    struct Case {
        Date from;
        bool main_cycle;
        Date expected;
    };
    // The result lies strictly after the start: an IMM date gives the following one, so 20 March
    // 2024 leads to 19 June in the main cycle.
    const Case cases[] = {
        {d(2024, 3, 19), true, d(2024, 3, 20)},  {d(2024, 3, 20), true, d(2024, 6, 19)},
        {d(2024, 12, 20), true, d(2025, 3, 19)}, {d(2024, 4, 10), false, d(2024, 4, 17)},
        {d(2024, 4, 17), false, d(2024, 5, 15)}, {d(2024, 12, 18), false, d(2025, 1, 15)},
        {d(2024, 1, 1), true, d(2024, 3, 20)},   {d(2024, 3, 22), true, d(2024, 6, 19)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} main={}", c.from, c.main_cycle));
        EXPECT_EQ(IMM::next_date(c.from, c.main_cycle), c.expected);
    }
    EXPECT_EQ(IMM::next_code(d(2024, 3, 20), true), "M4");
    EXPECT_EQ(IMM::next_code(d(2029, 12, 19), true), "H0");
    // The code is first resolved to 20 March 2024, and the search goes on from there, not from the
    // reference.
    EXPECT_EQ(IMM::next_date_with_code("H4", true, d(2024, 1, 1)), d(2024, 6, 19));
}

TEST(IMM, MisuseStops) {
    EXPECT_EQ(stop_message([] { IMM::next_date(Date::empty(), true); }), "No reference date provided");
    EXPECT_EQ(stop_message([] { IMM::date("H4", Date::empty()); }), "No reference date provided");
    EXPECT_EQ(stop_message([] { IMM::date("I4", d(2024, 1, 1)); }), "Invalid IMM month letter");
    // The month letter is examined before the digit, so an empty code is reported as a bad letter.
    EXPECT_EQ(stop_message([] { IMM::date("", d(2024, 1, 1)); }), "Invalid IMM month letter");
    EXPECT_EQ(stop_message([] { IMM::date("HX", d(2024, 1, 1)); }),
              "Invalid IMM year number: invalid digit found in string");
    EXPECT_EQ(stop_message([] { IMM::date("H", d(2024, 1, 1)); }),
              "Invalid IMM year number: cannot parse integer from empty string");
}

}  // namespace
}  // namespace ravelind
