/*
 * Checks single call windows and puts a list of them in date order, refusing overlaps. Sorting
 * does not validate the entries; that is a separate call.
 */
#include "instruments/fixedincome/call_schedule.hpp"

#include <algorithm>
#include <cmath>

#include "utils/float_text.hpp"

namespace ravelind {

Result<void> CallScheduleEntry::validate() const {
    // An end equal to the start is allowed and gives a one-day window.
    if (end_date && *end_date < start_date)
        return Unexpected(RVError::invalid_value("Bond call window end date must not precede its start date"));
    if (!std::isfinite(strike) || !(strike > 0.0))
        return Unexpected(RVError::invalid_value(
            fmt::format("Bond call strike must be finite and positive, got {}", plain_double_text(strike))));
    return {};
}

Result<std::vector<CallScheduleEntry>> sorted_call_schedule(std::vector<CallScheduleEntry> entries) {
    std::ranges::stable_sort(entries, {}, &CallScheduleEntry::start_date);
    // Comparing neighbours relies on the sort above. The comparison is strict because both ends
    // are inclusive: a window ending on 1 June clashes with one starting that day.
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (!(entries[i - 1].effective_end() < entries[i].start_date))
            return Unexpected(RVError::invalid_value("Bond call schedule contains overlapping inclusive windows"));
    return entries;
}

}  // namespace ravelind
