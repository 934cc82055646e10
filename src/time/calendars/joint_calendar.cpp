#include "time/calendars/joint_calendar.hpp"

#include <algorithm>
#include <optional>

#include "time/calendars/calendar.hpp"

namespace ravelind {

std::string_view rule_name(JointCalendarRule rule) {
    return rule == JointCalendarRule::JoinHolidays ? "JoinHolidays" : "JoinBusinessDays";
}

JointCalendar::JointCalendar(std::vector<Calendar> members, JointCalendarRule rule, std::uint32_t nesting)
    : members_(std::move(members)), rule_(rule), nesting_(nesting) {}
JointCalendar::JointCalendar(const JointCalendar&) = default;
JointCalendar::JointCalendar(JointCalendar&&) noexcept = default;
JointCalendar& JointCalendar::operator=(const JointCalendar&) = default;
JointCalendar& JointCalendar::operator=(JointCalendar&&) noexcept = default;
JointCalendar::~JointCalendar() = default;

std::string joint_nesting_message() {
    return fmt::format("JointCalendar nesting exceeds {} levels", JointCalendar::max_nesting);
}

Result<JointCalendar> JointCalendar::make(std::vector<Calendar> members, JointCalendarRule rule) {
    if (members.size() < 2) return Unexpected(RVError::invalid_value("JointCalendar requires at least two calendars"));
    std::uint32_t below = 0;
    for (const Calendar& m : members)
        if (const auto* joint = m.get_if<JointCalendar>()) below = std::max(below, joint->nesting());
    if (below >= max_nesting) return Unexpected(RVError::invalid_value(joint_nesting_message()));
    return JointCalendar(std::move(members), rule, below + 1);
}

bool JointCalendar::impl_is_business_day(const Date& d) const {
    const auto open = [&](const Calendar& c) { return c.is_business_day(d); };
    return rule_ == JointCalendarRule::JoinHolidays ? std::ranges::all_of(members_, open)
                                                    : std::ranges::any_of(members_, open);
}

YearDays JointCalendar::impl_open_days(std::int32_t year) const {
    YearDays open = members_.front().open_days(year);
    for (std::size_t i = 1; i < members_.size(); ++i) {
        if (rule_ == JointCalendarRule::JoinHolidays) open &= members_[i].open_days(year);
        else open |= members_[i].open_days(year);
    }
    return open;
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

namespace {

constexpr std::string_view joint_prefix = "jointcalendar(";

// The joint form read in one pass. The top level's inner text is scanned
// once, which checks its parentheses and pairs each "(" with its ")"; every
// nested joint form then lies inside that balanced text, so its own checks
// reduce to looking up one pair, and its pieces are found by jumping over
// parenthesised runs instead of rescanning them.
class JointNameParser {
public:
    explicit JointNameParser(std::string_view text) : text_(text) {}

    Result<Calendar> top() {
        if (text_.size() <= joint_prefix.size() || text_.back() != ')') return invalid(0, text_.size());
        closing_.assign(text_.size(), 0);
        std::vector<std::size_t> open;
        for (std::size_t i = joint_prefix.size(); i + 1 < text_.size(); ++i) {
            if (text_[i] == '(') {
                open.push_back(i);
            } else if (text_[i] == ')') {
                if (open.empty()) return invalid(0, text_.size());
                closing_[open.back()] = i;
                open.pop_back();
            }
        }
        if (!open.empty()) return invalid(0, text_.size());
        return members_and_rule(0, text_.size(), 1);
    }

private:
    // A piece of a balanced inner text, parsed as Calendar::try_from parses a
    // name: an accepted name, a nested joint form, or "Invalid calendar: {}".
    Result<Calendar> member(std::size_t begin, std::size_t end, std::uint32_t level) {
        const std::string_view piece = text_.substr(begin, end - begin);
        if (auto named = detail::named_calendar(piece)) return std::move(*named);
        if (!piece.starts_with(joint_prefix))
            return Unexpected(RVError::invalid_value(fmt::format("Invalid calendar: {}", piece)));
        if (level > JointCalendar::max_nesting) return Unexpected(RVError::invalid_value(joint_nesting_message()));
        // A balanced piece: its inner text is balanced exactly when the
        // prefix's "(" closes at the piece's last character.
        if (piece.size() <= joint_prefix.size() || piece.back() != ')' ||
            closing_[begin + joint_prefix.size() - 1] != end - 1)
            return invalid(begin, end);
        return members_and_rule(begin, end, level);
    }

    // The pieces between the depth-0 commas of a joint form whose inner text
    // is balanced: the rule, then the members in order.
    Result<Calendar> members_and_rule(std::size_t begin, std::size_t end, std::uint32_t level) {
        const std::size_t inner_end = end - 1;
        std::optional<JointCalendarRule> rule;
        std::vector<Calendar> members;
        std::size_t piece = begin + joint_prefix.size();
        for (std::size_t i = piece;; ++i) {
            if (i < inner_end && text_[i] == '(') i = closing_[i];
            if (i < inner_end && text_[i] != ',') continue;
            if (!rule) {
                const std::string_view name = text_.substr(piece, i - piece);
                if (name == "joinholidays") rule = JointCalendarRule::JoinHolidays;
                else if (name == "joinbusinessdays") rule = JointCalendarRule::JoinBusinessDays;
                else return invalid(begin, end);
            } else {
                members.push_back(RV_TRY(member(piece, i, level + 1)));
            }
            if (i >= inner_end) break;
            piece = i + 1;
        }
        return Calendar(RV_TRY(JointCalendar::make(std::move(members), *rule)));
    }

    Unexpected invalid(std::size_t begin, std::size_t end) const {
        return Unexpected(
            RVError::invalid_value(fmt::format("Invalid joint calendar: {}", text_.substr(begin, end - begin))));
    }

    std::string_view text_;
    // For each "(" of the top level's inner text, the position of its ")".
    std::vector<std::size_t> closing_;
};

}  // namespace

Result<Calendar> parse_joint_calendar(std::string_view lowered) { return JointNameParser(lowered).top(); }

}  // namespace ravelind
