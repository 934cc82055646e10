#pragma once
// Issuer calls of a callable bond: a single call date or an inclusive call
// window, with the price at which the issuer may redeem.

#include <optional>
#include <vector>

#include "time/date.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

struct CallScheduleEntry {
    Date start_date;
    // The last day of an inclusive window; absent for a single call date.
    std::optional<Date> end_date;
    // Per the bond's units, excluding coupons or amortisation paid that day.
    double strike = 0.0;

    // The last day on which the issuer may call.
    const Date& effective_end() const { return end_date ? *end_date : start_date; }

    // The window's order, then a finite and positive strike.
    Result<void> validate() const;

    friend bool operator==(const CallScheduleEntry&, const CallScheduleEntry&) = default;
};

// The entries sorted by start date (stable), or InvalidValue when one entry
// reaches the start of the next: windows are inclusive, so two calls on the
// same day overlap.
Result<std::vector<CallScheduleEntry>> sorted_call_schedule(std::vector<CallScheduleEntry> entries);

// Reading also accepts `date` for `start_date` and does not validate.
template <>
struct record::RecordTraits<CallScheduleEntry> {
    static constexpr std::string_view name = "CallScheduleEntry";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{
        field("start_date", &CallScheduleEntry::start_date).also_named("date"),
        field("end_date", &CallScheduleEntry::end_date),
        field("strike", &CallScheduleEntry::strike),
    };
};

}  // namespace ravelind
