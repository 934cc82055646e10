/*
 * Gathers the terms of a swap between two market indices as optional fields and declares the
 * build() that turns them into a BasisSwap. The MakerTraits specialisation describes those fields
 * to the shared maker code by member pointer: which dates may be given as tenors, which fields
 * must be present and which settings govern date resolution. A new field therefore needs its
 * member, its setting line and, when it is mandatory, an entry in the required tuple.
 */
#pragma once
// The basis-swap builder: no conventions come from the indices; what the
// caller leaves open falls to quarterly payments or the leg builder's defaults.

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/make_frame.hpp"
#include "instruments/rates/basis_swap.hpp"
#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/date_generation_rule.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"

namespace ravelind {

// LongReceive (the default side) pays the pay leg and receives the receive
// leg; PayShort is its mirror, the same legs with their sides swapped. The
// builder adds no input of its own to the tape (the leg builder's spreads
// are its inputs).
template <class T>
struct MakeBasisSwap : maker::Frame<MakeBasisSwap<T>> {
    // Every field starts unset, so a spread of 0.0 or an end_of_month of false given by the caller
    // stays distinct from no value at all.
    std::optional<std::string> identifier;
    std::optional<Date> start_date;
    // The traits pair this with start_date, and only start_date is on the required list, so a
    // tenor has to become a date before the swap is complete.
    std::optional<Period> start_tenor;
    std::optional<Date> maturity_date;
    std::optional<Period> maturity_tenor;
    // One notional and one currency serve the whole swap, where the cross-currency builders hold
    // one of each per leg.
    std::optional<double> notional;
    std::optional<Currency> currency;
    std::optional<MarketIndex> pay_market_index;
    std::optional<MarketIndex> receive_market_index;
    std::optional<double> pay_spread;
    std::optional<double> receive_spread;
    std::optional<Frequency> pay_leg_frequency;
    std::optional<Frequency> receive_leg_frequency;
    std::optional<DayCounter> pay_day_counter;
    std::optional<DayCounter> receive_day_counter;
    std::optional<Calendar> calendar;
    std::optional<BusinessDayConvention> business_day_convention;
    std::optional<DateGenerationRule> date_generation_rule;
    std::optional<bool> end_of_month;
    std::optional<Side> side;

    RAVELIND_MAKER_SETTING(MakeBasisSwap, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, maturity_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, notional, double)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, currency, Currency)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, pay_market_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, receive_market_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, pay_spread, double)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, receive_spread, double)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, pay_leg_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, receive_leg_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, pay_day_counter, DayCounter)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, receive_day_counter, DayCounter)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, calendar, Calendar)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, business_day_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, date_generation_rule, DateGenerationRule)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, end_of_month, bool)
    RAVELIND_MAKER_SETTING(MakeBasisSwap, side, Side)

    Result<BasisSwap<T>> build() const;
};

template <class T>
struct maker::MakerTraits<MakeBasisSwap<T>> {
    using M = MakeBasisSwap<T>;
    static constexpr std::string_view name = "MakeBasisSwap";
    static constexpr std::array date_slots{
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("Maturity date", &M::maturity_date, &M::maturity_tenor),
    };
    // A tuple rather than an array, because the entries point at members of different types: a
    // double, dates, a currency, indices and a string.
    static constexpr auto required = std::tuple{
        maker::notional(&M::notional),
        maker::required("Start date", &M::start_date),
        maker::required("Maturity date", &M::maturity_date),
        maker::required("Currency", &M::currency),
        maker::required("Pay market index", &M::pay_market_index),
        maker::required("Receive market index", &M::receive_market_index),
        maker::required("Identifier", &M::identifier),
    };
    static constexpr ResolutionSettings<M> resolution{&M::calendar, &M::business_day_convention, &M::end_of_month};
};

// Includers do not instantiate the builder for these two types but link to one explicit
// instantiation. As the body of build() is not in this header, any other T would compile here and
// then fail to link.
extern template struct MakeBasisSwap<double>;
extern template struct MakeBasisSwap<Dual>;

}  // namespace ravelind
