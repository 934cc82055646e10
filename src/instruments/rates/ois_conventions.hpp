#pragma once
// Everything an overnight-index swap quote needs beyond its currency, index
// and tenor, and how the optional fields of a quote identifier change it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/overnight_coupon_conventions.hpp"
#include "indices/market_index.hpp"
#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/date_generation_rule.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"
#include "utils/error.hpp"

namespace ravelind {

// Where the calibration pillar of an OIS quote is placed.
struct OisPillar {
    enum class Kind : std::uint8_t { LastRelevantDate, MaturityDate, CustomDate };
    Kind kind = Kind::LastRelevantDate;
    // The date of CustomDate.
    Date date;

    static OisPillar last_relevant_date() { return {Kind::LastRelevantDate, Date()}; }
    static OisPillar maturity_date() { return {Kind::MaturityDate, Date()}; }
    static OisPillar custom_date(const Date& date) { return {Kind::CustomDate, date}; }

    friend bool operator==(const OisPillar&, const OisPillar&) = default;
};

struct OisConventions {
    // Absent calendars and day counters mean the index's own.
    std::optional<Calendar> settlement_calendar;
    std::optional<Calendar> additional_calendar;
    std::optional<Calendar> schedule_calendar;
    std::optional<Calendar> payment_calendar;
    OisPillar pillar;
    OvernightCouponConventions overnight;
    std::optional<Period> forward_start;
    std::int32_t settlement_days = 2;
    std::int32_t payment_lag = 0;
    std::optional<Date> first_date;
    std::optional<Date> next_to_last_date;
    Frequency fixed_frequency = Frequency::Annual;
    Frequency floating_frequency = Frequency::Annual;
    // Absent: decided from the start date.
    std::optional<bool> end_of_month;
    std::optional<DayCounter> fixed_day_counter;
    std::optional<DayCounter> floating_day_counter;
    BusinessDayConvention convention = BusinessDayConvention::ModifiedFollowing;
    // Absent: the same as `convention`.
    std::optional<BusinessDayConvention> termination_date_convention;
    BusinessDayConvention payment_convention = BusinessDayConvention::Following;
    DateGenerationRule date_generation_rule = DateGenerationRule::Backward;

    // What an OIS quote on the index starts from: spot in 0 days for SONIA,
    // 1 for CORRA, 2 otherwise; payment 2 days after the accrual end for SOFR
    // and SOFRCompounded, on it otherwise.
    static OisConventions for_index(const MarketIndex& index);

    // The conventions with the identifier's optional fields applied, one per
    // position from 1 on; an empty text leaves its field as it is. The first
    // bad field fails the whole operation.
    Result<OisConventions> with_quote_fields(std::span<const std::string> fields) &&;

    friend bool operator==(const OisConventions&, const OisConventions&) = default;
};

}  // namespace ravelind
