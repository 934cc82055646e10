#pragma once
// The event grid of a callable bond: a uniform grid of N steps from the
// valuation date to the last payment, what is paid at each grid index and
// the price at which the issuer may call there.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ad/dual.hpp"
#include "core/pricer_configuration.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/call_schedule.hpp"
#include "pricers/fixedincome/bond_analytics.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// Index i lies at i·H/N years from the valuation date; index 0 pays nothing
// and index N never carries a call.
template <class T>
struct BondEventGrid {
    std::vector<T> amounts;
    std::vector<std::optional<double>> call_prices;
    double horizon = 0.0;
    std::uint64_t steps = 1;
};

// The plain redemptions of the leg dated strictly after the date.
double call_principal(const Leg<Dual>& leg, const Date& date);

// The horizon H and the step count N of the grid, without the grid: what an
// engine checks its bounds on before it allocates anything.
struct EventGridSteps {
    double horizon = 0.0;
    std::uint64_t steps = 1;
};

// The steps of the grid of the remaining flows; `step_count_message` is the
// engine's refusal of a step count beyond u32.
template <class T>
Result<EventGridSteps> event_grid_steps(const std::vector<ResolvedCashflow<T>>& cashflows, const Date& valuation_date,
                                        const TimeGridConfiguration& time_grid, std::string_view step_count_message);

// The grid of the remaining flows and the calls. `step_count_message` is the
// engine's refusal of a step count beyond u32, tested before anything is
// allocated.
template <class T>
Result<BondEventGrid<T>> bond_event_grid(const Leg<Dual>& leg, std::span<const CallScheduleEntry> call_schedule,
                                         const std::vector<ResolvedCashflow<T>>& cashflows, const Date& valuation_date,
                                         const TimeGridConfiguration& time_grid, double price_base,
                                         std::string_view step_count_message);

extern template Result<EventGridSteps> event_grid_steps(const std::vector<ResolvedCashflow<double>>&, const Date&,
                                                        const TimeGridConfiguration&, std::string_view);
extern template Result<EventGridSteps> event_grid_steps(const std::vector<ResolvedCashflow<Dual>>&, const Date&,
                                                        const TimeGridConfiguration&, std::string_view);
extern template Result<BondEventGrid<double>> bond_event_grid(const Leg<Dual>&, std::span<const CallScheduleEntry>,
                                                              const std::vector<ResolvedCashflow<double>>&,
                                                              const Date&, const TimeGridConfiguration&, double,
                                                              std::string_view);
extern template Result<BondEventGrid<Dual>> bond_event_grid(const Leg<Dual>&, std::span<const CallScheduleEntry>,
                                                            const std::vector<ResolvedCashflow<Dual>>&, const Date&,
                                                            const TimeGridConfiguration&, double, std::string_view);

}  // namespace ravelind
