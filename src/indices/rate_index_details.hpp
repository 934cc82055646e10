#pragma once
// Market conventions of the 49 rate indices: currency, calendar, rate
// convention, fixing lag, tenor frequency, in-arrears flag and the
// conventions of a standard fixed-against-floating swap.

#include <cstdint>
#include <string_view>

#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "rates/rate_definition.hpp"
#include "time/business_day_convention.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"

namespace ravelind {

class Calendar;

struct SwapConventions {
    RateDefinition fixed_rate_definition;
    std::int32_t settlement_days = 0;
    Frequency fixed_leg_frequency = Frequency::Annual;
    Frequency floating_leg_frequency = Frequency::Annual;
    DayCounter floating_day_counter = DayCounter::Actual360;
    BusinessDayConvention business_day_convention = BusinessDayConvention::ModifiedFollowing;

    friend constexpr bool operator==(const SwapConventions&, const SwapConventions&) = default;
};

// How the fixed-leg frequency of a swap follows from the swap's tenor.
enum class FixedLegRule : std::uint8_t {
    Constant,
    // Quarterly below four years, the row's frequency from four years on.
    QuarterlyBelowFourYears,
};

// One row of the conventions table.
struct RateIndexConventions {
    MarketIndex::Kind index;
    Currency currency;
    // The calendar's name text, market in parentheses ("UnitedStates(Sofr)").
    std::string_view calendar;
    RateDefinition rate_definition;
    // Business days of the index calendar between the fixing and the start
    // of the period it fixes (T-2 for EURIBOR, T-1 for the next-day
    // publications of the overnight rates), as the markets count them.
    std::uint32_t fixing_lag;
    Frequency frequency;
    bool in_arrears;
    SwapConventions swap;
    FixedLegRule fixed_leg_rule = FixedLegRule::Constant;
};

// Interface of index descriptions.
class MarketIndexDetails {
public:
    virtual ~MarketIndexDetails() = default;
    virtual std::string_view name() const = 0;
    virtual std::uint8_t quote_type() const = 0;
};

// The conventions of one rate index: a handle on its row of the table.
class RateIndexDetails final : public MarketIndexDetails {
public:
    explicit RateIndexDetails(const RateIndexConventions& row) : row_(&row) {}

    // The text form of the index ("EURIBOR6m").
    std::string_view name() const override;
    // 2 for every rate index.
    std::uint8_t quote_type() const override { return 2; }
    Currency currency() const { return row_->currency; }
    // A fresh calendar value, without holiday edits, owned by the caller.
    Calendar calendar() const;
    std::string_view calendar_name() const { return row_->calendar; }
    RateDefinition rate_definition() const { return row_->rate_definition; }
    SwapConventions swap_conventions(const Period& tenor) const;
    std::uint32_t fixing_lag() const { return row_->fixing_lag; }
    MarketIndex market_index() const { return MarketIndex(row_->index); }
    Frequency frequency() const { return row_->frequency; }
    bool is_in_arrears() const { return row_->in_arrears; }

private:
    const RateIndexConventions* row_;
};

// The row of a rate index; stops for a kind that is not a rate index.
const RateIndexConventions& rate_index_conventions(MarketIndex::Kind index);
// The calendar of a rate index, shared and without holiday edits; stops as
// rate_index_conventions does.
const Calendar& rate_index_calendar(MarketIndex::Kind index);

}  // namespace ravelind
