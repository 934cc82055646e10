#include "pricers/overnight_fixing.hpp"

#include "indices/rate_index_details.hpp"

namespace ravelind {

std::optional<OvernightCouponConventions> compounding_conventions(const FloatingRateCoupon<Dual>& coupon,
                                                                  const Date& evaluation_date, bool anchor_fixings) {
    if (const auto& own = coupon.overnight_conventions()) return *own;
    if (!anchor_fixings || !(coupon.accrual_start_date < evaluation_date)) return std::nullopt;
    const auto details = coupon.index.rate_index_details();
    if (!details || !details->is_in_arrears()) return std::nullopt;
    return OvernightCouponConventions{};
}

Result<std::vector<Date>> anchored_fixing_dates(const FloatingRateCoupon<Dual>& coupon, const Date& evaluation_date) {
    if (const auto conventions = compounding_conventions(coupon, evaluation_date, true))
        return coupon.overnight_fixing_dates(evaluation_date, *conventions);
    if (coupon.accrual_start_date < evaluation_date) return std::vector<Date>{coupon.accrual_start_date};
    return std::vector<Date>{};
}

}  // namespace ravelind
