/*
 * Builds a loan from its settings. build() lays out unadjusted accrual dates, spreads the coupon
 * definitions over the periods, and derives the index observations, period rates and opening
 * balances from which coupons and redemptions are made. Entry i of the expanded coupons,
 * observations, rates and balances refers to the period from dates[i] to dates[i + 1], and that
 * alignment must be kept. build() needs absolute dates and, unless the loan is a bullet, a rate
 * for the principal schedule; resolve_dates() replaces tenors with dates, start first.
 */
#include "instruments/fixedincome/make_loan.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "indices/rate_index_details.hpp"
#include "time/day_counter.hpp"
#include "time/schedule.hpp"
#include "utils/text.hpp"

namespace ravelind {

namespace {

Unexpected invalid(std::string_view message) { return invalid_value_failure(std::string(message)); }

// A floating or option-embedded coupon whose fixing is not known yet.
bool awaits_fixing(const CashflowType<Dual>& coupon) {
    if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&coupon.variant())) return !c->fixing().has_value();
    if (const auto* c = std::get_if<OptionEmbeddedCoupon<Dual>>(&coupon.variant())) return !c->fixing.has_value();
    return false;
}

// An unset repayment is not a bullet, which agrees with the French default in build().
bool is_bullet(const std::optional<LoanRepaymentStructure>& repayment) {
    return repayment && repayment->kind() == LoanRepaymentStructure::Kind::Bullet;
}

// Accrual dates are never adjusted: the null calendar, Unadjusted, Forward.
Result<std::vector<Date>> loan_schedule(const Date& from, const Date& to, const Period& period) {
    MakeSchedule schedule(from, to);
    schedule.tenor = period;
    schedule.rule = DateGenerationRule::Forward;
    return RV_TRY(std::move(schedule).build()).dates;
}

// The day counter a definition accrues on.
Result<DayCounter> accrual_day_counter(const CashflowType<Dual>& coupon) {
    const auto& v = coupon.variant();
    if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&v)) return c->rate.rate_definition.day_counter;
    if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&v)) return c->day_counter;
    // The coupon must be one of the three kinds: std::get throws for any other alternative.
    return std::get<OptionEmbeddedCoupon<Dual>>(v).day_counter();
}

// The rate of the amortisation when the builder gives none (step 12).
Result<double> initial_rate(const MakeLoan& m) {
    if (m.initial_amortization_rate) return *m.initial_amortization_rate;
    // Needs a non-empty list, which build() has checked before it calls this.
    const CashflowType<Dual>& first = m.coupons.front();
    // Tested before the bullet case, so a bullet loan with a fixed first coupon still records that
    // coupon's rate instead of 0.0.
    if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&first.variant())) return c->rate.rate.value();
    // The rate does not matter for a bullet loan.
    if (is_bullet(m.repayment)) return 0.0;
    std::optional<double> fixing;
    if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&first.variant())) {
        if (const auto f = c->fixing()) fixing = f->value();
    } else if (const auto* c = std::get_if<OptionEmbeddedCoupon<Dual>>(&first.variant())) {
        if (c->fixing) fixing = c->fixing->value();
    }
    if (!fixing)
        return Unexpected(RVError::unresolved_product(
            "The initial coupon fixing is missing. Supply with_initial_amortization_rate(...) or call "
            "maker.build_using(&context)"));
    return makeloan::first_coupon_rate(first, *fixing);
}

// One observation per period, each run of periods on one index sharing a
// reset schedule (step 11).
Result<Loan::Observations> coupon_observations(const MakeLoan& m, const std::vector<Date>& dates,
                                               const std::vector<CashflowType<Dual>>& expanded,
                                               const Calendar& calendar) {
    const std::size_t n = expanded.size();
    Loan::Observations out;
    out.reserve(n);
    // The index of the current run of periods. A period without an index clears it, so a later
    // floating run starts a new reset schedule even on the same index.
    std::optional<MarketIndex> reset_index;
    std::vector<Date> resets;
    for (std::size_t i = 0; i < n; ++i) {
        const MarketIndex* index = forward_index_of(expanded[i]);
        if (index == nullptr) {
            // The empty entry keeps the observations aligned with the periods.
            out.emplace_back();
            reset_index.reset();
            continue;
        }
        const RateIndexDetails details = RV_TRY(index->rate_index_details());
        if (!reset_index || !(*reset_index == *index)) {
            // j ends one past the last period of the run, so dates[j] is where the run ends; j can
            // reach n because dates holds n + 1 entries. With indices A, A, B, the run at i = 0
            // gives j = 2 and its resets span dates[0] to dates[2].
            std::size_t j = i + 1;
            while (j < n && forward_index_of(expanded[j]) != nullptr && *forward_index_of(expanded[j]) == *index) ++j;
            // An explicit fixing frequency wins over the index's own. A daily index falls back to
            // the payment frequency, because daily resets would land inside longer accrual periods
            // and fail the alignment check below.
            Frequency reset_frequency = details.frequency();
            if (m.fixing_frequency) reset_frequency = *m.fixing_frequency;
            else if (reset_frequency == Frequency::Daily) reset_frequency = m.payment_frequency.value_or(Frequency::Monthly);
            const Period reset_period = RV_TRY(require_positive_schedule_period(reset_frequency));
            resets = RV_TRY(loan_schedule(dates[i], dates[j], reset_period));
            // A coupon has one observation, so no reset may fall inside an accrual period.
            // Quarterly resets fit monthly payments, but monthly resets do not fit quarterly ones.
            // The binary search relies on the dates being in ascending order.
            for (const Date& reset : resets)
                if (!std::binary_search(dates.begin(), dates.end(), reset))
                    return invalid("Loan resets must align with payment accrual boundaries");
            reset_index = *index;
        }
        // Finds the last reset on or before the accrual start. With resets on 1 January, 1 April
        // and 1 July, a period starting 1 March finds 1 April as the first later one and steps
        // back to 1 January, so the January, February and March periods share a reset.
        const auto after = std::upper_bound(resets.begin(), resets.end(), dates[i]);
        if (after == resets.begin()) return Unexpected(RVError::value_not_set("Loan reset date"));
        out.emplace_back(RV_TRY(
            loan_coupon_observation(*index, *std::prev(after), m.fixing_lag.value_or(0), m.index_tenor, calendar)));
    }
    return out;
}

}  // namespace

Result<Period> require_positive_schedule_period(Frequency frequency) {
    switch (frequency) {
        case Frequency::Daily: return Period(1, TimeUnit::Days);
        case Frequency::Annual: return Period(1, TimeUnit::Years);
        case Frequency::Semiannual:
        case Frequency::EveryFourthMonth:
        case Frequency::Quarterly:
        case Frequency::Bimonthly:
        // Quarterly, for example, gives 12 / 4 = 3 months.
        case Frequency::Monthly: return Period(12 / periods_per_year(frequency), TimeUnit::Months);
        case Frequency::EveryFourthWeek:
        case Frequency::Biweekly:
        // Biweekly, for example, gives 52 / 26 = 2 weeks.
        case Frequency::Weekly: return Period(52 / periods_per_year(frequency), TimeUnit::Weeks);
        default: return invalid("Unsupported loan frequency");
    }
}

Result<ForwardRateRequest> loan_coupon_observation(const MarketIndex& index, const Date& reset_date,
                                                   std::int32_t fixing_lag, const std::optional<Period>& index_tenor,
                                                   const Calendar& calendar) {
    // build() makes the same two checks, but build_using() can come here before it calls build().
    if (fixing_lag < 0) return invalid("Loan fixing lag must be nonnegative");
    if (index_tenor && index_tenor->length <= 0) return invalid("Loan index tenor must be positive");
    // The lag is counted back from the unadjusted reset date, not from the rolled start below.
    const Date fixing_date =
        RV_TRY(calendar.advance(reset_date, -fixing_lag, TimeUnit::Days, BusinessDayConvention::Preceding, false));
    const Date start = calendar.adjust(reset_date, BusinessDayConvention::ModifiedFollowing);
    const RateIndexDetails details = RV_TRY(index.rate_index_details());
    const Period tenor = index_tenor ? *index_tenor : RV_TRY(require_positive_schedule_period(details.frequency()));
    // Counted from the adjusted start, so a start moved by a holiday moves the end with it before
    // the end is itself adjusted.
    const Date end =
        RV_TRY(calendar.advance(start, tenor.length, tenor.units, BusinessDayConvention::ModifiedFollowing, false));
    return ForwardRateRequest{index, fixing_date, start, end};
}

Result<std::vector<double>> calculate_contractual_opening_balances(std::span<const double> period_rates,
                                                                   double notional,
                                                                   const LoanRepaymentStructure& repayment) {
    // A rate above -1 keeps 1 + r positive, so the divisions below cannot hit zero or flip the
    // sign of a discount factor.
    const bool rates_valid = std::all_of(period_rates.begin(), period_rates.end(),
                                         [](double r) { return std::isfinite(r) && r > -1.0; });
    if (!(std::isfinite(notional) && notional > 0.0) || period_rates.empty() || !rates_valid)
        return invalid("Invalid loan amortization rate or schedule");
    const std::size_t n = period_rates.size();
    const std::vector<double> constant(n, notional);
    double b = 0.0;
    switch (repayment.kind()) {
        case LoanRepaymentStructure::Kind::Bullet: return constant;
        case LoanRepaymentStructure::Kind::French: break;
        case LoanRepaymentStructure::Kind::Balloon:
            // The fraction of the notional still owed after the last instalment; it stays 0 for
            // French.
            b = std::get<BalloonRepayment>(repayment.data()).residual_fraction;
            if (!(std::isfinite(b) && b >= 0.0 && b <= 1.0)) return invalid("Loan balloon fraction must be in [0, 1]");
            // Nothing amortises: with unequal period rates the annuity
            // recursion would drift above the notional.
            if (b == 1.0) return constant;
            break;
    }
    // After the loop, discount is the factor to the end of the last period and annuity_factor the
    // sum of the factors to each period end. Two periods at 10% give 0.826446 and 0.909091 +
    // 0.826446 = 1.735537.
    double discount = 1.0;
    double annuity_factor = 0.0;
    for (const double r : period_rates) {
        discount *= 1.0 / (1.0 + r);
        annuity_factor += discount;
    }
    // Solves for the level payment whose present value, with that of the residual, equals the
    // notional. For a notional of 100 and the two 10% periods, French gives 100 / 1.735537 =
    // 57.619, and a balloon of 0.5 gives (100 - 41.3223) / 1.735537 = 33.8095.
    const double instalment = (notional - notional * b * discount) / annuity_factor;
    if (!std::isfinite(instalment) || !(annuity_factor > 0.0)) return invalid("Invalid loan annuity factor");
    std::vector<double> balances;
    balances.reserve(n);
    balances.push_back(notional);
    // Stops at n - 1 steps because only opening balances are wanted; what is left in the last
    // period is redeemed by build().
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double previous = balances.back();
        // Adds the period's interest and takes off the instalment: 100 * 1.1 - 57.619 = 52.381 in
        // the French example.
        const double next = previous * (1.0 + period_rates[i]) - instalment;
        // A balance rises when the period's interest exceeds the instalment, which unequal period
        // rates can cause. The tolerance, 0.0001 on a notional of 1,000,000, admits rounding noise
        // only, and the min below removes that noise so the balances never increase.
        if (!std::isfinite(next) || !(next > 0.0) || next > previous + notional * 1e-10)
            return invalid("Loan amortization must retain positive, nonincreasing principal");
        balances.push_back(std::min(next, previous));
    }
    return balances;
}

Result<double> makeloan::first_coupon_rate(const CashflowType<Dual>& coupon, double index_rate) {
    // An index rate of 0.03 with a spread of 0.005 gives 0.035. For an option-embedded coupon the
    // payoff is applied to the index rate alone and the spread is added to its result.
    if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&coupon.variant())) return index_rate + c->spread.value();
    if (const auto* c = std::get_if<OptionEmbeddedCoupon<Dual>>(&coupon.variant()))
        return RV_TRY(c->payoff.eval(index_rate)) + c->spread.value();
    return invalid("Invalid initial loan coupon");
}

bool MakeLoan::awaits_initial_observation() const {
    // The emptiness test must precede front(). An empty list returns false here and is left for
    // build() to report.
    return !initial_amortization_rate && !is_bullet(repayment) && !coupons.empty() && awaits_fixing(coupons.front());
}

Result<void> maker::MakerTraits<MakeLoan>::unresolved(const MakeLoan& m) {
    // resolve_dates() clears all three of these, so a resolved builder gets past this test.
    if (m.start_tenor || m.maturity_tenor || !m.prepayment_tenors.empty())
        return Unexpected(RVError::unresolved_product(
            "MakeLoan has unresolved date tenors. Supply absolute start, maturity, and prepayment dates or call "
            "maker.build_using(&context)"));
    if (m.awaits_initial_observation())
        return Unexpected(RVError::unresolved_product(
            "MakeLoan needs an initial floating coupon observation for amortization. Set "
            "with_initial_amortization_rate(...), set the first coupon fixing, or call maker.build_using(&context)"));
    return {};
}

// Needs m.start_date to be set already, since the tenors count from it and the reference date is
// ignored. An advance that fails returns before the prepayment settings are touched.
Result<void> maker::MakerTraits<MakeLoan>::resolve_pending(MakeLoan& m, const Date&, const Calendar& calendar,
                                                           BusinessDayConvention convention, bool end_of_month) {
    if (m.prepayment_tenors.empty()) return {};
    std::vector<CprPoint> points;
    points.reserve(m.prepayment_tenors.size());
    for (const auto& [tenor, cpr] : m.prepayment_tenors)
        points.push_back(
            {RV_TRY(calendar.advance(*m.start_date, tenor.length, tenor.units, convention, end_of_month)), cpr});
    // Replaces any prepayment configuration set earlier. Clearing the tenors afterwards marks them
    // as resolved, so pending() turns false.
    m.prepayment = PrepaymentModelConfiguration::cpr_curve(std::move(points));
    m.prepayment_tenors.clear();
    return {};
}

Result<void> MakeLoan::resolve_dates(const Date& evaluation_date) {
    const Calendar cal = calendar.value_or(Calendar(NullCalendar{}));
    const BusinessDayConvention convention = business_day_convention.value_or(BusinessDayConvention::Unadjusted);
    // The start must come first because the maturity and prepayment tenors count from it. Each
    // tenor is reset once its date is known, and a failure in a later step leaves the earlier
    // fields already changed.
    start_date = RV_TRY(resolve_date(start_date, start_tenor, evaluation_date, "start_date", cal, convention, false));
    start_tenor.reset();
    maturity_date =
        RV_TRY(resolve_date(maturity_date, maturity_tenor, *start_date, "maturity_date", cal, convention, false));
    maturity_tenor.reset();
    return maker::MakerTraits<MakeLoan>::resolve_pending(*this, evaluation_date, cal, convention, false);
}

Result<Loan> MakeLoan::build() const {
    // Must run before the required settings are dereferenced below.
    RV_CHECK(maker::check_settings(*this));
    const Date start = *start_date;
    const Date maturity = *maturity_date;
    // Equal dates are refused too, as is an identifier that is blank after trimming.
    if (!(start < maturity) || trim_unicode(*identifier).empty() || !(std::isfinite(*notional) && *notional > 0.0))
        return invalid("Invalid loan dates or principal");
    const Frequency frequency = payment_frequency.value_or(Frequency::Monthly);
    const Period payment_period = RV_TRY(require_positive_schedule_period(frequency));
    // The period is discarded; the call only rejects an unsupported frequency. With the two checks
    // below, it applies even to a loan whose coupons are all fixed and would never use these
    // settings.
    if (fixing_frequency) RV_CHECK(require_positive_schedule_period(*fixing_frequency));
    if (index_tenor && index_tenor->length < 1) return invalid("Loan index tenor must be positive");
    if (fixing_lag && *fixing_lag < 0) return invalid("Loan fixing lag must be nonnegative");

    const std::vector<Date> dates = RV_TRY(loan_schedule(start, maturity, payment_period));
    if (coupons.empty()) return invalid("Loan requires at least one coupon definition");
    // Guards the unsigned subtraction, which would wrap around on an empty schedule.
    const std::size_t n = dates.size() < 2 ? 0 : dates.size() - 1;
    // Fewer definitions than periods are fine: with 3 for 12 periods, the third serves periods 3
    // to 12. More than n are refused, since the surplus could not be used.
    if (n == 0 || coupons.size() > n)
        return invalid_value_failure(
            fmt::format("Loan coupon list has {} entries for {} payment periods", coupons.size(), n));
    for (const auto& coupon : coupons) RV_CHECK(coupon.validate_coupon());
    const std::vector<CashflowType<Dual>> expanded = repeat_last(std::span<const CashflowType<Dual>>(coupons), n);

    const Calendar payment_calendar = calendar.value_or(Calendar(NullCalendar{}));
    const BusinessDayConvention convention = business_day_convention.value_or(BusinessDayConvention::Unadjusted);
    Loan::Observations observations =
        RV_TRY(coupon_observations(*this, dates, expanded, payment_calendar));
    const double amortization_rate = RV_TRY(initial_rate(*this));

    // One annual rate drives every period, even where later coupons differ; only the accrual
    // fraction and its day counter vary. A rate of 0.06 over a fraction of 30/360 gives 0.005.
    std::vector<double> period_rates;
    period_rates.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        period_rates.push_back(amortization_rate *
                               year_fraction(RV_TRY(accrual_day_counter(expanded[i])), dates[i], dates[i + 1]));
    const LoanRepaymentStructure structure = repayment.value_or(LoanRepaymentStructure::french());
    const std::vector<double> balances =
        RV_TRY(calculate_contractual_opening_balances(period_rates, *notional, structure));

    Leg<Dual> leg(AssetClass::FixedIncome, std::nullopt, *currency);
    // Room for the advance, n coupons and at most n redemptions.
    leg.cashflows.reserve(2 * n + 1);
    leg.cashflows.emplace_back(Disbursement{*notional, start});
    for (std::size_t i = 0; i < n; ++i) {
        // Only the payment date is adjusted; the coupon still accrues between the unadjusted
        // dates.
        const Date payment = payment_calendar.adjust(dates[i + 1], convention);
        leg.cashflows.push_back(RV_TRY(expanded[i].for_period(dates[i], dates[i + 1], payment, std::nullopt, balances[i])));
        // The last period redeems its whole opening balance, including any balloon. Balances of
        // 100 and 52.381 give redemptions of 47.619 and 52.381; a bullet has zero differences
        // until the end, so it gets a single redemption.
        const double redeemed = balances[i] - (i + 1 < n ? balances[i + 1] : 0.0);
        if (redeemed > 0.0) leg.cashflows.emplace_back(Redemption{redeemed, payment});
    }

    const PrepaymentModelConfiguration configuration = prepayment.value_or(PrepaymentModelConfiguration{});
    // Checked even when prepayment_model is set and takes precedence over this configuration.
    RV_CHECK(configuration.validate_parameters());
    std::shared_ptr<const PrepaymentModel> model =
        prepayment_model ? prepayment_model : std::make_shared<const PrepaymentModelConfiguration>(configuration);

    leg.market_index = shared_forward_index(std::span<const CashflowType<Dual>>(expanded));
    leg.leg_index = 0;
    leg.start_date = start;
    // Adjusted in the same way as the payment dates, while start_date stays as given.
    leg.end_date = payment_calendar.adjust(maturity, convention);
    leg.side = Side::LongReceive;
    leg.is_linear = true;

    // The leg, observations and model are moved from here and must not be read afterwards.
    Loan loan = RV_TRY(Loan::make(*identifier, std::move(leg), std::move(observations), std::move(model), structure,
                                  credit_index, *notional, recovery.value_or(0.4)));
    // Records the rate actually used, which is 0.0 for a bullet loan with a floating first coupon
    // and no rate set.
    loan.set_initial_amortization_rate(amortization_rate);
    return loan;
}

}  // namespace ravelind
