/*
 * Gives the loan tests short ways to describe a loan and to inspect the result. Coupon templates
 * from fixed or floating go into loan, which returns a builder that a test can still adjust before
 * building. Once built, periods flattens the leg into one row per coupon, with the redemptions
 * that follow it added in.
 */
#pragma once
// Loan builders and readers of a built loan's leg for the loan tests.

#include <optional>
#include <variant>
#include <vector>

#include "instruments/fixedincome/make_loan.hpp"

namespace ravelind::loan_test {

using Kind = MarketIndex::Kind;

inline Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }
inline const Date E = d(2025, 1, 15);

inline CashflowType<Dual> fixed(double rate, DayCounter dc = DayCounter::Actual360,
                                Compounding compounding = Compounding::Simple, Frequency f = Frequency::Annual) {
    // The notional of 1 and the repeated date only fill the template; a built loan's coupons carry
    // its own balance and accrual dates.
    const Date p = template_placeholder_date();
    return FixedRateCoupon<Dual>{{Dual(rate), RateDefinition{dc, compounding, f}}, 1.0, p, p, p};
}

inline CashflowType<Dual> floating(MarketIndex index, double spread, std::optional<double> fixing = std::nullopt) {
    CashflowType<Dual> coupon = CashflowType<Dual>::floating(std::move(index), std::nullopt, std::nullopt, Dual(spread));
    if (fixing) std::get<FloatingRateCoupon<Dual>>(coupon.variant()).set_fixing(Dual(*fixing));
    return coupon;
}

inline MakeLoan loan(std::vector<CashflowType<Dual>> coupons, Date start = E, Date maturity = d(2026, 1, 15)) {
    return MakeLoan{}
        .with_identifier("LN1")
        .with_start_date(start)
        .with_maturity_date(maturity)
        .with_notional(100.0)
        .with_currency(Currency::USD)
        .with_coupons(std::move(coupons));
}

// One period of a built loan: its coupon and the redemption that follows it.
struct LoanPeriod {
    double notional = 0.0;
    double coupon = 0.0;
    double redemption = 0.0;
    Date accrual_start;
    Date accrual_end;
    Date payment;
};

// Relies on the leg's order: a coupon opens a row and each later redemption is added to the latest
// row, so a redemption must not come before the first coupon. The advance is skipped.
inline std::vector<LoanPeriod> periods(const Loan& built) {
    std::vector<LoanPeriod> out;
    for (const auto& flow : built.leg().cashflows) {
        const auto& v = flow.variant();
        auto add = [&](const auto& c, double amount) {
            out.push_back({c.notional, amount, 0.0, c.accrual_start_date, c.accrual_end_date, c.payment_date});
        };
        // Only fixed coupons report their amount; floating and option coupons get 0.0 here,
        // whatever their fixing.
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&v)) add(*c, c->amount().value().value());
        else if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&v)) add(*c, 0.0);
        else if (const auto* c = std::get_if<OptionEmbeddedCoupon<Dual>>(&v)) add(*c, 0.0);
        else if (const auto* r = std::get_if<Redemption>(&v)) out.back().redemption += r->amount;
    }
    return out;
}

}  // namespace ravelind::loan_test
