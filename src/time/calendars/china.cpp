/*
 * Answers for two markets from sorted lists of dated keys, plus a yearly rule for 1 January.
 * Weekday closings go through the rule table, where one row holds for SSE alone. For IB, a list of
 * working weekend days then overrides the weekend: it is checked first for a single date and added
 * last for a whole year, so it has the final word on both routes. In years the lists do not cover,
 * every weekday except 1 January is open.
 */
#include "time/calendars/china.hpp"

#include <array>

#include "time/calendars/holiday_dates.hpp"
#include "time/calendars/holiday_rule.hpp"

namespace ravelind {

namespace {

using namespace detail;

// In enumerator order, since market_name uses the enum value as the index.
constexpr std::array<std::string_view, 2> market_names{"SSE", "IB"};

// Saturdays and Sundays on which the interbank market works.
constexpr std::array<std::int32_t, 151> interbank_working_weekends{
    20040117, 20040118, 20040508, 20040509, 20041009, 20041010, 20050205, 20050206,
    20050430, 20050508, 20051008, 20051009, 20051231, 20060128, 20060205, 20060429,
    20060430, 20060930, 20061008, 20061230, 20061231, 20070217, 20070225, 20070428,
    20070429, 20070929, 20070930, 20071229, 20080202, 20080203, 20080504, 20080927,
    20080928, 20090104, 20090124, 20090201, 20090531, 20090927, 20091010, 20100220,
    20100221, 20100612, 20100613, 20100919, 20100925, 20100926, 20101009, 20110130,
    20110212, 20110402, 20111008, 20111009, 20111231, 20120121, 20120129, 20120331,
    20120401, 20120428, 20120929, 20130105, 20130106, 20130216, 20130217, 20130407,
    20130427, 20130428, 20130608, 20130609, 20130922, 20130929, 20131012, 20140126,
    20140208, 20140504, 20140928, 20141011, 20150104, 20150215, 20150228, 20150906,
    20151010, 20160206, 20160214, 20160612, 20160918, 20161008, 20161009, 20170122,
    20170204, 20170401, 20170527, 20170930, 20180211, 20180224, 20180408, 20180428,
    20180929, 20180930, 20181229, 20190202, 20190203, 20190428, 20190505, 20190929,
    20191012, 20200119, 20200426, 20200509, 20200628, 20200927, 20201010, 20210207,
    20210220, 20210425, 20210508, 20210918, 20210926, 20211009, 20220129, 20220130,
    20220402, 20220424, 20220507, 20221008, 20221009, 20230128, 20230129, 20230423,
    20230506, 20230625, 20231007, 20231008, 20240204, 20240218, 20240407, 20240428,
    20240511, 20240914, 20240929, 20241012, 20250126, 20250208, 20250427, 20250928,
    20251011, 20260104, 20260214, 20260228, 20260509, 20260920, 20261010,};

// Weekdays on which only the stock exchange closed.
constexpr std::array<std::int32_t, 8> sse_closings{
    20040119, 20040120, 20040121, 20050207, 20050208, 20060126, 20060127, 20240209,
};

// 1 January closes both markets also after the last year of the table.
const std::array rules{
    listed(china_holidays),
    listed(sse_closings).only(ChinaMarket::SSE),
    every(1, 1),
};

}  // namespace

std::string_view market_name(ChinaMarket market) { return market_names[static_cast<std::size_t>(market)]; }

bool China::impl_is_business_day(const Date& d) const {
    const DateFacts f(d);
    // Must come before the weekend test, which would reject these dates: Saturday 20240511 is open
    // for IB and closed for SSE.
    if (market_ == ChinaMarket::IB && is_listed(interbank_working_weekends, f.key)) return true;
    // IB has value 1 and the SSE row's mask has only bit 0 set, so sse_closings is skipped for IB.
    return !is_weekend_day(f.weekday) && !names_holiday(rules, f, static_cast<unsigned>(market_));
}

YearDays China::impl_open_days(std::int32_t year) const {
    const YearFacts y(year);
    YearDays open = open_weekdays(rules, y, static_cast<unsigned>(market_));
    if (market_ == ChinaMarket::IB) {
        YearDays working;
        // A temporary rule borrows the code that turns keys into days of the year. Its mask admits
        // every market, so 0 will do; the enclosing test has already chosen IB.
        listed(interbank_working_weekends).mark(y, 0, working);
        // Added after the weekday filter, which would otherwise drop these Saturdays and Sundays
        // again.
        open |= working;
    }
    return open;
}

std::string China::impl_name() const { return fmt::format("China({})", market_name(market_)); }

}  // namespace ravelind
