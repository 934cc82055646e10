/*
 * Answers volatility queries by turning each node's periods into years and passing the points to
 * one multilinear interpolator, on two axes for surfaces and three for cubes. Labels play no part
 * in a lookup; they meet the nodes only when pillars are listed. The template bodies live here, so
 * the two instantiations at the end are what the header's extern declarations link to.
 */
#include "volatility/interpolated_volatility_grid.hpp"

#include <limits>

#include "math/interpolation/bilinear_interpolator.hpp"

namespace ravelind {

double period_years(const Period& period) {
    const auto n = static_cast<double>(period.length);
    switch (period.units) {
        case TimeUnit::Days: return n / 365.0;
        case TimeUnit::Weeks: return n / 52.0;
        case TimeUnit::Months: return n / 12.0;
        case TimeUnit::Years: return n;
    }
    return n;
}

Result<Period> days_period(std::int64_t days) {
    // Checked before the cast, which would otherwise change the number: 3,000,000,000 days is
    // refused, not wrapped.
    if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max())
        return invalid_value_failure("Unable to transform days into i32.");
    return Period(static_cast<std::int32_t>(days), TimeUnit::Days);
}

template <std::size_t N, class Interface>
PillarList<Dual> InterpolatedVolatilityGrid<N, Interface>::pillars() const {
    PillarList<Dual> list;
    if (!labels_) return list;
    list.reserve(std::min(labels_->size(), nodes_.size()));
    auto label = labels_->begin();
    // Labels pair with nodes in map order, so they must be given in that order, with 2Y before 3M.
    for (const auto& [coordinates, volatility] : nodes_) {
        if (label == labels_->end()) break;
        list.emplace_back(*label++, std::cref(volatility));
    }
    return list;
}

template <std::size_t N, class Interface>
void InterpolatedVolatilityGrid<N, Interface>::put_pillars_on_tape() {
    for (auto& [coordinates, volatility] : nodes_) volatility.put_on_tape();
}

template <std::size_t N, class Interface>
std::optional<Dual> InterpolatedVolatilityGrid<N, Interface>::lookup(const std::array<double, N>& position) const {
    // Built afresh at each call, so a lookup sees the nodes as put_pillars_on_tape or detach last
    // left them.
    std::vector<GridPoint<N, Dual>> points;
    points.reserve(nodes_.size());
    for (const auto& [coordinates, volatility] : nodes_)
        points.emplace_back(grid_position<N>(coordinates), volatility);
    return interpolate<N, Dual>(position, std::move(points), extrapolation_policy_ == ExtrapolationPolicy::Flat);
}

template <std::size_t N, class Interface>
void InterpolatedVolatilityGrid<N, Interface>::detach() {
    for (auto& [coordinates, volatility] : nodes_) volatility = Dual::constant(nested_constant(volatility.value()));
}

template class InterpolatedVolatilityGrid<2, ADVolatilitySurfaceElement>;
template class InterpolatedVolatilityGrid<3, ADVolatilityCubeElement>;

}  // namespace ravelind
