/*
 * Turns a leg and its terms into a Loan, or refuses them with the first rule they break.
 * Loan::make tests the terms, then walks the cashflows once in leg order, carrying the outstanding
 * balance, the coupon count and the last accrual end and payment date from one flow to the next.
 * Each coupon is reduced to a small view, matched with its observation and tested against the
 * balance that earlier redemptions left. The constructor checks nothing itself, so the guarantees
 * of a Loan rest on this walk.
 */
#include "instruments/fixedincome/loan.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "utils/text.hpp"

namespace ravelind {

namespace {

Unexpected invalid(std::string_view message) { return invalid_value_failure(std::string(message)); }

// Shared by the test for an empty leg and the closing test after the walk.
constexpr std::string_view full_principal = "Loan cashflows must repay the full original principal";

// The leg's coupon parts the walk reads.
struct CouponView {
    // Null marks a fixed coupon. Otherwise it points into the leg's own cashflow, so a view must
    // not outlive that flow.
    const MarketIndex* index = nullptr;  // floating and option-embedded coupons
    double notional = 0.0;
    Date accrual_start;
    Date accrual_end;
    Date payment;
};

// Works for the three coupon types because they share these member names; the index is passed in
// since a fixed coupon has none to give.
template <class C>
CouponView view_of(const C& c, const MarketIndex* index) {
    return {index, c.notional, c.accrual_start_date, c.accrual_end_date, c.payment_date};
}

}  // namespace

// The tolerance is relative for balances above 1 and absolute below: a balance of 1,000,000 allows
// a gap of 0.0001, a balance of 0.5 allows 1e-10. A zero, negative or non-finite coupon notional
// is refused outright.
Result<void> validate_coupon_balance_and_accrual_dates(const Date& accrual_start, const Date& accrual_end,
                                                      const std::optional<Date>& previous_accrual_end, double balance,
                                                      double coupon_notional) {
    const bool contractual = std::isfinite(coupon_notional) && coupon_notional > 0.0 &&
                             std::abs(coupon_notional - balance) <= std::max(balance, 1.0) * 1e-10;
    // Dates must match exactly, so neither a gap nor an overlap of one day passes, and an accrual
    // of zero length is refused.
    const bool contiguous = accrual_start < accrual_end && (!previous_accrual_end || *previous_accrual_end == accrual_start);
    if (!contractual || !contiguous)
        return invalid("Loan coupons must use the contractual outstanding principal and contiguous accrual periods");
    return {};
}

Loan::Loan(std::string identifier, Leg<Dual> leg, Observations observations,
           std::shared_ptr<const PrepaymentModel> prepayment, std::optional<LoanRepaymentStructure> repayment,
           std::optional<MarketIndex> credit_index, double notional, double recovery)
    : identifier_(std::move(identifier)),
      leg_(std::move(leg)),
      coupon_observations_(std::move(observations)),
      prepayment_(std::move(prepayment)),
      repayment_(std::move(repayment)),
      credit_index_(std::move(credit_index)),
      notional_(notional),
      recovery_(recovery) {}

Result<Loan> Loan::make(std::string identifier, Leg<Dual> leg, Observations coupon_observations,
                        std::shared_ptr<const PrepaymentModel> prepayment,
                        std::optional<LoanRepaymentStructure> repayment, std::optional<MarketIndex> credit_index,
                        double notional, double recovery) {
    // A null model goes to stop instead of coming back as a failed Result; Loan::prepayment()
    // dereferences the pointer without a test and relies on this.
    if (!prepayment) stop("Loan::make needs a prepayment model");
    if (leg.discount_index()) return invalid("Loan discount curves belong to the pricing policy");
    // Recovery may be exactly 0 or 1. The identifier is trimmed just for the emptiness test and is
    // stored as given.
    if (!(std::isfinite(notional) && notional > 0.0) || !(std::isfinite(recovery) && recovery >= 0.0 && recovery <= 1.0) ||
        trim_unicode(identifier).empty() || (credit_index && credit_index->kind() != MarketIndex::Kind::Credit))
        return invalid("Invalid loan principal or credit terms");
    if (leg.cashflows.empty()) return invalid(full_principal);

    // Fixed for the whole walk and scaled by the original principal: a loan of 1,000,000 gets
    // 0.0001. The coupon test scales by the current balance instead.
    const double h = notional * 1e-10;
    double balance = notional;
    std::size_t k = 0;
    bool advanced = false;
    std::optional<Date> previous_end;
    // Seeds the contiguity test, so the first coupon must start accruing on the leg's start date
    // when the leg has one.
    if (!leg.start_date.is_empty()) previous_end = leg.start_date;
    std::optional<Date> previous_payment;

    for (const auto& flow : leg.cashflows) {
        const auto& v = flow.variant();
        if (const auto* d = std::get_if<Disbursement>(&v)) {
            // An advance after a coupon or after another advance is refused, which leaves room for
            // one at the head of the leg.
            if (k > 0 || advanced || d->payment_date != leg.start_date || std::abs(d->amount - notional) > h)
                return invalid("Loan leg requires one initial principal advance");
            advanced = true;
            continue;
        }
        if (const auto* r = std::get_if<Redemption>(&v)) {
            // Testing k first matters: previous_payment is empty until a coupon has been accepted,
            // and the short circuit keeps it from being dereferenced. Several redemptions may
            // follow one coupon if they share its payment date.
            if (k == 0 || !std::isfinite(r->amount) || r->amount < 0.0 || r->payment_date != *previous_payment ||
                r->amount > balance + h)
                return invalid("Invalid contractual loan redemption");
            // A redemption may exceed the balance by up to h, so the result is floored at zero to
            // keep the balance from turning negative.
            balance = std::max(balance - r->amount, 0.0);
            continue;
        }
        CouponView coupon;
        std::string_view missing;
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&v)) {
            coupon = view_of(*c, nullptr);
        } else if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&v)) {
            coupon = view_of(*c, &c->index);
            missing = "Floating loan coupon requires an observation request";
        } else if (const auto* c = std::get_if<OptionEmbeddedCoupon<Dual>>(&v)) {
            coupon = view_of(*c, &c->index);
            missing = "Bounded floating loan coupon requires an observation request";
        } else {
            return invalid("Loan legs require coupons, redemptions and an initial advance");
        }
        RV_CHECK(flow.validate_coupon());
        // Even a fixed coupon needs its own empty entry, because observations are matched to
        // coupons by position k.
        if (coupon.index == nullptr) {
            if (k >= coupon_observations.size()) return invalid("Missing loan coupon observation entry");
            if (coupon_observations[k]) return invalid("Fixed coupons cannot require index observations");
        } else {
            if (k >= coupon_observations.size() || !coupon_observations[k]) return invalid(missing);
            const ForwardRateRequest& observation = *coupon_observations[k];
            if (!(observation.market_index == *coupon.index) || !observation.start || !observation.end ||
                !(*observation.start < *observation.end))
                return invalid("Invalid loan index observation");
        }
        // The balance already reflects redemptions placed earlier in the leg, so order counts:
        // with a notional of 1,000 and a redemption of 250 after the first coupon, the second
        // coupon must carry 750.
        RV_CHECK(validate_coupon_balance_and_accrual_dates(coupon.accrual_start, coupon.accrual_end, previous_end,
                                                           balance, coupon.notional));
        previous_payment = coupon.payment;
        previous_end = coupon.accrual_end;
        ++k;
    }
    // Catches what the walk cannot see flow by flow: no advance, no coupon, surplus observations,
    // or principal still outstanding beyond h.
    if (!advanced || k == 0 || coupon_observations.size() != k || balance > h) return invalid(full_principal);
    // Whatever side the caller's leg had is overwritten; the position's side is kept in LoanTrade.
    leg.side = Side::LongReceive;
    return Loan(std::move(identifier), std::move(leg), std::move(coupon_observations), std::move(prepayment),
                std::move(repayment), std::move(credit_index), notional, recovery);
}

}  // namespace ravelind
