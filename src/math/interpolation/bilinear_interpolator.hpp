#pragma once
// Multilinear interpolation over scattered nodes in two or three dimensions.
//
// Nodes need not form a full grid: each run of nodes sharing a coordinate is
// interpolated on its own along the next axis. Failures are absent results;
// the caller names what was asked for in its own error.

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "math/interpolation/interpolator.hpp"

namespace ravelind {

// Values that can be blended: a + t·(b − a) for a plain weight t.
template <class T>
struct BilinearValue;

template <>
struct BilinearValue<double> {
    static double lerp(double a, double b, double t) { return a + t * (b - a); }
};

template <>
struct BilinearValue<Dual> {
    // One node with the two operands as children, partials 1 − t and t.
    static Dual lerp(const Dual& a, const Dual& b, double t);
};

template <class T>
struct BilinearPoint {
    double x;
    double y;
    T value;
};

template <class T>
struct TrilinearPoint {
    double x;
    double y;
    double z;
    T value;
};

template <std::size_t N, class T>
using GridPoint = std::pair<std::array<double, N>, T>;

// The multilinear routine for N axes; `flat` allows clamping to the edge of a run.
template <std::size_t N, class T>
std::optional<T> interpolate(const std::array<double, N>& query, std::vector<GridPoint<N, T>> points, bool flat);

struct BilinearInterpolator {
    template <class T>
    static std::optional<T> interpolate_with_extrapolation(std::vector<BilinearPoint<T>> points,
                                                           const std::array<double, 2>& query,
                                                           ExtrapolationPolicy policy);
};

struct TrilinearInterpolator {
    template <class T>
    static std::optional<T> interpolate_with_extrapolation(std::vector<TrilinearPoint<T>> points,
                                                           const std::array<double, 3>& query,
                                                           ExtrapolationPolicy policy);
};

extern template std::optional<double> interpolate<2, double>(const std::array<double, 2>&,
                                                             std::vector<GridPoint<2, double>>, bool);
extern template std::optional<Dual> interpolate<2, Dual>(const std::array<double, 2>&,
                                                         std::vector<GridPoint<2, Dual>>, bool);
extern template std::optional<double> interpolate<3, double>(const std::array<double, 3>&,
                                                             std::vector<GridPoint<3, double>>, bool);
extern template std::optional<Dual> interpolate<3, Dual>(const std::array<double, 3>&,
                                                         std::vector<GridPoint<3, Dual>>, bool);
extern template std::optional<double> BilinearInterpolator::interpolate_with_extrapolation<double>(
    std::vector<BilinearPoint<double>>, const std::array<double, 2>&, ExtrapolationPolicy);
extern template std::optional<Dual> BilinearInterpolator::interpolate_with_extrapolation<Dual>(
    std::vector<BilinearPoint<Dual>>, const std::array<double, 2>&, ExtrapolationPolicy);
extern template std::optional<double> TrilinearInterpolator::interpolate_with_extrapolation<double>(
    std::vector<TrilinearPoint<double>>, const std::array<double, 3>&, ExtrapolationPolicy);
extern template std::optional<Dual> TrilinearInterpolator::interpolate_with_extrapolation<Dual>(
    std::vector<TrilinearPoint<Dual>>, const std::array<double, 3>&, ExtrapolationPolicy);

}  // namespace ravelind
