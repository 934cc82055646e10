/*
 * Maps a callable bond's dates onto the indices of a uniform time grid: first the step count, then
 * the amounts paid, then the call prices. The last flow sets the horizon, so payments fall on
 * indices 1 to N and calls on 0 to N − 1. For call windows, redemptions are placed by the same
 * rounding as payments. Calls that meet on one index leave the lowest price there.
 */
#include "pricers/fixedincome/bond_events.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace ravelind {

// A sum of zero, when no redemption follows the date, makes the grid builder refuse the call.
double call_principal(const Leg<Dual>& leg, const Date& date) {
    double sum = 0.0;
    for (const auto& flow : leg.cashflows)
        if (const auto* r = std::get_if<Redemption>(&flow.variant()); r != nullptr && date < r->payment_date)
            sum += r->amount;
    return sum;
}

namespace {

// x rounded half away from zero, a negative result counting as 0, held
// within [low, high] before it becomes an integer.
std::uint64_t rounded_index(double x, std::uint64_t low, std::uint64_t high) {
    const double r = std::round(x);
    // A NaN fails this comparison too and lands on the low bound.
    if (!(r > 0.0)) return low;
    // Compared as doubles before the cast, since converting a double too large for the integer
    // type is undefined.
    if (r >= static_cast<double>(high)) return high;
    return std::max(static_cast<std::uint64_t>(r), low);
}

}  // namespace

template <class T>
Result<EventGridSteps> event_grid_steps(const std::vector<ResolvedCashflow<T>>& cashflows, const Date& valuation_date,
                                        const TimeGridConfiguration& time_grid, std::string_view step_count_message) {
    if (cashflows.empty()) return invalid_value_failure("Bond has no remaining cashflows");
    // The last element is taken as the latest payment, so the flows must come in date order; a
    // later date elsewhere in the list would be clamped to index N.
    const double horizon = year_fraction(time_grid.day_counter, valuation_date, cashflows.back().payment_date);
    if (!(horizon > 0.0)) return invalid_value_failure("Callable bond maturity must follow settlement");
    // In doubles first: the product may exceed every integer type.
    const double raw = std::ceil(horizon * static_cast<double>(time_grid.steps_per_year));
    // The cap lengthens the steps and leaves the horizon alone. With H = 2.3 and 12 steps a year,
    // 27.6 rounds up to 28; a maximum of 20 would give 20 steps of 0.115 years.
    std::uint64_t n = raw >= static_cast<double>(time_grid.max_steps) ? time_grid.max_steps
                                                                       : static_cast<std::uint64_t>(raw);
    // A count of zero can come from a zero setting, and the grid times are divided by the count.
    if (n == 0) n = 1;
    if (n > std::numeric_limits<std::uint32_t>::max()) return invalid_value_failure(std::string(step_count_message));
    return EventGridSteps{horizon, n};
}

template <class T>
Result<BondEventGrid<T>> bond_event_grid(const Leg<Dual>& leg, std::span<const CallScheduleEntry> call_schedule,
                                         const std::vector<ResolvedCashflow<T>>& cashflows, const Date& valuation_date,
                                         const TimeGridConfiguration& time_grid, double price_base,
                                         std::string_view step_count_message) {
    const DayCounter dc = time_grid.day_counter;
    const auto yf = [&](const Date& d) { return year_fraction(dc, valuation_date, d); };
    const auto [horizon, n] = RV_TRY(event_grid_steps(cashflows, valuation_date, time_grid, step_count_message));
    const double steps = static_cast<double>(n);
    // With H = 2 and N = 4, a payment at 1.3 years gives 2.6 and goes to index 3. The lower bound
    // 1 keeps index 0 free of payments.
    const auto index_of = [&](const Date& d) { return rounded_index(yf(d) / horizon * steps, 1, n); };

    BondEventGrid<T> grid;
    grid.horizon = horizon;
    grid.steps = n;
    grid.amounts.assign(n + 1, T{});
    for (const auto& flow : cashflows) {
        T& slot = grid.amounts[index_of(flow.payment_date)];
        // Added rather than assigned, because several payments can round to the same index.
        slot = T(slot + flow.amount);
    }

    grid.call_prices.assign(n + 1, std::nullopt);
    const auto place = [&](std::uint64_t k, double principal, double strike) -> Result<void> {
        if (!(principal > 0.0))
            return invalid_value_failure(fmt::format("No principal remains at bond exercise step {}", k));
        // The strike is quoted per price base: 1,000,000 of principal at 102 on a base of 100 is
        // called at 1,020,000.
        const double price = principal * strike / price_base;
        auto& slot = grid.call_prices[k];
        // Overlapping entries keep the cheapest price for the issuer, whatever their order in the
        // schedule.
        slot = slot ? std::fmin(*slot, price) : price;
        return {};
    };
    for (const CallScheduleEntry& entry : call_schedule) {
        const Date& last = entry.effective_end();
        if (last < valuation_date) continue;
        const double t_start = yf(entry.start_date);
        const double t_end = yf(last);
        const bool single = !entry.end_date || *entry.end_date == entry.start_date;
        if (single) {
            // Only a call on the valuation date itself gets index 0; a later one is rounded to at
            // least 1 and held below N.
            const std::uint64_t k = entry.start_date == valuation_date
                                        ? 0
                                        : rounded_index(t_start / horizon * steps, 1, std::max<std::uint64_t>(n - 1, 1));
            // With a single step the bounds above yield k = 1 = N, where no call may stand, so the
            // entry is passed over.
            if (k < n) RV_CHECK(place(k, call_principal(leg, entry.start_date), entry.strike));
            continue;
        }
        for (std::uint64_t k = 0; k < n; ++k) {
            const double t_k = horizon * static_cast<double>(k) / steps;
            // The tolerance keeps a grid time that equals a window end up to rounding. With H = 2
            // and N = 4, a window from 0.4 to 1.1 years covers indices 1 and 2, at 0.5 and 1.0.
            if (!(t_k <= t_end + 1e-12 && t_k + 1e-12 >= t_start)) continue;
            // Counted by grid index, not by date: a redemption that rounds to index k is paid in
            // that slot and must not be in the call price there as well.
            double principal = 0.0;
            for (const auto& flow : leg.cashflows)
                if (const auto* r = std::get_if<Redemption>(&flow.variant()); r != nullptr && index_of(r->payment_date) > k)
                    principal += r->amount;
            RV_CHECK(place(k, principal, entry.strike));
        }
    }
    return grid;
}

// Both number types are instantiated here to match the extern declarations; without them, callers
// would fail to link.
template Result<EventGridSteps> event_grid_steps(const std::vector<ResolvedCashflow<double>>&, const Date&,
                                                 const TimeGridConfiguration&, std::string_view);
template Result<EventGridSteps> event_grid_steps(const std::vector<ResolvedCashflow<Dual>>&, const Date&,
                                                 const TimeGridConfiguration&, std::string_view);
template Result<BondEventGrid<double>> bond_event_grid(const Leg<Dual>&, std::span<const CallScheduleEntry>,
                                                       const std::vector<ResolvedCashflow<double>>&, const Date&,
                                                       const TimeGridConfiguration&, double, std::string_view);
template Result<BondEventGrid<Dual>> bond_event_grid(const Leg<Dual>&, std::span<const CallScheduleEntry>,
                                                     const std::vector<ResolvedCashflow<Dual>>&, const Date&,
                                                     const TimeGridConfiguration&, double, std::string_view);

}  // namespace ravelind
