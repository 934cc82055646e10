#include "time/calendars/joint_calendar.hpp"

#include <algorithm>

#include "time/calendars/calendar.hpp"

namespace ravelind {

std::string_view rule_name(JointCalendarRule rule) {
    return rule == JointCalendarRule::JoinHolidays ? "JoinHolidays" : "JoinBusinessDays";
}

JointCalendar::JointCalendar(std::vector<Calendar> members, JointCalendarRule rule)
    : members_(std::move(members)), rule_(rule) {}
JointCalendar::JointCalendar(const JointCalendar&) = default;
JointCalendar::JointCalendar(JointCalendar&&) noexcept = default;
JointCalendar& JointCalendar::operator=(const JointCalendar&) = default;
JointCalendar& JointCalendar::operator=(JointCalendar&&) noexcept = default;
JointCalendar::~JointCalendar() = default;

Result<JointCalendar> JointCalendar::make(std::vector<Calendar> members, JointCalendarRule rule) {
    if (members.size() < 2) return Unexpected(RVError::invalid_value("JointCalendar requires at least two calendars"));
    return JointCalendar(std::move(members), rule);
}

bool JointCalendar::impl_is_business_day(const Date& d) const {
    const auto open = [&](const Calendar& c) { return c.is_business_day(d); };
    return rule_ == JointCalendarRule::JoinHolidays ? std::ranges::all_of(members_, open)
                                                    : std::ranges::any_of(members_, open);
}

bool JointCalendar::is_weekend(Weekday w) const {
    const auto weekend = [&](const Calendar& c) { return c.is_weekend(w); };
    return rule_ == JointCalendarRule::JoinHolidays ? std::ranges::any_of(members_, weekend)
                                                    : std::ranges::all_of(members_, weekend);
}

std::string JointCalendar::impl_name() const {
    std::string out = fmt::format("JointCalendar({}", rule_name(rule_));
    for (const auto& m : members_) {
        out += ',';
        out += m.impl_name();
    }
    out += ')';
    return out;
}

bool operator==(const JointCalendar& a, const JointCalendar& b) {
    return a.rule_ == b.rule_ && a.members_ == b.members_ && a.edits() == b.edits();
}

Result<Calendar> parse_joint_calendar(std::string_view lowered) {
    constexpr std::string_view prefix = "jointcalendar(";
    const auto invalid = [&] {
        return Unexpected(RVError::invalid_value(fmt::format("Invalid joint calendar: {}", lowered)));
    };
    if (lowered.size() <= prefix.size() || !lowered.ends_with(')')) return invalid();
    const std::string_view inner = lowered.substr(prefix.size(), lowered.size() - prefix.size() - 1);

    // Split at the commas outside nested parentheses; empty pieces count.
    std::vector<std::string_view> pieces;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) return invalid();
            --depth;
        } else if (c == ',' && depth == 0) {
            pieces.push_back(inner.substr(start, i - start));
            start = i + 1;
        }
    }
    if (depth != 0) return invalid();
    pieces.push_back(inner.substr(start));

    JointCalendarRule rule;
    if (pieces[0] == "joinholidays") rule = JointCalendarRule::JoinHolidays;
    else if (pieces[0] == "joinbusinessdays") rule = JointCalendarRule::JoinBusinessDays;
    else return invalid();

    std::vector<Calendar> members;
    members.reserve(pieces.size() - 1);
    for (std::size_t i = 1; i < pieces.size(); ++i) members.push_back(RV_TRY(Calendar::try_from(pieces[i])));
    return Calendar(RV_TRY(JointCalendar::make(std::move(members), rule)));
}

}  // namespace ravelind
