#pragma once
// A coupon paying a payoff of an index fixing plus a spread (caps, floors,
// leverage), and a single amount tied to a payoff of one index.

#include <optional>

#include "ad/dual.hpp"
#include "core/payoff_ops.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/cashflow.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

template <class T>
struct OptionEmbeddedCoupon {
    static constexpr bool linear_in_rate = false;

    // Set when the coupon is made or replaced as a whole.
    std::optional<T> fixing;
    PayoffOps payoff = PayoffOps::index();
    MarketIndex index = MarketIndex::Kind::SOFR;
    double notional = 1.0;
    // Added after the payoff is evaluated.
    T spread{};
    Date accrual_start_date;
    Date accrual_end_date;
    Date payment_date;
    // The coupon's own day counter; absent means the index's.
    std::optional<DayCounter> own_day_counter;

    // The own day counter, else the index's (an index without rate
    // conventions fails with the conventions lookup's error).
    Result<DayCounter> day_counter() const;
    // (payoff(fixing) + spread) × (τ × notional); NotFound "Fixing not set"
    // without a fixing, tested before the day counter.
    Result<T> accrued_amount(const Date& from, const Date& to) const;
    Result<T> amount() const;
};

template <class T>
struct OptionEmbeddedCashflow {
    PayoffOps payoff = PayoffOps::index();
    MarketIndex index = MarketIndex::Kind::SOFR;
    T amount{};
};

extern template struct OptionEmbeddedCoupon<double>;
extern template struct OptionEmbeddedCoupon<Dual>;

}  // namespace ravelind
