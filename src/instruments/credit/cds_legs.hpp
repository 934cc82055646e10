#pragma once
// The two legs of a CDS on a premium schedule, written once over the number
// type: the credit-curve strip walks them in plain numbers to solve each
// hazard rate, the CDS pricer in `Dual` to value a swap, so a CDS at its
// quoted spread reprices on the stripped curve by construction.
//
// Per period (d_{i-1}, d_i] ending after the reference date: the premium is
// accrued over the whole period with the mean survival at its two ends, and
// a default within it is paid at d_i. No finer integration.

#include <functional>
#include <span>
#include <vector>

#include "ad/dual.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "utils/error.hpp"

namespace ravelind {

// Discount factors or survival probabilities by date.
template <class T>
using DateCurve = std::function<Result<T>(const Date&)>;

template <class T>
struct CdsLegs {
    // The risky annuity: the premium leg per unit of spread.
    T annuity;
    // The discounted default probabilities; the protection leg is (1 - R) times it.
    T default_leg;
};

// The premium schedule from start to maturity: one period of the frequency,
// unadjusted on the null calendar, generated backward. OtherFrequency has no
// period and is refused before any date is generated.
Result<std::vector<Date>> cds_premium_dates(const Date& start, const Date& maturity, Frequency frequency);

// Both legs per unit notional over the schedule `dates` (d0 < ... < dn),
// premiums accrued under `accrual`. Periods ending on or before `reference`
// are skipped; the survival before the first period counted is its value at
// d0 when d0 is after `reference`, else 1.
template <class T>
Result<CdsLegs<T>> cds_legs(std::span<const Date> dates, DayCounter accrual, const Date& reference,
                            const DateCurve<T>& discount, const DateCurve<T>& survival);

extern template Result<CdsLegs<double>> cds_legs(std::span<const Date>, DayCounter, const Date&,
                                                 const DateCurve<double>&, const DateCurve<double>&);
extern template Result<CdsLegs<Dual>> cds_legs(std::span<const Date>, DayCounter, const Date&, const DateCurve<Dual>&,
                                               const DateCurve<Dual>&);

}  // namespace ravelind
