/*
 * Holds the settings of a floating-rate note as optionals, so that an unset field can be told from
 * one set to its default value. The setters fill the fields, the traits below describe them to the
 * shared builder frame through member pointers, and build() turns them into a note. Tenors are an
 * alternative way to give a date, but build() reads the dates alone.
 */
#pragma once
// The floating-rate note builder: coupons on a forward index plus a spread,
// with their accrual conventions from the index.

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/payment_structure.hpp"
#include "instruments/fixedincome/floating_rate_note.hpp"
#include "instruments/make_frame.hpp"
#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/date_generation_rule.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"

namespace ravelind {

// Numbers stay plain in both forms and go to the leg builder as such.
template <class T>
struct MakeFloatingRateNote : maker::Frame<MakeFloatingRateNote<T>> {
    std::optional<std::string> identifier;
    std::optional<Date> start_date;
    std::optional<Period> start_tenor;
    std::optional<Date> maturity_date;
    std::optional<Period> maturity_tenor;
    // Optional even at build time: unset, it reaches the leg builder as an empty optional.
    std::optional<Date> first_coupon_date;
    std::optional<Period> first_coupon_tenor;
    std::optional<double> notional;
    // Added to each fixing; 0.0 when unset.
    std::optional<double> spread;
    // Given both to the leg, whose coupons are floating, and to the note itself.
    std::optional<MarketIndex> forward_index;
    std::optional<Currency> currency;
    // 100 when unset.
    std::optional<double> units;
    // May stay unset; build() hands it to the leg and the note as it is, without falling back to
    // the forward index.
    std::optional<MarketIndex> discount_index;
    // LongReceive when unset.
    std::optional<Side> side;
    std::optional<Calendar> calendar;
    std::optional<BusinessDayConvention> business_day_convention;
    std::optional<DateGenerationRule> date_generation_rule;
    std::optional<bool> end_of_month;
    // Quarterly when unset.
    std::optional<Frequency> payment_frequency;
    // Bullet when unset.
    std::optional<PaymentStructure> payment_structure;

    // The type in each line is the value type of the optional above it, so the two must change
    // together.
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, maturity_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, first_coupon_date, Date)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, first_coupon_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, notional, double)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, spread, double)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, forward_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, currency, Currency)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, units, double)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, discount_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, side, Side)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, calendar, Calendar)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, business_day_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, date_generation_rule, DateGenerationRule)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, end_of_month, bool)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, payment_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeFloatingRateNote, payment_structure, PaymentStructure)

    Result<FloatingRateNote<T>> build() const;
};

template <class T>
struct maker::MakerTraits<MakeFloatingRateNote<T>> {
    using M = MakeFloatingRateNote<T>;
    static constexpr std::string_view name = "MakeFloatingRateNote";
    // Pairs each date with the tenor that can stand in for it. The first coupon date has a slot
    // here but no entry in the required list, as a note can do without one.
    static constexpr std::array date_slots{
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("Maturity date", &M::maturity_date, &M::maturity_tenor),
        date_slot("First coupon date", &M::first_coupon_date, &M::first_coupon_tenor),
    };
    // These six are the fields that build() dereferences without a fallback. A field dropped from
    // this list would need a default there, since dereferencing an empty optional is undefined
    // behaviour.
    static constexpr auto required = std::tuple{
        maker::notional(&M::notional),
        maker::required("Start date", &M::start_date),
        maker::required("Maturity date", &M::maturity_date),
        maker::required("Currency", &M::currency),
        maker::required("Forward index", &M::forward_index),
        maker::required("Identifier", &M::identifier),
    };
    // The same three fields are also copied to the leg by build().
    static constexpr ResolutionSettings<M> resolution{&M::calendar, &M::business_day_convention, &M::end_of_month};
};

// Stops each including file from instantiating these again; the definitions come from the .cpp.
extern template struct MakeFloatingRateNote<double>;
extern template struct MakeFloatingRateNote<Dual>;

}  // namespace ravelind
