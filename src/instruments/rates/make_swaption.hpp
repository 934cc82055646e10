#pragma once
// The European swaption builder: the option's terms are checked here, the
// underlying swap is built by the swap builder with the strike as its fixed
// rate, starting on the expiry date unless a start is given.

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/make_frame.hpp"
#include "instruments/rates/european_swaption.hpp"
#include "rates/rate_definition.hpp"
#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/date_generation_rule.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"

namespace ravelind {

// Numbers are plain in both forms; the differentiable form makes the strike a
// new input of the underlying fixed leg, while the swaption's own strike
// stays plain.
template <class T>
struct MakeSwaption : maker::Frame<MakeSwaption<T>> {
    std::optional<std::string> identifier;
    std::optional<Date> expiry_date;
    std::optional<Period> expiry_tenor;
    // The expiry date when unset.
    std::optional<Date> start_date;
    std::optional<Period> start_tenor;
    // The end of the underlying swap.
    std::optional<Date> maturity_date;
    std::optional<Period> maturity_tenor;
    std::optional<double> strike;
    std::optional<double> notional;
    std::optional<Currency> currency;
    std::optional<MarketIndex> market_index;
    // Payer when unset.
    std::optional<SwaptionType> swaption_type;
    // Handed to the swap builder only when set, so that its defaults apply.
    std::optional<RateDefinition> rate_definition;
    std::optional<Frequency> fixed_leg_frequency;
    std::optional<Frequency> floating_leg_frequency;
    std::optional<DayCounter> floating_day_counter;
    std::optional<Calendar> calendar;
    std::optional<BusinessDayConvention> business_day_convention;
    std::optional<DateGenerationRule> date_generation_rule;
    std::optional<bool> end_of_month;

    RAVELIND_MAKER_SETTING(MakeSwaption, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeSwaption, expiry_date, Date)
    RAVELIND_MAKER_SETTING(MakeSwaption, expiry_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeSwaption, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeSwaption, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeSwaption, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeSwaption, maturity_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeSwaption, strike, double)
    RAVELIND_MAKER_SETTING(MakeSwaption, notional, double)
    RAVELIND_MAKER_SETTING(MakeSwaption, currency, Currency)
    RAVELIND_MAKER_SETTING(MakeSwaption, market_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeSwaption, swaption_type, SwaptionType)
    RAVELIND_MAKER_SETTING(MakeSwaption, rate_definition, RateDefinition)
    RAVELIND_MAKER_SETTING(MakeSwaption, fixed_leg_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeSwaption, floating_leg_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeSwaption, floating_day_counter, DayCounter)
    RAVELIND_MAKER_SETTING(MakeSwaption, calendar, Calendar)
    RAVELIND_MAKER_SETTING(MakeSwaption, business_day_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeSwaption, date_generation_rule, DateGenerationRule)
    RAVELIND_MAKER_SETTING(MakeSwaption, end_of_month, bool)

    // The swaption; the builder is left unchanged.
    Result<EuropeanSwaption<T>> build() const;
};

template <class T>
struct maker::MakerTraits<MakeSwaption<T>> {
    using M = MakeSwaption<T>;
    static constexpr std::string_view name = "MakeSwaption";
    static constexpr std::array date_slots{
        date_slot("Expiry", &M::expiry_date, &M::expiry_tenor),
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("Swap tenor date", &M::maturity_date, &M::maturity_tenor),
    };
    static constexpr auto required = std::tuple{
        maker::required("Strike", &M::strike),
        maker::required("Expiry", &M::expiry_date),
        maker::required("Identifier", &M::identifier),
        maker::required("Market index", &M::market_index),
        maker::required("Currency", &M::currency),
        maker::required("Swap tenor date", &M::maturity_date),
        maker::notional(&M::notional),
    };
    static constexpr ResolutionSettings<M> resolution{&M::calendar, &M::business_day_convention, &M::end_of_month};
};

extern template struct MakeSwaption<double>;
extern template struct MakeSwaption<Dual>;

}  // namespace ravelind
