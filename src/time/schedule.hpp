#pragma once
// The schedule builder: effective and termination dates and a tenor give the
// dated grid of coupons, instrument dates and time steps.

#include <cstdint>
#include <vector>

#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/date_generation_rule.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"
#include "utils/error.hpp"

namespace ravelind {

struct Schedule {
    std::vector<Date> dates;
    // One flag per period: the period from dates[i] to dates[i + 1] spans
    // exactly one tenor (false for a stub).
    std::vector<bool> is_regular;
    Calendar calendar;
    Period tenor;
    Date first_date;
    Date next_to_last_date;
    bool end_of_month = false;
    BusinessDayConvention convention = BusinessDayConvention::Unadjusted;
    BusinessDayConvention termination_date_convention = BusinessDayConvention::Unadjusted;
    DateGenerationRule rule = DateGenerationRule::Backward;
};

// The builder's settings are set directly; the empty date stands for no
// first date and no next-to-last date.
struct MakeSchedule {
    Date effective_date;
    Date termination_date;
    Period tenor{0, TimeUnit::Days};
    Calendar calendar;
    BusinessDayConvention convention = BusinessDayConvention::Unadjusted;
    BusinessDayConvention termination_date_convention = BusinessDayConvention::Unadjusted;
    DateGenerationRule rule = DateGenerationRule::Backward;
    bool end_of_month = false;
    Date first_date;
    Date next_to_last_date;
    std::vector<Date> dates;
    std::vector<bool> is_regular;

    // The null calendar, a tenor of 0 days, unadjusted dates, the Backward rule.
    MakeSchedule(const Date& effective_date, const Date& termination_date);

    MakeSchedule with_calendar(Calendar calendar) &&;
    // The tenor of one period of the frequency; stops with "Invalid frequency"
    // for OtherFrequency.
    MakeSchedule with_frequency(Frequency frequency) &&;

    // A schedule of more periods is refused before it is built: its trades
    // (a daily loan with sensitivities and cashflows is the largest) then
    // value within about 500 MiB.
    static constexpr std::uint64_t max_periods = 40'000;

    // The periods of the tenor between the effective and termination dates,
    // a part of one counted whole, without building them: the bound's count.
    std::uint64_t period_count() const;

    // The schedule, a MakeSchedule error, the error of a calendar advance, or
    // an invalid value when its period count exceeds `max_periods`.
    Result<Schedule> build() &&;
};

// The 20th of the date's month, or of the next month when that 20th is
// before the date; for the IMM and CDS rules then moved on to March, June,
// September or December.
Date next_twentieth(const Date& date, DateGenerationRule rule);

}  // namespace ravelind
