// Business/252: business days of the Brazilian settlement calendar over 252.

#include <mutex>
#include <unordered_map>
#include <vector>

#include "time/calendars/brazil.hpp"
#include "time/day_counter.hpp"

namespace ravelind {

namespace {

// Business days of each year before each of its days, built once per year
// from the settlement calendar (which has no holiday edits, so the counts
// never change). A 30-year accrual then costs a few lookups instead of a
// walk over eleven thousand days.
class BrazilBusinessDays {
public:
    // Business days in [first, end), first <= end.
    std::int64_t count(const Date& first, const Date& end) {
        const std::int32_t y1 = first.year();
        const std::int32_t y2 = end.year();
        std::lock_guard lock(mutex_);
        const auto& head = year(y1);
        if (y1 == y2) return head[end.day_of_year() - 1] - head[first.day_of_year() - 1];
        std::int64_t total = head.back() - head[first.day_of_year() - 1];
        for (std::int32_t y = y1 + 1; y < y2; ++y) total += year(y).back();
        return total + year(y2)[end.day_of_year() - 1];
    }

private:
    // Entry k is the number of business days among the first k days of the year.
    const std::vector<std::uint16_t>& year(std::int32_t y) {
        auto found = years_.find(y);
        if (found != years_.end()) return found->second;
        const std::uint32_t days = is_leap_year(y) ? 366 : 365;
        std::vector<std::uint16_t> counts(days + 1, 0);
        Date day = Date::from_ymd(y, 1, 1);
        for (std::uint32_t k = 0; k < days; ++k, day += 1)
            counts[k + 1] = static_cast<std::uint16_t>(counts[k] + (calendar_.is_business_day(day) ? 1 : 0));
        return years_.emplace(y, std::move(counts)).first->second;
    }

    const Brazil calendar_{BrazilMarket::Settlement};
    std::mutex mutex_;
    std::unordered_map<std::int32_t, std::vector<std::uint16_t>> years_;
};

BrazilBusinessDays& brazil_business_days() {
    static BrazilBusinessDays counts;
    return counts;
}

}  // namespace

// The first date counts and the last does not; reversed dates count the
// business days after the end up to and including the start, negated.
std::int64_t Business252::day_count(const Date& start, const Date& end) {
    if (start == end) return 0;
    if (start < end) return brazil_business_days().count(start, end);
    return -brazil_business_days().count(end + std::int64_t{1}, start + std::int64_t{1});
}

}  // namespace ravelind
