// Calendar values: names, parsing, copies, holiday edits and the record form.

#include "time/calendars/calendar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "date_printer.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

Date ymd(std::int32_t y, std::uint32_t m, std::uint32_t d) { return Date::from_ymd(y, m, d); }

// Pairs a spelling handed to the parser with the name the resulting calendar must print. Both
// views point at string literals, so they stay valid for the whole test.
struct NameCase {
    std::string_view text;
    std::string_view name;
};

TEST(Calendar, ParsesEveryAcceptedNameCaseInsensitively) {
    // A bare country name maps to one market where the parser has a default: Canada gives
    // Settlement, China gives SSE and NewZealand gives Wellington. UnitedStates, Brazil, Chile and
    // UnitedKingdom appear only with a market, because their bare names are refused.
    const NameCase cases[] = {
        {"australia", "Australia(Settlement)"},
        {"Australia(Settlement)", "Australia(Settlement)"},
        {"AUSTRALIA(ASX)", "Australia(ASX)"},
        {"Canada", "Canada(Settlement)"},
        {"canada(settlement)", "Canada(Settlement)"},
        {"Canada(TSX)", "Canada(TSX)"},
        {"Switzerland", "Switzerland"},
        {"NewZealand", "NewZealand(Wellington)"},
        {"newzealand(wellington)", "NewZealand(Wellington)"},
        {"NewZealand(Auckland)", "NewZealand(Auckland)"},
        {"Norway", "Norway"},
        {"Sweden", "Sweden"},
        {"Denmark", "Denmark"},
        {"SouthKorea", "SouthKorea(Settlement)"},
        {"southkorea(settlement)", "SouthKorea(Settlement)"},
        {"SouthKorea(KRX)", "SouthKorea(KRX)"},
        {"SouthAfrica", "SouthAfrica"},
        {"China", "China(SSE)"},
        {"china(sse)", "China(SSE)"},
        {"China(IB)", "China(IB)"},
        {"NullCalendar", "NullCalendar"},
        {"WeekendsOnly", "WeekendsOnly"},
        {"target", "TARGET"},
        {"UnitedStates(Settlement)", "UnitedStates(Settlement)"},
        {"UnitedStates(LiborImpact)", "UnitedStates(LiborImpact)"},
        {"UnitedStates(NYSE)", "UnitedStates(Nyse)"},
        {"unitedstates(nyse)", "UnitedStates(Nyse)"},
        {"UNITEDSTATES(NYSE)", "UnitedStates(Nyse)"},
        {"UnitedStates(GovernmentBond)", "UnitedStates(GovernmentBond)"},
        {"UnitedStates(Nerc)", "UnitedStates(Nerc)"},
        {"UnitedStates(FederalReserve)", "UnitedStates(FederalReserve)"},
        {"UnitedStates(Sofr)", "UnitedStates(Sofr)"},
        {"Brazil(Settlement)", "Brazil(Settlement)"},
        {"Brazil(Exchange)", "Brazil(Exchange)"},
        {"Chile(SSE)", "Chile(SSE)"},
        {"UnitedKingdom(Settlement)", "UnitedKingdom(Settlement)"},
        {"Japan", "Japan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto calendar = Calendar::try_from(c.text);
        // Fatal on failure, since the checks below dereference the result.
        ASSERT_TRUE(calendar.has_value()) << calendar.error().to_string();
        EXPECT_EQ(calendar->impl_name(), c.name);
        // Every name text parses back to the same calendar.
        const auto again = Calendar::try_from(calendar->impl_name());
        ASSERT_TRUE(again.has_value());
        // Equality also compares holiday edits. Neither calendar has been edited here, so the
        // comparison comes down to the calendar and its market.
        EXPECT_EQ(*again, *calendar);
    }
    // The market is accepted as NYSE but printed as Nyse, so this reads the enum itself rather
    // than relying on the name text.
    const auto nyse = Calendar::try_from("UnitedStates(NYSE)");
    ASSERT_NE(nyse->get_if<UnitedStates>(), nullptr);
    EXPECT_EQ(nyse->get_if<UnitedStates>()->market(), UnitedStatesMarket::Nyse);
    // The pointer leads into a temporary calendar, which lives until the end of the full
    // expression. Keep the calendar in a variable, as above, before storing such a pointer.
    EXPECT_EQ(Calendar::try_from("China")->get_if<China>()->market(), ChinaMarket::SSE);
}

// Default construction and parsing follow separate rules: UnitedStates() yields the Sofr market,
// while the text UnitedStates is an error. A change to one does not carry over to the other.
TEST(Calendar, DefaultMarkets) {
    EXPECT_EQ(UnitedStates().market(), UnitedStatesMarket::Sofr);
    EXPECT_EQ(Calendar(UnitedStates()).impl_name(), "UnitedStates(Sofr)");
    EXPECT_EQ(Brazil().market(), BrazilMarket::Settlement);
    EXPECT_EQ(SouthKorea().market(), SouthKoreaMarket::Settlement);
    EXPECT_EQ(Calendar(Chile()).impl_name(), "Chile(SSE)");
}

TEST(Calendar, RefusesOtherNames) {
    // These cover bare names without a default market, surrounding spaces, which are not trimmed,
    // a market given to a calendar that has none, a missing closing parenthesis, and text that
    // merely begins with the joint calendar's name.
    for (std::string_view text : {"UnitedStates", "unitedstates", "Brazil", "Chile", "UnitedKingdom", " TARGET",
                                  "TARGET ", "", "Target2", "Japan(Settlement)", "china(ib", "jointcalendarx"}) {
        SCOPED_TRACE(text);
        const auto calendar = Calendar::try_from(text);
        ASSERT_FALSE(calendar.has_value());
        EXPECT_EQ(calendar.error().kind().code, "invalid_value");
        // The message must repeat the input exactly as given, without changing its case or
        // trimming it.
        EXPECT_EQ(calendar.error().to_string(), fmt::format("Invalid value error: Invalid calendar: {}", text));
    }
}

TEST(Calendar, CopiesAreIndependent) {
    Calendar original{TARGET{}};
    const Calendar copy = original;
    EXPECT_EQ(copy, original);
    // 3 June 2024 is a Monday and an ordinary business day for TARGET, so only this edit can close
    // it. The copy was made beforehand and must keep its own sets of edits.
    original.add_holiday(ymd(2024, 6, 3));
    EXPECT_NE(copy, original);
    EXPECT_TRUE(copy.is_business_day(ymd(2024, 6, 3)));
    EXPECT_FALSE(original.is_business_day(ymd(2024, 6, 3)));
    EXPECT_NE(Calendar(China(ChinaMarket::SSE)), Calendar(China(ChinaMarket::IB)));
    EXPECT_NE(Calendar(NullCalendar()), Calendar(WeekendsOnly()));
}

// Most calendars let the last edit win; the others only put dates in, so a
// date added and then removed is in both sets and stays a holiday.
TEST(Calendar, HolidayEditRules) {
    // The dates in the last-edit-wins rows are weekdays closed by the calendar's own rule. Opening
    // one therefore proves that a removal overrides the rule, and not just that it cancels the
    // earlier addition.
    const Date golden_week = ymd(2024, 5, 3);  // a national holiday in Japan
    const Date christmas = ymd(2024, 12, 25);
    struct EditCase {
        Calendar calendar;
        Date date;
        bool last_edit_wins;
    };
    const EditCase cases[] = {
        {Calendar(Japan()), golden_week, true},
        {Calendar(Australia(AustraliaMarket::ASX)), christmas, true},
        {Calendar(Canada(CanadaMarket::TSX)), christmas, true},
        {Calendar(Switzerland()), christmas, true},
        {Calendar(NewZealand(NewZealandMarket::Auckland)), christmas, true},
        {Calendar(Norway()), christmas, true},
        {Calendar(Sweden()), christmas, true},
        {Calendar(Denmark()), christmas, true},
        {Calendar(SouthKorea()), christmas, true},
        {Calendar(SouthAfrica()), christmas, true},
        {Calendar(China(ChinaMarket::IB)), ymd(2024, 10, 1), true},
        {Calendar(UnitedKingdom()), christmas, true},
        {Calendar(*JointCalendar::make({Calendar(TARGET()), Calendar(Japan())}, JointCalendarRule::JoinHolidays)),
         christmas, true},
        {Calendar(NullCalendar()), christmas, false},
        {Calendar(WeekendsOnly()), christmas, false},
        {Calendar(TARGET()), christmas, false},
        {Calendar(UnitedStates()), christmas, false},
        {Calendar(Brazil()), christmas, false},
        {Calendar(Chile()), christmas, false},
    };
    // Taken by value because the table is const and the edits below change the calendar.
    for (auto c : cases) {
        SCOPED_TRACE(c.calendar.impl_name());
        c.calendar.add_holiday(c.date);
        // The second addition must change nothing: the date is held once, and a single removal is
        // enough to undo both.
        c.calendar.add_holiday(c.date);
        EXPECT_EQ(c.calendar.added_holidays(), std::unordered_set{c.date});
        c.calendar.remove_holiday(c.date);
        EXPECT_EQ(c.calendar.removed_holidays(), std::unordered_set{c.date});
        // One flag drives both checks. For Japan the removal empties the added set and 3 May
        // becomes a business day. For TARGET 25 December stays in both sets, where the addition
        // prevails and the day remains closed.
        EXPECT_EQ(c.calendar.added_holidays().empty(), c.last_edit_wins);
        EXPECT_EQ(c.calendar.is_business_day(c.date), c.last_edit_wins);
        // Adding again moves it back (or leaves it in both sets).
        c.calendar.add_holiday(c.date);
        EXPECT_FALSE(c.calendar.is_business_day(c.date));
        // Where the last edit wins, adding the date takes it out of the removed set; elsewhere the
        // earlier removal is still recorded.
        EXPECT_EQ(c.calendar.removed_holidays().empty(), c.last_edit_wins);
    }
}

TEST(Calendar, RecordFormIsTheNameWithoutEdits) {
    Calendar calendar{UnitedStates(UnitedStatesMarket::Nyse)};
    calendar.add_holiday(ymd(2024, 6, 3));
    EXPECT_EQ(to_json_text(calendar), "\"UnitedStates(Nyse)\"");
    // Reading the text back yields a calendar without the added holiday, so 3 June is open again.
    // Code that needs the edits must carry them separately.
    const auto back = from_json_text<Calendar>(to_json_text(calendar));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->impl_name(), "UnitedStates(Nyse)");
    EXPECT_TRUE(back->added_holidays().empty());
    EXPECT_TRUE(back->is_business_day(ymd(2024, 6, 3)));
    EXPECT_EQ(fmt::format("{}", calendar), "UnitedStates(Nyse)");

    const auto bad = from_json_text<Calendar>("\"UnitedStates\"");
    ASSERT_FALSE(bad.has_value());
    // Searches for the message instead of comparing the whole text, so the record reader may put
    // its own context around the parser's error.
    EXPECT_NE(bad.error().to_string().find("Invalid value error: Invalid calendar: UnitedStates"), std::string::npos);
}

TEST(Calendar, EasterMondayIsSharedByEveryCalendar) {
    // The result is a day of the year: in leap year 2024, Easter Monday is 1 April, and 31 + 29 +
    // 31 + 1 = 92.
    EXPECT_EQ(Calendar(UnitedKingdom()).easter_monday(2024), 92u);
    EXPECT_EQ(Calendar(TARGET()).easter_monday(10000), 108u);
}

// A calendar remembers its market's own rule per run of days, shared across
// copies and threads: every answer must still be the rule's, at the edges of
// the remembered years and of each run, in leap years, on every thread.
TEST(Calendar, RememberedBusinessDaysAreTheRulesOnEveryThread) {
    const std::string_view names[] = {
        "Australia(Settlement)", "Australia(ASX)", "Canada(Settlement)", "Canada(TSX)", "Switzerland",
        "NewZealand(Wellington)", "NewZealand(Auckland)", "Norway", "Sweden", "Denmark", "SouthKorea(Settlement)",
        "SouthKorea(KRX)", "SouthAfrica", "China(SSE)", "China(IB)", "TARGET", "UnitedStates(Settlement)",
        "UnitedStates(LiborImpact)", "UnitedStates(Nyse)", "UnitedStates(GovernmentBond)", "UnitedStates(Nerc)",
        "UnitedStates(FederalReserve)", "UnitedStates(Sofr)", "Brazil(Settlement)", "Brazil(Exchange)",
        "Chile(SSE)", "UnitedKingdom(Settlement)", "Japan", "JointCalendar(JoinHolidays,TARGET,Japan)"};
    // Each span crosses a year end. The second contains all of leap year 2024 and the third all of
    // 2400, a century year that is also a leap year.
    const std::pair<Date, Date> spans[] = {{ymd(1799, 12, 1), ymd(1800, 2, 10)},
                                           {ymd(2023, 12, 20), ymd(2025, 1, 10)},
                                           {ymd(2399, 12, 1), ymd(2401, 1, 5)}};
    // Filled before any thread starts and only read afterwards. The workers use these same objects
    // by reference, so they share whatever each calendar remembers.
    std::vector<Calendar> calendars;
    for (std::string_view name : names) calendars.push_back(Calendar::try_from(name).value());

    constexpr int threads = 4;
    // One list per thread, sized up front, lets workers record mismatches without a lock.
    std::vector<std::vector<std::string>> wrong(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Each thread starts with another calendar, so that first uses race.
            for (std::size_t k = 0; k < calendars.size(); ++k) {
                // With 29 calendars, the threads start at positions 0, 7, 14 and 21. The modulo
                // wraps each one round, so every thread still visits the full list.
                const Calendar& calendar = calendars[(k + static_cast<std::size_t>(t) * 7) % calendars.size()];
                for (const auto& [from, to] : spans)
                    for (Date d = from; d <= to; d += 1) {
                        // Asks the held market type directly, bypassing the calendar's remembered
                        // answers. The two can be compared because these calendars have no holiday
                        // edits, which the rule alone would not reflect.
                        const bool by_rule =
                            std::visit([&](const auto& c) { return c.impl_is_business_day(d); }, calendar.held());
                        if (calendar.is_business_day(d) != by_rule)
                            wrong[t].push_back(fmt::format("{} {}", calendar.impl_name(), d.to_string()));
                    }
            }
        });
    // Joining must come before the lists are read, and before the locals the workers captured by
    // reference go out of scope.
    for (std::thread& w : workers) w.join();
    // Comparing with an empty list makes a failure print the calendar and date of the mismatches.
    for (int t = 0; t < threads; ++t) EXPECT_EQ(wrong[t], std::vector<std::string>{}) << "thread " << t;
}

}  // namespace
}  // namespace ravelind
