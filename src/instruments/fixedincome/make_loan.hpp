#pragma once
// The loan builder: the payment schedule, the coupon definitions expanded
// over its periods (the last one repeating), the reset schedules and one
// index observation per floating coupon, the initial amortisation rate, the
// contractual opening balance of every period, the advance, coupons and
// redemptions, and the prepayment model, handed to `Loan::make`.
// Differentiable form only; numbers are plain, coupon templates `Dual`.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/market_data_provider.hpp"
#include "core/market_data_request.hpp"
#include "core/prepayment_model_configuration.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/cashflow_type.hpp"
#include "instruments/cashflows/repeat_last.hpp"
#include "instruments/fixedincome/loan.hpp"
#include "instruments/fixedincome/loan_repayment_structure.hpp"
#include "instruments/make_frame.hpp"
#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"

namespace ravelind {

struct MakeLoan : maker::Frame<MakeLoan> {
    using PrepaymentTenors = std::vector<std::pair<Period, double>>;

    std::optional<std::string> identifier;
    std::optional<Date> start_date;
    std::optional<Period> start_tenor;
    std::optional<Date> maturity_date;
    std::optional<Period> maturity_tenor;
    std::optional<double> notional;
    std::optional<Currency> currency;
    // Positional: definition i for period i, the last one repeating.
    std::vector<CashflowType<Dual>> coupons;
    // French when unset.
    std::optional<LoanRepaymentStructure> repayment;
    // Monthly when unset.
    std::optional<Frequency> payment_frequency;
    // Of the resets; unset: the index's, or the payment frequency for a daily index.
    std::optional<Frequency> fixing_frequency;
    // Business days from fixing to reset; 0 when unset.
    std::optional<std::int32_t> fixing_lag;
    // Of each observation; unset: the period of the index's frequency.
    std::optional<Period> index_tenor;
    // Of payments and fixings; the null calendar when unset.
    std::optional<Calendar> calendar;
    // Of payment dates; accrual dates are never adjusted. Unadjusted when unset.
    std::optional<BusinessDayConvention> business_day_convention;
    // The annual all-in rate of the principal schedule; unset: from the first coupon.
    std::optional<double> initial_amortization_rate;
    // No prepayment when unset.
    std::optional<PrepaymentModelConfiguration> prepayment;
    // (tenor from the start date, CPR): a dated CPR curve once resolved.
    PrepaymentTenors prepayment_tenors;
    // Shared, not copied; unset: a model made from `prepayment`.
    std::shared_ptr<const PrepaymentModel> prepayment_model;
    std::optional<MarketIndex> credit_index;
    // 0.4 when unset.
    std::optional<double> recovery;

    RAVELIND_MAKER_SETTING(MakeLoan, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeLoan, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeLoan, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeLoan, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeLoan, maturity_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeLoan, notional, double)
    RAVELIND_MAKER_SETTING(MakeLoan, currency, Currency)
    RAVELIND_MAKER_SETTING(MakeLoan, coupons, std::vector<CashflowType<Dual>>)
    RAVELIND_MAKER_SETTING(MakeLoan, repayment, LoanRepaymentStructure)
    RAVELIND_MAKER_SETTING(MakeLoan, payment_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeLoan, fixing_frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeLoan, fixing_lag, std::int32_t)
    RAVELIND_MAKER_SETTING(MakeLoan, index_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeLoan, calendar, Calendar)
    RAVELIND_MAKER_SETTING(MakeLoan, business_day_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeLoan, initial_amortization_rate, double)
    RAVELIND_MAKER_SETTING(MakeLoan, prepayment, PrepaymentModelConfiguration)
    RAVELIND_MAKER_SETTING(MakeLoan, prepayment_tenors, PrepaymentTenors)
    RAVELIND_MAKER_SETTING(MakeLoan, prepayment_model, std::shared_ptr<const PrepaymentModel>)
    RAVELIND_MAKER_SETTING(MakeLoan, credit_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeLoan, recovery, double)

    // The loan, with the initial amortisation rate it was built with; the
    // builder is left unchanged.
    Result<Loan> build() const;

    // Resolves the start date against the evaluation date, the maturity
    // against the resolved start and the prepayment tenors against it, on the
    // loan's calendar and convention.
    Result<void> resolve_dates(const Date& evaluation_date);

    // A resolved copy, given the initial amortisation rate from the context
    // when the principal schedule needs one that the terms do not give, built.
    template <MarketDataProvider P>
    Result<Loan> build_using(P& context) const;

    // Whether the French or balloon principal still needs a first floating
    // observation: no rate set and a first coupon awaiting its fixing.
    bool awaits_initial_observation() const;
};

template <>
struct maker::MakerTraits<MakeLoan> {
    using M = MakeLoan;
    static constexpr std::string_view name = "MakeLoan";
    static constexpr std::array date_slots{
        date_slot("start_date", &M::start_date, &M::start_tenor),
        date_slot("maturity_date", &M::maturity_date, &M::maturity_tenor),
    };
    static constexpr auto required = std::tuple{
        maker::required("Loan identifier", &M::identifier),
        maker::required("Loan start date", &M::start_date),
        maker::required("Loan maturity date", &M::maturity_date),
        maker::required("Loan notional", &M::notional),
        maker::required("Loan currency", &M::currency),
    };
    static bool pending(const M& m) { return !m.prepayment_tenors.empty(); }
    // The tenors, then the initial observation the amortisation needs.
    static Result<void> unresolved(const M& m);
    // The prepayment tenors, counted from the resolved start date.
    static Result<void> resolve_pending(M& m, const Date& reference_date, const Calendar& calendar,
                                        BusinessDayConvention convention, bool end_of_month);
};

// The period of one payment or reset at the frequency: 1 day daily, 12/f
// months, 52/f weeks, 1 year annually; InvalidValue "Unsupported loan
// frequency" for any other.
Result<Period> require_positive_schedule_period(Frequency frequency);

// The observation of the index for a reset date: fixed `fixing_lag` business
// days before it (Preceding), starting on it (ModifiedFollowing) and ending
// one index tenor later.
Result<ForwardRateRequest> loan_coupon_observation(const MarketIndex& index, const Date& reset_date,
                                                   std::int32_t fixing_lag, const std::optional<Period>& index_tenor,
                                                   const Calendar& calendar);

// The contractual opening principal of each period for the period rates
// (annual rate × accrual fraction): constant for Bullet (and a balloon
// leaving all of it), level instalments for French and Balloon.
Result<std::vector<double>> calculate_contractual_opening_balances(std::span<const double> period_rates,
                                                                   double notional,
                                                                   const LoanRepaymentStructure& repayment);

// A required setting's value, or ValueNotSet with its display name.
template <class V>
Result<V> require_loan_term(const std::optional<V>& setting, std::string_view display_name) {
    if (!setting) return Unexpected(RVError::value_not_set(std::string(display_name)));
    return *setting;
}

// The rate of an observation in the context: its stored fixing when the
// context anchors fixings and the fixing date is past, else projected on the
// index's curve.
template <MarketDataProvider P>
Result<double> initial_index_rate(P& context, const ForwardRateRequest& observation) {
    const Date evaluation_date = context.evaluation_date();
    const bool anchor = bool(context.anchor_fixings());
    MarketDataRequest request;
    if (anchor && observation.fixing_date < evaluation_date)
        request = MarketDataRequest{}.with_fixings_request(
            {FixingRequest{observation.market_index, observation.fixing_date, false}});
    else
        request = MarketDataRequest{}.with_constructed_elements_request(
            {ConstructedElementRequest::discount_curve(observation.market_index)});
    const auto answer = RV_TRY(context.handle_request(request));
    return RV_TRY(observation.resolve_index_rate(answer, evaluation_date, anchor)).value();
}

namespace makeloan {
// The rate the first coupon definition gives the amortisation at an observed
// index rate: fixing plus spread, or the payoff at the fixing plus spread.
Result<double> first_coupon_rate(const CashflowType<Dual>& coupon, double index_rate);
}  // namespace makeloan

template <MarketDataProvider P>
Result<Loan> MakeLoan::build_using(P& context) const {
    MakeLoan resolved(*this);
    RV_CHECK(resolved.resolve_dates(context.evaluation_date()));
    if (resolved.awaits_initial_observation()) {
        const CashflowType<Dual>& first = resolved.coupons.front();
        const MarketIndex& index = *forward_index_of(first);
        const ForwardRateRequest observation =
            RV_TRY(loan_coupon_observation(index, *resolved.start_date, resolved.fixing_lag.value_or(0),
                                           resolved.index_tenor, resolved.calendar.value_or(Calendar(NullCalendar{}))));
        const double rate = RV_TRY(initial_index_rate(context, observation));
        resolved.initial_amortization_rate = RV_TRY(makeloan::first_coupon_rate(first, rate));
    }
    return resolved.build();
}

}  // namespace ravelind
