#pragma once
// The leg builder: the terms of one leg, checked in a fixed order, a payment
// schedule and the leg's cashflows by payment structure and coupon kind.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/cashflows/payment_structure.hpp"
#include "instruments/make_frame.hpp"
#include "rates/interest_rate.hpp"
#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/date_generation_rule.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"
#include "utils/error.hpp"

namespace ravelind {

// Only the coupon rate is of the number type; notionals, spreads, strikes and
// principal amounts are plain in both forms.
template <class T>
struct MakeLeg {
    using DatedAmounts = std::map<Date, double>;
    using TenorAmounts = std::vector<std::pair<Period, double>>;

    std::optional<std::uint64_t> leg_index;
    std::optional<double> notional;
    std::optional<double> spread;
    std::optional<double> floorlet_strike;
    std::optional<double> caplet_strike;
    std::optional<InterestRate<T>> rate;
    std::optional<Currency> currency;
    std::optional<Side> side;
    // Product builders set the asset class of every leg they build.
    AssetClass asset_class = AssetClass::InterestRate;
    std::optional<RateType> rate_type;
    std::optional<PaymentStructure> payment_structure;
    std::optional<Frequency> payment_frequency;
    std::optional<Date> start_date;
    std::optional<Date> end_date;
    std::optional<Date> first_coupon_date;
    std::optional<Calendar> calendar;
    std::optional<BusinessDayConvention> business_day_convention;
    std::optional<BusinessDayConvention> termination_date_convention;
    std::optional<DateGenerationRule> date_generation_rule;
    std::optional<bool> end_of_month;
    std::optional<MarketIndex> discount_index;
    std::optional<MarketIndex> forward_index;
    // Explicit principal of the Other structure, appended in date order.
    std::optional<DatedAmounts> disbursements;
    std::optional<DatedAmounts> redemptions;
    // Dates given as tenors; `build` refuses them until they are resolved.
    std::optional<Period> start_tenor;
    std::optional<Period> end_tenor;
    std::optional<Period> first_coupon_tenor;
    TenorAmounts disbursement_tenors;
    TenorAmounts redemption_tenors;

    RAVELIND_MAKER_SETTING(MakeLeg, leg_index, std::uint64_t)
    RAVELIND_MAKER_SETTING(MakeLeg, notional, double)
    RAVELIND_MAKER_SETTING(MakeLeg, spread, double)
    RAVELIND_MAKER_SETTING(MakeLeg, floorlet_strike, double)
    RAVELIND_MAKER_SETTING(MakeLeg, caplet_strike, double)
    RAVELIND_MAKER_SETTING(MakeLeg, rate, InterestRate<T>)
    RAVELIND_MAKER_SETTING(MakeLeg, currency, Currency)
    RAVELIND_MAKER_SETTING(MakeLeg, side, Side)
    RAVELIND_MAKER_SETTING(MakeLeg, asset_class, AssetClass)
    RAVELIND_MAKER_SETTING(MakeLeg, rate_type, RateType)
    RAVELIND_MAKER_SETTING(MakeLeg, payment_structure, PaymentStructure)
    RAVELIND_MAKER_SETTING(MakeLeg, payment_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeLeg, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeLeg, end_date, Date)
    RAVELIND_MAKER_SETTING(MakeLeg, first_coupon_date, Date)
    RAVELIND_MAKER_SETTING(MakeLeg, calendar, Calendar)
    RAVELIND_MAKER_SETTING(MakeLeg, business_day_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeLeg, termination_date_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeLeg, date_generation_rule, DateGenerationRule)
    RAVELIND_MAKER_SETTING(MakeLeg, end_of_month, bool)
    RAVELIND_MAKER_SETTING(MakeLeg, discount_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeLeg, forward_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeLeg, disbursements, DatedAmounts)
    RAVELIND_MAKER_SETTING(MakeLeg, redemptions, DatedAmounts)
    RAVELIND_MAKER_SETTING(MakeLeg, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeLeg, end_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeLeg, first_coupon_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeLeg, disbursement_tenors, TenorAmounts)
    RAVELIND_MAKER_SETTING(MakeLeg, redemption_tenors, TenorAmounts)

    // The finished leg; the builder is left unchanged.
    Result<Leg<T>> build() const;
    // The coupon kind of a coupon-bearing leg.
    Result<LegType> check_leg_type() const;
    // No date given as a tenor is pending.
    bool is_resolved() const { return maker::is_resolved(*this); }
};

template <class T>
struct maker::MakerTraits<MakeLeg<T>> {
    using M = MakeLeg<T>;
    static constexpr std::string_view name = "MakeLeg";
    static constexpr std::array date_slots{
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("End date", &M::end_date, &M::end_tenor),
        date_slot("First coupon date", &M::first_coupon_date, &M::first_coupon_tenor),
    };
    static constexpr auto required = std::tuple{
        maker::required("Structure", &M::payment_structure),
        maker::required("Payment frequency", &M::payment_frequency),
        maker::required("Side", &M::side),
        maker::required("Currency", &M::currency),
    };
    static bool pending(const M& m) { return !m.disbursement_tenors.empty() || !m.redemption_tenors.empty(); }
};

// Coupon schedules are generated from the payment frequency's tenor, which
// OtherFrequency lacks: refused before the schedule builder sees it.
Result<void> check_schedule_frequency(Frequency frequency);

extern template struct MakeLeg<double>;
extern template struct MakeLeg<Dual>;

}  // namespace ravelind
