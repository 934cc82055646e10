/*
 * Turns a schedule of dates and a repayment structure into the cashflows of a leg. First come the
 * notionals outstanding in each period, either from the structure directly or, for equal payments,
 * from redemptions solved with the rate; then one coupon per period is appended to the caller's
 * list. The three coupon builders share one walk over the periods and differ only in the coupon
 * they make. Principal flows are appended separately, and the functions keep no state between
 * calls.
 */
#include "instruments/cashflows/leg_amortisation.hpp"

namespace ravelind {

namespace {

// Drops the derivatives of a dual number, so redemptions and strikes are worked out in plain
// doubles.
double value_of(double x) { return x; }
double value_of(const Dual& x) { return x.value(); }


// Periods lie between dates, so three dates go with two notionals. The second test catches a
// single date with no notionals, which passes the first.
Result<void> check_periods(std::span<const Date> dates, std::span<const double> notionals) {
    if (dates.size() != notionals.size() + 1) return invalid_value_failure("Dates and notionals must have the same length");
    if (dates.size() < 2) return invalid_value_failure("Dates must have at least two elements");
    return {};
}

// The one period walk of the three coupon kinds: coupon k accrues from
// d(k-1) to dk, pays on dk and accrues on notional k-1. Coupons made before
// a failure stay appended; the leg builder drops the whole list.
template <class T, class MakeCoupon>
Result<void> append_period_coupons(std::vector<CashflowType<T>>& cashflows, std::span<const Date> dates,
                                   std::span<const double> notionals, MakeCoupon&& make_coupon) {
    // Checked before anything is appended, so bad lengths leave the list untouched, and
    // notionals[k - 1] stays in range in the loop.
    RV_CHECK(check_periods(dates, notionals));
    cashflows.reserve(cashflows.size() + notionals.size());
    for (std::size_t k = 1; k < dates.size(); ++k)
        cashflows.push_back(RV_TRY(make_coupon(dates[k - 1], dates[k], dates[k], notionals[k - 1])));
    return {};
}

}  // namespace

// Gives the notional outstanding during each period, not the amounts repaid. Zero ignores the
// count and returns one notional for a single period. EqualPayments and Other return an empty
// list, which check_periods refuses; equal payments depend on dates and a rate, as in
// calculate_equal_payment_redemptions.
std::vector<double> notionals_vector(std::uint64_t count, PaymentStructure structure, double notional) {
    switch (structure) {
        case PaymentStructure::Bullet: return std::vector<double>(count, notional);
        case PaymentStructure::EqualRedemptions: {
            std::vector<double> notionals;
            notionals.reserve(count);
            // A notional of 120 over three periods has a step of 40 and gives 120, 80 and 40. With
            // a count of zero the loop does not run and the step goes unused.
            const double step = notional / static_cast<double>(count);
            double repaid = 0.0;
            for (std::uint64_t k = 0; k < count; ++k) {
                notionals.push_back(notional - repaid);
                repaid += step;
            }
            return notionals;
        }
        case PaymentStructure::Zero: return {notional};
        case PaymentStructure::EqualPayments:
        case PaymentStructure::Other: return {};
    }
    return {};
}

template <class T>
void add_cashflows_to_vec(std::vector<CashflowType<T>>& cashflows, std::span<const Date> dates,
                          std::span<const double> amounts, bool as_disbursement) {
    // Pairs each amount with the date at the same position and stops at the shorter list; surplus
    // entries are dropped without an error.
    const std::size_t n = std::min(dates.size(), amounts.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (as_disbursement) cashflows.emplace_back(Disbursement{amounts[i], dates[i]});
        else cashflows.emplace_back(Redemption{amounts[i], dates[i]});
    }
}

// Solves for the constant payment whose discounted sum equals the notional, then splits each
// payment into interest and redemption. For 100 over two periods of one year at 10%, the annuity
// is 1/1.1 + 1/1.21 = 1.7355 and the payment 57.62. The first interest is 10, leaving a redemption
// of 47.62; the second is 5.24 on 52.38, and the last redemption repays those 52.38.
template <class T>
std::vector<double> calculate_equal_payment_redemptions(std::span<const Date> dates, const InterestRate<T>& rate,
                                                        double notional) {
    // Fewer than two dates make no period; this also keeps the unsigned size() - 1 from wrapping
    // on an empty list.
    if (dates.size() < 2) return {};
    const double r = value_of(rate.rate);
    const DayCounter counter = rate.rate_definition.day_counter;
    const std::size_t n = dates.size() - 1;
    std::vector<double> fractions(n);
    double growth = 1.0;
    double annuity = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        fractions[k] = year_fraction(counter, dates[k], dates[k + 1]);
        // Each period grows by the coupon's own simple accrual, so that the
        // coupon on the outstanding principal plus the redemption is the
        // constant payment whatever the rate's compounding.
        growth *= 1.0 + simple_accrual(r, fractions[k], 1.0);
        annuity += 1.0 / growth;
    }
    // At a zero rate the growth stays 1 and the annuity equals the number of periods, so the
    // payment is an equal share of the notional.
    const double payment = notional / annuity;
    std::vector<double> redemptions(n);
    double outstanding = notional;
    for (std::size_t k = 0; k < n; ++k) {
        const double interest = simple_accrual(r, fractions[k], outstanding);
        redemptions[k] = payment - interest;
        // Interest in the next pass is charged on what is left, so redemptions rise as interest
        // falls. They add up to the notional, apart from rounding.
        outstanding -= redemptions[k];
    }
    return redemptions;
}

template <class T>
Result<void> build_fixed_rate_coupons_from_notionals(std::vector<CashflowType<T>>& cashflows,
                                                     std::span<const Date> dates, std::span<const double> notionals,
                                                     const InterestRate<T>& rate) {
    // The rate is captured by reference, which is enough because the coupons are made before this
    // call returns.
    return append_period_coupons(cashflows, dates, notionals,
                                 [&](const Date& start, const Date& end, const Date& payment, double notional) {
                                     return fixed_cashflow(rate, start, end, payment, notional);
                                 });
}

template <class T>
Result<void> build_floating_rate_coupons_from_notionals(std::vector<CashflowType<T>>& cashflows,
                                                        std::span<const Date> dates,
                                                        std::span<const double> notionals, const T& spread,
                                                        const MarketIndex& forward_index) {
    return append_period_coupons(
        cashflows, dates, notionals, [&](const Date& start, const Date& end, const Date& payment, double notional) {
            // The last two arguments are the floor and the cap; leaving both empty makes a plain
            // floating coupon.
            return floating_cashflow(forward_index, start, end, payment, notional, spread, std::nullopt, std::nullopt);
        });
}

template <class T>
Result<void> build_embedded_option_coupons_from_notionals(std::vector<CashflowType<T>>& cashflows,
                                                          std::span<const Date> dates,
                                                          std::span<const double> notionals, const T& spread,
                                                          const MarketIndex& forward_index,
                                                          std::optional<double> floorlet_strike,
                                                          std::optional<double> caplet_strike) {
    // The shared walk repeats this check; doing it here as well makes a length error come before a
    // missing strike.
    RV_CHECK(check_periods(dates, notionals));
    if (!floorlet_strike && !caplet_strike)
        return invalid_value_failure("At least one of floorlet or caplet strike must be set for option-embedded coupons");
    // All-in bounds: the coupon construction takes the spread off again.
    const double s = value_of(spread);
    // A bound without a strike stays empty, so a coupon can have a floor, a cap or both.
    std::optional<double> floor;
    std::optional<double> cap;
    // A floorlet strike of 2% with a spread of 0.5% is passed on as an all-in floor of 2.5%.
    if (floorlet_strike) floor = *floorlet_strike + s;
    if (caplet_strike) cap = *caplet_strike + s;
    return append_period_coupons(
        cashflows, dates, notionals, [&](const Date& start, const Date& end, const Date& payment, double notional) {
            return floating_cashflow(forward_index, start, end, payment, notional, spread, floor, cap);
        });
}

RAVELIND_LEG_AMORTISATION(double, )
RAVELIND_LEG_AMORTISATION(Dual, )

}  // namespace ravelind
