#include "time/calendars/south_africa.hpp"

#include <array>

#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

// Elections and other one-off closings.
constexpr std::array<std::int32_t, 18> special_closings{
    19990602, 19991231, 20000102, 20040414, 20060301, 20080502, 20090422, 20110518, 20111227,
    20140507, 20160803, 20161227, 20190508, 20211101, 20221227, 20231215, 20240529, 20261104,
};

// A holiday on a Sunday moves to the Monday; one on a Saturday is not moved.
constexpr auto sunday = Observance::SundayToMonday;

constexpr std::array rules{
    fixed(1, 1, sunday),
    fixed(3, 21, sunday),  // Human Rights Day
    fixed(4, 27, sunday),  // Freedom Day
    fixed(5, 1, sunday),
    fixed(6, 16, sunday),  // Youth Day
    fixed(8, 9, sunday),   // National Women's Day
    fixed(9, 24, sunday),  // Heritage Day
    fixed(12, 16, sunday),  // Day of Reconciliation
    fixed(12, 25, sunday),
    fixed(12, 26, sunday),  // Day of Goodwill
    easter(-2),
    easter(1),  // Family Day
    listed(special_closings),
};

}  // namespace

bool SouthAfrica::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    return !is_weekend_day(f.weekday) && !names_holiday(rules, f);
}

YearDays SouthAfrica::impl_open_days(std::int32_t year) const { return open_weekdays(rules, YearFacts(year)); }

}  // namespace ravelind
