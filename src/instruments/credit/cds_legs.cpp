/*
 * Builds the premium dates of a CDS, then sums its annuity and default leg in one pass over them.
 * Each period hands its closing survival to the next as the opening one, so the dates must be
 * walked in ascending order. A failed curve lookup ends the sum with no partial legs.
 */
#include "instruments/credit/cds_legs.hpp"

#include "instruments/cashflows/make_leg.hpp"
#include "time/schedule.hpp"

namespace ravelind {

Result<std::vector<Date>> cds_premium_dates(const Date& start, const Date& maturity, Frequency frequency) {
    RV_CHECK(check_schedule_frequency(frequency));
    Schedule schedule = RV_TRY(MakeSchedule(start, maturity).with_frequency(frequency).build());
    // A member of a local is not moved implicitly; without std::move the vector would be copied.
    return std::move(schedule.dates);
}

template <class T>
Result<CdsLegs<T>> cds_legs(std::span<const Date> dates, DayCounter accrual, const Date& reference,
                            const DateCurve<T>& discount, const DateCurve<T>& survival) {
    T annuity(0.0);
    T default_leg(0.0);
    if (dates.empty()) return CdsLegs<T>{std::move(annuity), std::move(default_leg)};
    // Skipped periods leave this untouched, so a period already running at the reference date
    // opens with survival 1.
    T previous = reference < dates.front() ? RV_TRY(survival(dates.front())) : T(1.0);
    for (std::size_t i = 1; i < dates.size(); ++i) {
        const Date& end = dates[i];
        if (!(reference < end)) continue;
        // The whole period accrues, also when it began before the reference date.
        const double tau = year_fraction(accrual, dates[i - 1], end);
        const T df = RV_TRY(discount(end));
        const T q = RV_TRY(survival(end));
        const T defaulted = previous - q;
        // With tau 0.25, df 0.99 and survival falling from 1 to 0.98, the premium adds 0.25 * 0.99
        // * 0.99 = 0.245025 and the default leg 0.99 * 0.02 = 0.0198.
        const T premium = tau * df * (q + defaulted * 0.5);
        annuity = annuity + premium;
        default_leg = default_leg + df * defaulted;
        previous = q;
    }
    return CdsLegs<T>{std::move(annuity), std::move(default_leg)};
}

// The template body lives in this source file, so other number types need their own instantiation
// here to link.
template Result<CdsLegs<double>> cds_legs(std::span<const Date>, DayCounter, const Date&, const DateCurve<double>&,
                                          const DateCurve<double>&);
template Result<CdsLegs<Dual>> cds_legs(std::span<const Date>, DayCounter, const Date&, const DateCurve<Dual>&,
                                        const DateCurve<Dual>&);

}  // namespace ravelind
