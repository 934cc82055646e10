/*
 * Joins two legs into a swap once they agree with each other, with one rate index and with one
 * currency. The constructor is private, so make is the way in, and a mismatch comes back as an
 * InvalidValue result, not as a half-checked swap. The details of the index decide both the kind
 * of rate accepted and the currency the legs must have.
 */
#include "instruments/rates/overnight_index_swap.hpp"

#include <algorithm>

#include "indices/rate_index_details.hpp"

namespace ravelind {

namespace {

bool is_daily_overnight(const RateIndexDetails& details) {
    return details.is_in_arrears() && details.frequency() == Frequency::Daily;
}

}  // namespace

Result<OvernightIndexSwap> OvernightIndexSwap::make(std::string identifier, Leg<double> fixed_leg,
                                                    Leg<double> overnight_leg, MarketIndex market_index,
                                                    Currency currency) {
    const auto details = RV_TRY(market_index.rate_index_details());
    if (!is_daily_overnight(details))
        return Unexpected(RVError::invalid_value("OIS requires a daily overnight rate index"));
    // all_of is true for an empty list, so an empty leg passes here and is caught by the separate
    // empty tests below.
    const bool fixed_coupons = std::ranges::all_of(fixed_leg.cashflows, [](const CashflowType<double>& cf) {
        return std::holds_alternative<FixedRateCoupon<double>>(cf.variant());
    });
    const bool overnight_coupons = std::ranges::all_of(overnight_leg.cashflows, [&](const CashflowType<double>& cf) {
        const auto* c = std::get_if<FloatingRateCoupon<double>>(&cf.variant());
        // A cashflow of another type gives a null pointer, which ends the test before it is
        // dereferenced.
        return c && c->index == market_index && c->overnight_conventions().has_value();
    });
    if (fixed_leg.cashflows.empty() || overnight_leg.cashflows.empty() || fixed_leg.currency() != currency ||
        overnight_leg.currency() != currency || details.currency() != currency ||
        overnight_leg.market_index != market_index || !fixed_coupons || !overnight_coupons)
        return Unexpected(RVError::invalid_value("OIS requires fixed and overnight coupon legs in its index currency"));
    return OvernightIndexSwap(std::move(identifier), std::move(fixed_leg), std::move(overnight_leg),
                              std::move(market_index), currency);
}

}  // namespace ravelind
