#pragma once
// What surfaces and cubes share: quoted volatilities as nodes keyed by
// periods (expiry, and for a cube the underlying tenor) and a smile key,
// each labelled with its quote, answered by multilinear interpolation in
// (years of each period, key) under an extrapolation policy.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ad/dual.hpp"
#include "core/elements/volatility_cube_element.hpp"
#include "core/elements/volatility_surface_element.hpp"
#include "core/pillars.hpp"
#include "core/smile_type.hpp"
#include "core/volatility_type.hpp"
#include "indices/market_index.hpp"
#include "math/interpolation/interpolator.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/error.hpp"
#include "volatility/f64_key.hpp"

namespace ravelind {

// Years of a period without calendar or day counter: n/365 for days, n/52
// for weeks, n/12 for months, n for years (so 12M = 1Y, while 7D ≠ 1W).
double period_years(const Period& period);

// A lookup date's expiry: whole days from the reference date as a period of
// days; InvalidValue "Unable to transform days into i32." beyond 32 bits.
Result<Period> days_period(std::int64_t days);

// Where a node sits: N − 1 periods, then the smile key. Tuples compare
// lexicographically, so a map over them stores nodes by expiry, then tenor,
// then key, each period in the `Period` order (1M, 1Y, 2Y, 3M, 6M, 18M).
template <std::size_t N>
struct VolatilityAxes;
template <>
struct VolatilityAxes<2> {
    using Coordinates = std::tuple<Period, F64Key>;
};
template <>
struct VolatilityAxes<3> {
    using Coordinates = std::tuple<Period, Period, F64Key>;
};

template <std::size_t N>
using VolatilityCoordinates = typename VolatilityAxes<N>::Coordinates;
template <std::size_t N>
using VolatilityNodes = std::map<VolatilityCoordinates<N>, Dual>;

// The interpolation position of node coordinates: years of each period, then the key.
template <std::size_t N>
std::array<double, N> grid_position(const VolatilityCoordinates<N>& coordinates) {
    return std::apply(
        [](const auto&... axis) {
            auto value = [](const auto& a) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, Period>)
                    return period_years(a);
                else
                    return a.value();
            };
            return std::array<double, N>{value(axis)...};
        },
        coordinates);
}

// The common part of `InterpolatedVolatilitySurface` (N = 2) and
// `InterpolatedVolatilityCube` (N = 3) over their element interface.
template <std::size_t N, class Interface>
class InterpolatedVolatilityGrid : public Interface {
public:
    VolatilityType volatility_type() const override { return volatility_type_; }
    const MarketIndex& market_index() const override { return market_index_; }
    Date reference_date() const override { return reference_date_; }
    SmileType smile_type() const override { return smile_type_; }
    std::optional<std::vector<std::string>> calibration_instrument_ids() const override {
        return calibration_instrument_ids_;
    }

    // Labels paired in order with the nodes, as long as the shorter; empty without labels.
    PillarList<Dual> pillars() const override;
    std::vector<std::string> pillar_labels() const override { return labels_.value_or(std::vector<std::string>{}); }
    // Every node a fresh tape leaf while the tape records, unlinked otherwise.
    void put_pillars_on_tape() override;

    const VolatilityNodes<N>& nodes() const { return nodes_; }
    ExtrapolationPolicy extrapolation_policy() const { return extrapolation_policy_; }
    const std::optional<std::vector<std::string>>& labels() const { return labels_; }

protected:
    InterpolatedVolatilityGrid(VolatilityNodes<N> nodes, Date reference_date, MarketIndex market_index,
                               VolatilityType volatility_type, SmileType smile_type,
                               ExtrapolationPolicy extrapolation_policy)
        : nodes_(std::move(nodes)),
          reference_date_(reference_date),
          volatility_type_(volatility_type),
          smile_type_(smile_type),
          extrapolation_policy_(extrapolation_policy),
          market_index_(std::move(market_index)) {}

    // The interpolated volatility at a position (years of each period, key);
    // nothing where the policy gives no answer.
    std::optional<Dual> lookup(const std::array<double, N>& position) const;
    // Every node keeps its value and loses its derivative parts and tape link.
    void detach();

    VolatilityNodes<N> nodes_;
    Date reference_date_;
    VolatilityType volatility_type_;
    SmileType smile_type_;
    ExtrapolationPolicy extrapolation_policy_;
    MarketIndex market_index_;
    std::optional<std::vector<std::string>> labels_;
    std::optional<std::vector<std::string>> calibration_instrument_ids_;
};

extern template class InterpolatedVolatilityGrid<2, ADVolatilitySurfaceElement>;
extern template class InterpolatedVolatilityGrid<3, ADVolatilityCubeElement>;

}  // namespace ravelind
