/*
 * Flattens legs into one cashflow table by testing each flow for its concrete kind and writing one
 * row for it, with the leg's sign, currency and position. Coupon rows get a second step that
 * attaches their accrual and rate details. The first amount or day counter that cannot be obtained
 * ends the whole call with its error, so a caller never receives a partly filled table.
 */
#include "pricers/pricer_state.hpp"

#include <variant>

#include "core/side.hpp"
#include "time/day_counter.hpp"

namespace ravelind {

Result<CashflowsTable> legs_cashflows_table(std::span<const Leg<Dual>> legs) {
    CashflowsTable table;
    for (std::size_t i = 0; i < legs.size(); ++i) {
        const Leg<Dual>& leg = legs[i];
        // Sign and currency belong to the leg, so they are read once and shared by all of its
        // flows.
        const double s = sign(leg.side);
        const Currency currency = leg.currency();
        for (const auto& flow : leg.cashflows) {
            const auto& v = flow.variant();
            if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&v)) {
                // Taking the value drops the derivative part: the table holds plain numbers and
                // nothing in it leads back to the tape.
                const double amount = RV_TRY(c->amount()).value();
                const DayCounter dc = c->rate.rate_definition.day_counter;
                table.add_cashflow(c->payment_date, CashflowKind::Kind::FixedRateCoupon, s * amount, std::nullopt,
                                   year_fraction(dc, c->accrual_start_date, c->accrual_end_date), currency,
                                   std::nullopt, std::nullopt, i);
                CouponDetails details{.accrual_start = c->accrual_start_date, .accrual_end = c->accrual_end_date};
                // The notional takes the same sign as the amount, while the rate keeps its own.
                // With s at -1, an amount of 25 on a notional of 1000 is stored as -25 and -1000.
                details.notional = s * c->notional;
                details.rate = c->rate.rate.value();
                details.rate_definition = c->rate.rate_definition;
                details.day_counter = dc;
                // The details go to the row added last, so this call has to follow its own
                // add_cashflow before another row is added.
                table.set_last_coupon_details(std::move(details));
            } else if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&v)) {
                const double amount = RV_TRY(c->amount()).value();
                const std::optional<Dual> fixing = c->fixing();
                // A coupon without a fixing leaves the column empty rather than 0, which keeps it
                // distinct from a coupon fixed at a zero rate.
                table.add_cashflow(c->payment_date, CashflowKind::Kind::FloatingRateCoupon, s * amount,
                                   fixing ? std::optional<double>(fixing->value()) : std::nullopt,
                                   year_fraction(c->day_counter, c->accrual_start_date, c->accrual_end_date),
                                   currency, std::nullopt, std::nullopt, i);
                CouponDetails details{.accrual_start = c->accrual_start_date, .accrual_end = c->accrual_end_date};
                details.notional = s * c->notional;
                details.day_counter = c->day_counter;
                details = std::move(details).with_floating_rate(c->index, c->spread.value());
                // The leg's index is recorded beside the coupon's own and does not replace it; a
                // leg without one leaves the forward index unset.
                if (leg.market_index) details = std::move(details).with_forward_index(*leg.market_index);
                // Copied as the coupon holds them: the plain conventions a started overnight
                // coupon may compound under are not filled in here.
                details.overnight_conventions = c->overnight_conventions();
                table.set_last_coupon_details(std::move(details));
            } else if (const auto* c = std::get_if<OptionEmbeddedCoupon<Dual>>(&v)) {
                const double amount = RV_TRY(c->amount()).value();
                // Unlike the floating coupon's plain field, this day counter is a result that can
                // fail, and it is needed for both the accrual fraction and the details.
                const DayCounter dc = RV_TRY(c->day_counter());
                table.add_cashflow(c->payment_date, CashflowKind::Kind::OptionEmbeddedCoupon, s * amount,
                                   c->fixing ? std::optional<double>(c->fixing->value()) : std::nullopt,
                                   year_fraction(dc, c->accrual_start_date, c->accrual_end_date), currency,
                                   std::nullopt, std::nullopt, i);
                CouponDetails details{.accrual_start = c->accrual_start_date, .accrual_end = c->accrual_end_date};
                details.notional = s * c->notional;
                details.day_counter = dc;
                details = std::move(details).with_floating_rate(c->index, c->spread.value());
                if (leg.market_index) details = std::move(details).with_forward_index(*leg.market_index);
                // Index and spread alone do not describe what this coupon pays, so its payoff
                // travels with them.
                details = std::move(details).with_payoff(c->payoff);
                table.set_last_coupon_details(std::move(details));
            } else if (const auto* c = std::get_if<Redemption>(&v)) {
                // Principal flows accrue nothing, hence the zero year fraction and no coupon
                // details.
                table.add_cashflow(c->payment_date, CashflowKind::Kind::Redemption, s * c->amount, std::nullopt, 0.0,
                                   currency, std::nullopt, std::nullopt, i);
            } else if (const auto* c = std::get_if<Disbursement>(&v)) {
                // Money paid out at the start runs against the leg's later flows: with s at 1, a
                // disbursement of 100 is stored as -100 and a redemption of 100 as 100.
                table.add_cashflow(c->payment_date, CashflowKind::Kind::Disbursement, -(s * c->amount), std::nullopt,
                                   0.0, currency, std::nullopt, std::nullopt, i);
            } else if (const auto* c = std::get_if<ConstantAmount>(&v)) {
                table.add_cashflow(c->payment_date, CashflowKind::Kind::ConstantAmount, s * c->amount, std::nullopt,
                                   0.0, currency, std::nullopt, std::nullopt, i);
            } else {
                // A newly added cashflow kind still compiles without a branch above and ends up
                // here at run time, failing the table instead of silently losing a row.
                return Unexpected(RVError::not_implemented("Cashflow type not supported in cashflows table generation yet"));
            }
        }
    }
    return table;
}

}  // namespace ravelind
