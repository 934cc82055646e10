/*
 * Checks the parts of a stepped-coupon bond and assembles them only when they agree. The bond's
 * life is not passed in: make reads its start from the leg's disbursement and its end from the
 * leg's end date, then holds the calls against both. The percentage rules sit in a free function
 * that needs no bond.
 */
#include "instruments/fixedincome/stepped_coupon_bond.hpp"

#include <cmath>

#include <fmt/format.h>

#include "utils/float_text.hpp"

namespace ravelind {

// A zero is refused, so some notional is outstanding in every listed period. The list 1.0, 0.6,
// 0.6 passes, while 1.0, 0.6, 0.8 fails on its last step and 0.9 alone fails the test of the first
// entry.
Result<void> validate_notional_percentages(std::span<const double> percentages) {
    if (percentages.empty())
        return invalid_value_failure("Stepped-coupon bond requires at least one notional percentage");
    // The range's upper end allows the first entry's tolerance, so that a
    // first percentage the builder takes for 1.0 is not refused here.
    for (const double p : percentages)
        if (!std::isfinite(p) || !(p > 0.0) || p > 1.0 + 1e-12)
            return invalid_value_failure(
                fmt::format("Outstanding-notional percentages must be in (0, 1], got {}", plain_double_text(p)));
    if (!(std::abs(percentages.front() - 1.0) <= 1e-12))
        return invalid_value_failure("The first outstanding-notional percentage must be 1.0");
    for (std::size_t i = 1; i < percentages.size(); ++i)
        if (percentages[i] > percentages[i - 1])
            return invalid_value_failure("Outstanding-notional percentages must be non-increasing");
    return {};
}

Result<SteppedCouponBond> SteppedCouponBond::make(std::string identifier, Leg<Dual> leg, Currency currency,
                                                  std::vector<CashflowType<Dual>> coupons,
                                                  std::vector<double> notional_percentages,
                                                  std::vector<CallScheduleEntry> call_schedule, double units) {
    if (!std::isfinite(units) || !(units > 0.0))
        return invalid_value_failure("Stepped-coupon bond units must be finite and positive");
    if (coupons.empty()) return invalid_value_failure("Stepped-coupon bond requires at least one coupon definition");
    for (const auto& coupon : coupons) RV_CHECK(coupon.validate_coupon());
    RV_CHECK(validate_notional_percentages(notional_percentages));

    const Disbursement* advance = nullptr;
    // The first disbursement in leg order supplies the start date. The assignment inside the
    // condition leaves the pointer null when no flow matches, which the next check relies on.
    for (const auto& flow : leg.cashflows)
        if ((advance = std::get_if<Disbursement>(&flow.variant())) != nullptr) break;
    if (advance == nullptr) return invalid_value_failure("Stepped-coupon bond leg requires an initial disbursement");
    const Date start = advance->payment_date;
    const Date final_payment = leg.end_date;
    for (const CallScheduleEntry& entry : call_schedule) {
        RV_CHECK(entry.validate());
        // Both bounds are strict. With the start on day 0 and the final payment on day 100, a
        // window may run from day 1 through day 99, but a call on day 0 or day 100 is refused.
        if (!(start < entry.start_date) || !(entry.effective_end() < final_payment))
            return invalid_value_failure(fmt::format(
                "Bond call window {} through {} must follow start {} and precede final payment {}",
                entry.start_date.to_string(), entry.effective_end().to_string(), start.to_string(),
                final_payment.to_string()));
    }

    SteppedCouponBond bond;
    // Sorting can still fail, on overlapping windows, and the unfinished bond is then discarded.
    bond.call_schedule_ = RV_TRY(sorted_call_schedule(std::move(call_schedule)));
    bond.identifier_ = std::move(identifier);
    // The leg always receives, whatever side it came with; the direction of a position is held by
    // the trade.
    leg.side = Side::LongReceive;
    bond.leg_ = std::move(leg);
    bond.currency_ = currency;
    bond.coupons_ = std::move(coupons);
    bond.notional_percentages_ = std::move(notional_percentages);
    bond.units_ = units;
    return bond;
}

}  // namespace ravelind
