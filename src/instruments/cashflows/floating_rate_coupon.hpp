#pragma once
// A coupon that pays an index fixing plus a spread. Whoever values it stores
// the fixing; a coupon on an overnight index may compound or average the
// daily fixings of its accrual period.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <mutex>
#include <vector>

#include "ad/dual.hpp"
#include "core/overnight_coupon_conventions.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/cashflow.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

// One business day of an overnight coupon: the window whose rate is
// observed and the weight of that rate.
struct ObservationPeriod {
    Date observation_start;
    Date observation_end;
    double accrual_fraction = 0.0;
    friend bool operator==(const ObservationPeriod&, const ObservationPeriod&) = default;
};

// The period whose observation period i uses: itself, except that the last
// `lockout_days` of n periods repeat the last unlocked one. Needs n > lockout_days.
std::size_t lockout_observation(std::size_t i, std::size_t n, std::uint64_t lockout_days);

// Discount factors and stored fixings by date, as the overnight rate reads them.
using DiscountFactorSource = std::function<Result<double>(const Date&)>;
using FixingSource = std::function<std::optional<double>(const Date&)>;

template <class T>
class FloatingRateCoupon {
public:
    static constexpr bool linear_in_rate = true;

    // No fixing and no overnight conventions; the index's day counter, or
    // Actual360 for an index without rate conventions.
    FloatingRateCoupon(MarketIndex index, const Date& accrual_start_date, const Date& accrual_end_date,
                       const Date& payment_date, double notional, T spread);

    // A copy takes the fixing as it is at that moment, under its own lock.
    FloatingRateCoupon(const FloatingRateCoupon& other);
    FloatingRateCoupon(FloatingRateCoupon&& other) noexcept;
    FloatingRateCoupon& operator=(const FloatingRateCoupon& other);
    FloatingRateCoupon& operator=(FloatingRateCoupon&& other) noexcept;
    ~FloatingRateCoupon() = default;

    MarketIndex index;
    double notional = 1.0;
    T spread{};
    Date accrual_start_date;
    Date accrual_end_date;
    Date payment_date;
    // Builders may overwrite it after construction.
    DayCounter day_counter = DayCounter::Actual360;

    // Stores the fixing; works on a coupon that others are reading.
    void set_fixing(T value) const;
    std::optional<T> fixing() const;

    // τ × notional × (fixing + spread) over the accrual period; InvalidValue
    // "Fixing not set" without a fixing.
    Result<T> amount() const;
    Result<T> accrued_amount(const Date& from, const Date& to) const;

    const std::optional<OvernightCouponConventions>& overnight_conventions() const { return overnight_conventions_; }
    // Only for an in-arrears rate index and a lookback that is not negative.
    Result<void> set_overnight_conventions(const OvernightCouponConventions& conventions);

    // The observation schedule of the accrual period under the given conventions.
    Result<std::vector<ObservationPeriod>> overnight_periods(const OvernightCouponConventions& conventions) const;
    // The observation dates whose fixings are due before the evaluation date,
    // under the coupon's own conventions or under the given ones.
    Result<std::vector<Date>> overnight_fixing_dates(const Date& evaluation_date) const;
    Result<std::vector<Date>> overnight_fixing_dates(const Date& evaluation_date,
                                                     const OvernightCouponConventions& conventions) const;
    // The compounded or averaged rate of the period: past observations from
    // the fixings, later ones forecast from the discount factors.
    Result<double> overnight_rate(const Date& evaluation_date, const DiscountFactorSource& discount_factor,
                                  const FixingSource& fixing) const
        requires std::same_as<T, double>;

private:
    std::optional<OvernightCouponConventions> overnight_conventions_;
    // Held only to copy the fixing in or out.
    mutable std::mutex fixing_lock_;
    mutable std::optional<T> fixing_;
};

extern template class FloatingRateCoupon<double>;
extern template class FloatingRateCoupon<Dual>;

// Discount factors of the forwarding curve by date, in the coupon's number type.
template <class T>
using CouponDiscountFactor = std::function<Result<T>(const Date&)>;

// The compounded (or, with Simple averaging, averaged) rate of the coupon's
// accrual period under `conventions`, its own or others: the stored fixing of
// each day observed before the evaluation date when `use_fixings` (NotFound
// "Missing {} overnight fixing for {}" without one), the forward of two
// discount factors for the other days. Plain daily compounding over days all
// still to come telescopes to one ratio of discount factors.
template <class T>
Result<T> compounded_overnight_rate(const FloatingRateCoupon<T>& coupon, const OvernightCouponConventions& conventions,
                                    const Date& evaluation_date, bool use_fixings,
                                    const CouponDiscountFactor<T>& discount_factor, const FixingSource& fixing);

extern template Result<double> compounded_overnight_rate(const FloatingRateCoupon<double>&,
                                                         const OvernightCouponConventions&, const Date&, bool,
                                                         const CouponDiscountFactor<double>&, const FixingSource&);
extern template Result<Dual> compounded_overnight_rate(const FloatingRateCoupon<Dual>&,
                                                       const OvernightCouponConventions&, const Date&, bool,
                                                       const CouponDiscountFactor<Dual>&, const FixingSource&);

}  // namespace ravelind
