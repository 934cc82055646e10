#pragma once
// The stepped-coupon bond builder: it generates its own payment schedule,
// expands the coupon definitions and outstanding percentages positionally to
// one per period and builds the bond's single leg. Differentiable form only.

#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "currencies/currency.hpp"
#include "instruments/cashflows/cashflow_type.hpp"
#include "instruments/fixedincome/call_schedule.hpp"
#include "instruments/fixedincome/stepped_coupon_bond.hpp"
#include "instruments/make_frame.hpp"
#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/date_generation_rule.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"

namespace ravelind {

// One issuer call whose dates are tenors from the reference date: a single
// call date, or an inclusive window when `end_tenor` is given.
struct CallScheduleTenorEntry {
    Period start_tenor;
    std::optional<Period> end_tenor;
    double strike = 100.0;
    friend bool operator==(const CallScheduleTenorEntry&, const CallScheduleTenorEntry&) = default;
};

struct MakeSteppedCouponBond : maker::Frame<MakeSteppedCouponBond> {
    std::optional<std::string> identifier;
    std::optional<Date> start_date;
    std::optional<Period> start_tenor;
    std::optional<Date> maturity_date;
    std::optional<Period> maturity_tenor;
    std::optional<Date> first_coupon_date;
    std::optional<Period> first_coupon_tenor;
    std::optional<Date> next_to_last_coupon_date;
    std::optional<Period> next_to_last_coupon_tenor;
    std::optional<double> notional;
    std::optional<Currency> currency;
    std::vector<CashflowType<Dual>> coupons;
    std::vector<double> notional_percentages;
    std::vector<CallScheduleEntry> call_schedule;
    // Dated against the reference date by `build_using`, joining `call_schedule`.
    std::vector<CallScheduleTenorEntry> call_schedule_tenors;
    // 100 when unset.
    std::optional<double> units;
    // Semiannual when unset.
    std::optional<Frequency> payment_frequency;
    // When set, every fixed coupon accrues on it, Simple, Annual; otherwise
    // each coupon keeps its own rate definition.
    std::optional<DayCounter> coupon_day_counter;
    std::optional<Calendar> calendar;
    std::optional<BusinessDayConvention> business_day_convention;
    // The business-day convention in force when unset.
    std::optional<BusinessDayConvention> termination_date_convention;
    std::optional<DateGenerationRule> date_generation_rule;
    std::optional<bool> end_of_month;

    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, maturity_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, first_coupon_date, Date)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, first_coupon_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, next_to_last_coupon_date, Date)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, next_to_last_coupon_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, notional, double)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, currency, Currency)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, coupons, std::vector<CashflowType<Dual>>)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, notional_percentages, std::vector<double>)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, call_schedule, std::vector<CallScheduleEntry>)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, call_schedule_tenors, std::vector<CallScheduleTenorEntry>)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, units, double)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, payment_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, coupon_day_counter, DayCounter)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, calendar, Calendar)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, business_day_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, termination_date_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, date_generation_rule, DateGenerationRule)
    RAVELIND_MAKER_SETTING(MakeSteppedCouponBond, end_of_month, bool)

    Result<SteppedCouponBond> build() const;
};

template <>
struct maker::MakerTraits<MakeSteppedCouponBond> {
    using M = MakeSteppedCouponBond;
    static constexpr std::string_view name = "MakeSteppedCouponBond";
    static constexpr std::array date_slots{
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("Maturity date", &M::maturity_date, &M::maturity_tenor),
        date_slot("First coupon date", &M::first_coupon_date, &M::first_coupon_tenor),
        date_slot("Next to last coupon date", &M::next_to_last_coupon_date, &M::next_to_last_coupon_tenor),
    };
    // The notional's own check (finite and positive) follows the required settings.
    static constexpr auto required = std::tuple{
        maker::required("Start date", &M::start_date),
        maker::required("Maturity date", &M::maturity_date),
        maker::required("Notional", &M::notional),
        maker::required("Identifier", &M::identifier),
        maker::required("Currency", &M::currency),
    };
    static constexpr ResolutionSettings<M> resolution{&M::calendar, &M::business_day_convention, &M::end_of_month};
    static bool pending(const M& m) { return !m.call_schedule_tenors.empty(); }
    static Result<void> resolve_pending(M& m, const Date& reference_date, const Calendar& calendar,
                                        BusinessDayConvention convention, bool end_of_month);
};

}  // namespace ravelind
