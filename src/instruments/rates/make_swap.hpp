#pragma once
// The fixed/floating swap builder: every convention left open comes from the
// swap conventions of the floating index for the swap's length.

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/make_frame.hpp"
#include "instruments/rates/swap.hpp"
#include "rates/rate_definition.hpp"
#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/date_generation_rule.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"

namespace ravelind {

// Numbers are plain in both forms; the differentiable form makes the fixed
// rate a new input when it hands it to the fixed leg.
template <class T>
struct MakeSwap : maker::Frame<MakeSwap<T>> {
    std::optional<std::string> identifier;
    std::optional<Date> start_date;
    std::optional<Period> start_tenor;
    std::optional<Date> maturity_date;
    std::optional<Period> maturity_tenor;
    std::optional<double> notional;
    std::optional<double> fixed_rate;
    // Of the floating leg; 0.0 when unset.
    std::optional<double> spread;
    std::optional<Currency> currency;
    // Of the floating leg.
    std::optional<MarketIndex> market_index;
    // Of the fixed rate.
    std::optional<RateDefinition> rate_definition;
    std::optional<Frequency> fixed_leg_frequency;
    std::optional<Frequency> floating_leg_frequency;
    std::optional<DayCounter> floating_day_counter;
    std::optional<Calendar> calendar;
    std::optional<BusinessDayConvention> business_day_convention;
    std::optional<BusinessDayConvention> termination_date_convention;
    std::optional<DateGenerationRule> date_generation_rule;
    std::optional<bool> end_of_month;
    // Of the fixed leg; LongReceive (the fixed leg received) when unset.
    std::optional<Side> side;

    RAVELIND_MAKER_SETTING(MakeSwap, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeSwap, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeSwap, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeSwap, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeSwap, maturity_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeSwap, notional, double)
    RAVELIND_MAKER_SETTING(MakeSwap, fixed_rate, double)
    RAVELIND_MAKER_SETTING(MakeSwap, spread, double)
    RAVELIND_MAKER_SETTING(MakeSwap, currency, Currency)
    RAVELIND_MAKER_SETTING(MakeSwap, market_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeSwap, rate_definition, RateDefinition)
    RAVELIND_MAKER_SETTING(MakeSwap, fixed_leg_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeSwap, floating_leg_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeSwap, floating_day_counter, DayCounter)
    RAVELIND_MAKER_SETTING(MakeSwap, calendar, Calendar)
    RAVELIND_MAKER_SETTING(MakeSwap, business_day_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeSwap, termination_date_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeSwap, date_generation_rule, DateGenerationRule)
    RAVELIND_MAKER_SETTING(MakeSwap, end_of_month, bool)
    RAVELIND_MAKER_SETTING(MakeSwap, side, Side)

    // The swap; the builder is left unchanged.
    Result<Swap<T>> build() const;
};

template <class T>
struct maker::MakerTraits<MakeSwap<T>> {
    using M = MakeSwap<T>;
    static constexpr std::string_view name = "MakeSwap";
    static constexpr std::array date_slots{
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("Maturity date", &M::maturity_date, &M::maturity_tenor),
    };
    static constexpr auto required = std::tuple{
        maker::notional(&M::notional),       maker::required("Start date", &M::start_date),
        maker::required("Maturity date", &M::maturity_date), maker::required("Fixed rate", &M::fixed_rate),
        maker::required("Currency", &M::currency),       maker::required("Market index", &M::market_index),
        maker::required("Identifier", &M::identifier),
    };
    static constexpr ResolutionSettings<M> resolution{&M::calendar, &M::business_day_convention, &M::end_of_month};
};

extern template struct MakeSwap<double>;
extern template struct MakeSwap<Dual>;

}  // namespace ravelind
