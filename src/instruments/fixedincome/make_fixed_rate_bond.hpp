/*
 * Collects the terms of a fixed-rate bond as optional settings, so that an unset term can be told
 * from a given one. The traits below describe those settings to the shared maker frame: which date
 * and tenor fields belong together, which settings must be present and which ones steer date
 * resolution. build then reads the resolved fields and makes the leg and the bond from them. A new
 * setting needs its field, its setter line and, if build dereferences it, an entry in the required
 * list.
 */
#pragma once
// The fixed-rate bond builder: the coupon rate and its definition are always
// given; nothing comes from an index.

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/payment_structure.hpp"
#include "instruments/fixedincome/fixed_rate_bond.hpp"
#include "instruments/make_frame.hpp"
#include "rates/rate_definition.hpp"
#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/date_generation_rule.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"

namespace ravelind {

// Numbers are plain in both forms; the differentiable form makes the coupon
// rate a new input. The leg is always received (the trade gives the side).
template <class T>
struct MakeFixedRateBond : maker::Frame<MakeFixedRateBond<T>> {
    // Required, and copied into the bond unchanged.
    std::optional<std::string> identifier;
    std::optional<Date> start_date;
    // The alternative to start_date, paired with it in date_slots. build reads just the date, so a
    // tenor has to be resolved into one before the leg is made.
    std::optional<Period> start_tenor;
    std::optional<Date> maturity_date;
    // Paired with maturity_date in the same way.
    std::optional<Period> maturity_tenor;
    // May stay unset; build hands it to the leg builder as it is, empty or not.
    std::optional<Date> first_coupon_date;
    std::optional<Period> first_coupon_tenor;
    // Required, and passed to the leg as the principal its cashflows are built on.
    std::optional<double> notional;
    // The annual coupon rate.
    std::optional<double> rate;
    // Required along with the rate: build joins the two into the InterestRate of the leg.
    std::optional<RateDefinition> rate_definition;
    std::optional<Currency> currency;
    // 100 when unset.
    std::optional<double> units;
    // May stay unset. When given, it reaches both the leg and the bond.
    std::optional<MarketIndex> discount_index;
    // Used twice: the traits name it for date resolution, and build passes it on to the leg
    // builder. The business day convention and end_of_month are shared in the same way.
    std::optional<Calendar> calendar;
    std::optional<BusinessDayConvention> business_day_convention;
    // Goes to the leg builder alone; date resolution does not list it.
    std::optional<DateGenerationRule> date_generation_rule;
    std::optional<bool> end_of_month;
    // Semiannual when unset.
    std::optional<Frequency> payment_frequency;
    // Bullet when unset.
    std::optional<PaymentStructure> payment_structure;

    // The type on each line repeats that of the field without its optional, and the two must be
    // changed together.
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, maturity_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, first_coupon_date, Date)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, first_coupon_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, notional, double)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, rate, double)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, rate_definition, RateDefinition)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, currency, Currency)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, units, double)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, discount_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, calendar, Calendar)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, business_day_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, date_generation_rule, DateGenerationRule)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, end_of_month, bool)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, payment_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeFixedRateBond, payment_structure, PaymentStructure)

    Result<FixedRateBond<T>> build() const;
};

// Specialised per maker so that the shared frame code can reach these fields through member
// pointers.
template <class T>
struct maker::MakerTraits<MakeFixedRateBond<T>> {
    using M = MakeFixedRateBond<T>;
    // build also passes this name to quoting_units.
    static constexpr std::string_view name = "MakeFixedRateBond";
    // Each slot ties a label to the date field and the tenor field that can stand for it.
    static constexpr std::array date_slots{
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("Maturity date", &M::maturity_date, &M::maturity_tenor),
        date_slot("First coupon date", &M::first_coupon_date, &M::first_coupon_tenor),
    };
    // Lists the settings build dereferences. The dates appear here and the tenors do not, while
    // settings with a default or an allowed empty state, such as units, are left out.
    static constexpr auto required = std::tuple{
        maker::notional(&M::notional),
        maker::required("Start date", &M::start_date),
        maker::required("Maturity date", &M::maturity_date),
        maker::required("Rate", &M::rate),
        maker::required("Rate definition", &M::rate_definition),
        maker::required("Currency", &M::currency),
        maker::required("Identifier", &M::identifier),
    };
    static constexpr ResolutionSettings<M> resolution{&M::calendar, &M::business_day_convention, &M::end_of_month};
};

// The definitions are in make_fixed_rate_bond.cpp, where build has its body; another T would find
// no build to link to.
extern template struct MakeFixedRateBond<double>;
extern template struct MakeFixedRateBond<Dual>;

}  // namespace ravelind
