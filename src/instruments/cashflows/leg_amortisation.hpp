#pragma once
// The cashflows of a leg once its schedule is known: principal exchanges,
// amortisation by payment structure and one coupon per schedule period.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ad/dual.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/cashflow_type.hpp"
#include "instruments/cashflows/payment_structure.hpp"
#include "rates/interest_rate.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// One notional per period, entry k-1 for coupon k: `count` copies for Bullet,
// N minus k steps of N / count (accumulated by addition) for
// EqualRedemptions, the single notional for Zero, nothing otherwise.
std::vector<double> notionals_vector(std::uint64_t count, PaymentStructure structure, double notional);

// A Disbursement (or a Redemption) per pair of date and amount, up to the
// shorter of the two lists.
template <class T>
void add_cashflows_to_vec(std::vector<CashflowType<T>>& cashflows, std::span<const Date> dates,
                          std::span<const double> amounts, bool as_disbursement);

// The principal of each period of an equal-payment loan, in plain numbers:
// every period pays the same total, the coupon accruing on the outstanding
// principal exactly as the coupon itself does. Empty for fewer than two dates.
template <class T>
std::vector<double> calculate_equal_payment_redemptions(std::span<const Date> dates, const InterestRate<T>& rate,
                                                        double notional);

// One coupon per period d(k-1) to dk, paid on dk, on notional k-1. Dates must
// number one more than the notionals, and at least two.
template <class T>
Result<void> build_fixed_rate_coupons_from_notionals(std::vector<CashflowType<T>>& cashflows,
                                                     std::span<const Date> dates, std::span<const double> notionals,
                                                     const InterestRate<T>& rate);
template <class T>
Result<void> build_floating_rate_coupons_from_notionals(std::vector<CashflowType<T>>& cashflows,
                                                        std::span<const Date> dates,
                                                        std::span<const double> notionals, const T& spread,
                                                        const MarketIndex& forward_index);
// The coupons pay the fixing floored at F and capped at C, plus the spread.
template <class T>
Result<void> build_embedded_option_coupons_from_notionals(std::vector<CashflowType<T>>& cashflows,
                                                          std::span<const Date> dates,
                                                          std::span<const double> notionals, const T& spread,
                                                          const MarketIndex& forward_index,
                                                          std::optional<double> floorlet_strike,
                                                          std::optional<double> caplet_strike);

#define RAVELIND_LEG_AMORTISATION(T, Extern)                                                                       \
    Extern template void add_cashflows_to_vec(std::vector<CashflowType<T>>&, std::span<const Date>,               \
                                              std::span<const double>, bool);                                      \
    Extern template std::vector<double> calculate_equal_payment_redemptions(std::span<const Date>,                \
                                                                            const InterestRate<T>&, double);       \
    Extern template Result<void> build_fixed_rate_coupons_from_notionals(                                          \
        std::vector<CashflowType<T>>&, std::span<const Date>, std::span<const double>, const InterestRate<T>&);    \
    Extern template Result<void> build_floating_rate_coupons_from_notionals(                                       \
        std::vector<CashflowType<T>>&, std::span<const Date>, std::span<const double>, const T&,                   \
        const MarketIndex&);                                                                                       \
    Extern template Result<void> build_embedded_option_coupons_from_notionals(                                     \
        std::vector<CashflowType<T>>&, std::span<const Date>, std::span<const double>, const T&,                   \
        const MarketIndex&, std::optional<double>, std::optional<double>);

RAVELIND_LEG_AMORTISATION(double, extern)
RAVELIND_LEG_AMORTISATION(Dual, extern)

}  // namespace ravelind
