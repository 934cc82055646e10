#pragma once
// Calendars combined for instruments that settle in several markets.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "time/calendars/calendar_base.hpp"

namespace ravelind {

class Calendar;

enum class JointCalendarRule : std::uint8_t {
    JoinHolidays,      // a holiday when any member has one
    JoinBusinessDays,  // a business day when any member is open
};

// "JoinHolidays", "JoinBusinessDays".
std::string_view rule_name(JointCalendarRule rule);

class JointCalendar : public CalendarBase<JointCalendar> {
public:
    static constexpr EditRule edit_rule = EditRule::LastEditWins;
    // How deep joint calendars may nest (a joint calendar of plain calendars
    // is one level). Real names need two or three; the bound keeps every walk
    // through the members shallow, and because construction enforces it as
    // well as the name parser, every joint calendar's name reads back.
    static constexpr std::uint32_t max_nesting = 32;

    // At least two members, kept in the given order; fewer, or members nested
    // deeper than max_nesting, is an InvalidValue error.
    static Result<JointCalendar> make(std::vector<Calendar> members, JointCalendarRule rule);

    JointCalendar(const JointCalendar&);
    JointCalendar(JointCalendar&&) noexcept;
    JointCalendar& operator=(const JointCalendar&);
    JointCalendar& operator=(JointCalendar&&) noexcept;
    ~JointCalendar();

    const std::vector<Calendar>& members() const { return members_; }
    JointCalendarRule rule() const { return rule_; }
    // 1 for members that are not joint calendars, one more per joint level below.
    std::uint32_t nesting() const { return nesting_; }

    // Each member's full answer, its own edits included.
    bool impl_is_business_day(const Date& d) const;
    // The members' business days of the year, their edits included, combined by the rule.
    YearDays impl_open_days(std::int32_t year) const;
    bool is_weekend(Weekday w) const;
    // "JointCalendar(JoinHolidays,TARGET,UnitedKingdom(Settlement))".
    std::string impl_name() const;

    friend bool operator==(const JointCalendar& a, const JointCalendar& b);

private:
    JointCalendar(std::vector<Calendar> members, JointCalendarRule rule, std::uint32_t nesting);

    std::vector<Calendar> members_;
    JointCalendarRule rule_;
    std::uint32_t nesting_;
};

// "JointCalendar nesting exceeds 32 levels".
std::string joint_nesting_message();

// The joint form of a calendar name, given lower-cased and beginning with
// "jointcalendar(". The text is read once: nested members are found through
// the matching parentheses of one scan, and a member nested deeper than
// JointCalendar::max_nesting is refused when reached.
Result<Calendar> parse_joint_calendar(std::string_view lowered);

}  // namespace ravelind
