#pragma once
// The numerical side of bond analytics: discounting at the curve plus a
// continuously compounded spread, the bracketed root searches for a spread and
// for a yield, the price and its derivative under a yield convention, and the
// modified duration built on them.

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "ad/dual.hpp"
#include "curves/interest_rates_term_structure.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/call_schedule.hpp"
#include "rates/rate_definition.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

// One payment still to be made.
template <class T>
struct ResolvedCashflow {
    Date payment_date;
    T amount{};
};

// The value part of each amount, dates and order kept.
std::vector<ResolvedCashflow<double>> plain_cashflows(const std::vector<ResolvedCashflow<Dual>>& flows);

// What an engine's value reads besides its model and the spread: the
// straight engine the curve, the flows and the two dates' measure; the
// callable engines also the resolved leg, the call schedule and the price base.
template <class T>
struct BondValuationInputs {
    const InterestRatesTermStructure<T>& discount_curve;
    const std::vector<ResolvedCashflow<T>>& cashflows;
    Date valuation_date;
    DayCounter spread_day_counter;
    const Leg<Dual>& leg;
    std::span<const CallScheduleEntry> call_schedule;
    double price_base = 100.0;
    // The bond's, named when an engine refuses to value it.
    std::string_view identifier{};
};

// Σ A × (P(t) ÷ P(v)) × exp(−τ × s), τ from the valuation date v to t under the
// spread day counter.
template <class T>
Result<T> discounted_value(const BondValuationInputs<T>& inputs, const T& spread);

extern template Result<double> discounted_value(const BondValuationInputs<double>&, const double&);
extern template Result<Dual> discounted_value(const BondValuationInputs<Dual>&, const Dual&);

using BondObjective = std::function<Result<double>(double)>;

// The spread at which g, decreasing in the spread, equals the target. A bracket
// needs f(lo) ≥ 0 ≥ f(hi) with f = g − target; a NaN objective never makes one.
Result<double> bracketed_root(const BondObjective& g, double target);

// (price, derivative of the price in the yield) of the flows at yield y.
Result<std::pair<double, double>> yield_price_and_derivative(const std::vector<ResolvedCashflow<double>>& flows,
                                                             const Date& settlement, const RateDefinition& definition,
                                                             double y);

// The yield that prices the flows at the target.
Result<double> solve_yield(const std::vector<ResolvedCashflow<double>>& flows, const Date& settlement,
                           const RateDefinition& definition, double target);

// −P′ ÷ P at the yield.
Result<double> modified_duration(const std::vector<ResolvedCashflow<double>>& flows, const Date& settlement,
                                 const RateDefinition& definition, double yield);

}  // namespace ravelind
