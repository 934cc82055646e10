/*
 * Declares two builders that collect cross-currency swap terms as optional fields: one for a fixed
 * domestic leg against a floating foreign leg, one for two floating legs. Each has a MakerTraits
 * specialisation naming its date slots, mandatory fields and date-resolution settings, which the
 * shared maker code reads by member pointer. The caller fills the fields, tenors are turned into
 * dates, and build() checks the result before making the legs. The two builders are separate types
 * with parallel fields, so a change to a shared term usually has to be made in both.
 */
#pragma once
// The cross-currency swap builders. No convention comes from the indices:
// both legs are bullet legs of asset class Fx on the leg builder's defaults
// (the null calendar, unadjusted) unless the caller sets them, each leg
// exchanging its own notional at start and maturity. The domestic leg takes
// `side` (LongReceive when unset), the foreign leg the opposite.

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/make_frame.hpp"
#include "instruments/rates/cross_currency_swap.hpp"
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
// rate a new input when it hands it to the fixed leg, and nothing else.
template <class T>
struct MakeFixFloatCrossCurrencySwap : maker::Frame<MakeFixFloatCrossCurrencySwap<T>> {
    // Becomes the identifier of the swap itself; build() does not pass it to the legs.
    std::optional<std::string> identifier;
    std::optional<Date> start_date;
    // An alternative to start_date. build() reads only the date, so a tenor has to be resolved
    // into start_date beforehand.
    std::optional<Period> start_tenor;
    // Both legs end on this date, whatever their payment frequencies.
    std::optional<Date> maturity_date;
    std::optional<Period> maturity_tenor;
    // The two notionals are independent amounts, each in its own leg's currency. build() hands
    // them over as given and does not relate them through an exchange rate, so a caller wanting
    // equal value at inception must supply matching figures.
    std::optional<double> domestic_notional;
    std::optional<double> foreign_notional;
    // A plain double that build() converts to T when it forms the InterestRate of the domestic
    // leg. A rate of zero still counts as set.
    std::optional<double> fixed_rate;
    // Of the fixed rate; required, unlike the single-currency swap's.
    std::optional<RateDefinition> rate_definition;
    // Of the foreign leg; 0.0 when unset.
    std::optional<double> spread;
    // Used twice by build(): as the currency of the domestic leg and as the swap's own domestic
    // currency. The foreign currency is treated likewise.
    std::optional<Currency> domestic_currency;
    std::optional<Currency> foreign_currency;
    // Of the foreign leg.
    std::optional<MarketIndex> floating_index;
    // Semiannual when unset.
    std::optional<Frequency> domestic_leg_frequency;
    // Quarterly when unset.
    std::optional<Frequency> foreign_leg_frequency;
    // Of every foreign coupon; the leg builder's when unset.
    std::optional<DayCounter> floating_day_counter;
    // This and the next three settings go to both legs as they are, still optional, so an unset
    // one leaves the decision to the leg builder. There is no way to give the two legs different
    // calendars or roll rules here.
    std::optional<Calendar> calendar;
    std::optional<BusinessDayConvention> business_day_convention;
    std::optional<DateGenerationRule> date_generation_rule;
    std::optional<bool> end_of_month;
    // Of the domestic leg.
    std::optional<Side> side;

    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, maturity_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, domestic_notional, double)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, foreign_notional, double)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, fixed_rate, double)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, rate_definition, RateDefinition)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, spread, double)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, domestic_currency, Currency)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, foreign_currency, Currency)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, floating_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, domestic_leg_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, foreign_leg_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, floating_day_counter, DayCounter)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, calendar, Calendar)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, business_day_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, date_generation_rule, DateGenerationRule)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, end_of_month, bool)
    RAVELIND_MAKER_SETTING(MakeFixFloatCrossCurrencySwap, side, Side)

    // The swap; the builder is left unchanged.
    Result<FixFloatCrossCurrencySwap<T>> build() const;
};

// Records nothing on the tape in either form.
template <class T>
struct MakeFloatFloatCrossCurrencySwap : maker::Frame<MakeFloatFloatCrossCurrencySwap<T>> {
    // The fields repeat those of the fixed-float builder, except that the rate and its definition
    // give way to an index, spread and day counter for each leg.
    std::optional<std::string> identifier;
    std::optional<Date> start_date;
    std::optional<Period> start_tenor;
    std::optional<Date> maturity_date;
    std::optional<Period> maturity_tenor;
    // As in the fixed-float builder, each leg keeps its own amount and no exchange rate links the
    // two.
    std::optional<double> domestic_notional;
    std::optional<double> foreign_notional;
    std::optional<Currency> domestic_currency;
    std::optional<Currency> foreign_currency;
    // Passed both to the domestic leg as its forward index and to the swap, which keeps the pair
    // of indices beside the legs.
    std::optional<MarketIndex> domestic_market_index;
    std::optional<MarketIndex> foreign_market_index;
    // 0.0 when unset.
    std::optional<double> domestic_spread;
    // Also 0.0 when unset. The spreads are separate, so a basis quoted on one side only needs just
    // that side's field.
    std::optional<double> foreign_spread;
    // Quarterly when unset.
    std::optional<Frequency> domestic_leg_frequency;
    // Chosen apart from the domestic frequency: quarterly domestic against semiannual foreign
    // payments gives legs with the same start and maturity but a different number of coupons.
    std::optional<Frequency> foreign_leg_frequency;
    // Of every coupon of the leg; the leg builder's when unset.
    std::optional<DayCounter> domestic_day_counter;
    // Written over the foreign coupons after the leg is built, so it replaces the day counter they
    // were created with.
    std::optional<DayCounter> foreign_day_counter;
    // Shared by both legs, like the three settings below it; a leg-specific calendar cannot be
    // expressed.
    std::optional<Calendar> calendar;
    std::optional<BusinessDayConvention> business_day_convention;
    std::optional<DateGenerationRule> date_generation_rule;
    std::optional<bool> end_of_month;
    // Of the domestic leg.
    std::optional<Side> side;

    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, maturity_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, domestic_notional, double)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, foreign_notional, double)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, domestic_currency, Currency)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, foreign_currency, Currency)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, domestic_market_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, foreign_market_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, domestic_spread, double)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, foreign_spread, double)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, domestic_leg_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, foreign_leg_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, domestic_day_counter, DayCounter)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, foreign_day_counter, DayCounter)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, calendar, Calendar)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, business_day_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, date_generation_rule, DateGenerationRule)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, end_of_month, bool)
    RAVELIND_MAKER_SETTING(MakeFloatFloatCrossCurrencySwap, side, Side)

    // The swap; the builder is left unchanged.
    Result<FloatFloatCrossCurrencySwap<T>> build() const;
};

// The specialisation has to follow the builder's fields: renaming a member breaks the pointers at
// compile time, but a new mandatory field left out of the required tuple would go unnoticed until
// build() dereferenced it empty.
template <class T>
struct maker::MakerTraits<MakeFixFloatCrossCurrencySwap<T>> {
    using M = MakeFixFloatCrossCurrencySwap<T>;
    static constexpr std::string_view name = "MakeFixFloatCrossCurrencySwap";
    // Each slot ties a date to the tenor that may replace it, under the label given for that date.
    static constexpr std::array date_slots{
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("Maturity date", &M::maturity_date, &M::maturity_tenor),
    };
    // Everything build() dereferences without a default appears here. The spread, frequencies,
    // side and floating day counter are absent because build() copes without them. Both tenors are
    // absent too, since what counts is the date they resolve to.
    static constexpr auto required = std::tuple{
        maker::required("Start date", &M::start_date),
        maker::required("Maturity date", &M::maturity_date),
        maker::Required<M, double>{"Domestic notional", &M::domestic_notional, &maker::check_notional},
        maker::Required<M, double>{"Foreign notional", &M::foreign_notional, &maker::check_notional},
        maker::required("Fixed rate", &M::fixed_rate),
        maker::required("Rate definition", &M::rate_definition),
        maker::required("Domestic currency", &M::domestic_currency),
        maker::required("Foreign currency", &M::foreign_currency),
        maker::required("Foreign market index", &M::floating_index),
        maker::required("Identifier", &M::identifier),
    };
    // These are the same fields that build() copies to the legs, so changing the calendar,
    // convention or month-end flag can move a date given as a tenor as well as the coupon
    // schedule.
    static constexpr ResolutionSettings<M> resolution{&M::calendar, &M::business_day_convention, &M::end_of_month};
};

// Parallel to the fixed-float traits, with a different required list.
template <class T>
struct maker::MakerTraits<MakeFloatFloatCrossCurrencySwap<T>> {
    using M = MakeFloatFloatCrossCurrencySwap<T>;
    static constexpr std::string_view name = "MakeFloatFloatCrossCurrencySwap";
    static constexpr std::array date_slots{
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("Maturity date", &M::maturity_date, &M::maturity_tenor),
    };
    // Two market indices are mandatory here where the fixed-float swap asks for a rate, its
    // definition and one index. The notionals name check_notional explicitly because
    // maker::notional, used by the single-notional builders, takes no label of its own to tell
    // domestic from foreign.
    static constexpr auto required = std::tuple{
        maker::required("Start date", &M::start_date),
        maker::required("Maturity date", &M::maturity_date),
        maker::Required<M, double>{"Domestic notional", &M::domestic_notional, &maker::check_notional},
        maker::Required<M, double>{"Foreign notional", &M::foreign_notional, &maker::check_notional},
        maker::required("Domestic currency", &M::domestic_currency),
        maker::required("Foreign currency", &M::foreign_currency),
        maker::required("Domestic market index", &M::domestic_market_index),
        maker::required("Foreign market index", &M::foreign_market_index),
        maker::required("Identifier", &M::identifier),
    };
    // One set of resolution settings covers both legs, as they share a single start and maturity.
    static constexpr ResolutionSettings<M> resolution{&M::calendar, &M::business_day_convention, &M::end_of_month};
};

// These promise that the instantiations exist in one source file. The list must match the explicit
// instantiations there, or users of the missing type fail at link time.
extern template struct MakeFixFloatCrossCurrencySwap<double>;
extern template struct MakeFixFloatCrossCurrencySwap<Dual>;
extern template struct MakeFloatFloatCrossCurrencySwap<double>;
extern template struct MakeFloatFloatCrossCurrencySwap<Dual>;

}  // namespace ravelind
