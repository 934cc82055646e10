#pragma once
// One-dimensional interpolation over knots, for plain and differentiable numbers.
//
// Knots must be strictly ascending (not checked); segment search and range
// tests use plain values. The differentiable linear and log-linear rules
// record one tape node per call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <span>

#include "ad/dual.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

// How a curve joins its pillars.
enum class Interpolator : std::uint8_t { Linear, LogLinear, CubicSpline };

// Whether grid interpolation may clamp to the edge of its grid.
enum class ExtrapolationPolicy : std::uint8_t { Reject, Flat };

template <>
struct record::EnumTraits<Interpolator> {
    static constexpr std::string_view name = "Interpolator";
    static constexpr std::array<EnumVariant<Interpolator>, 3> variants{{
        {"Linear", Interpolator::Linear},
        {"LogLinear", Interpolator::LogLinear},
        {"CubicSpline", Interpolator::CubicSpline},
    }};
};

template <>
struct record::EnumTraits<ExtrapolationPolicy> {
    static constexpr std::string_view name = "ExtrapolationPolicy";
    static constexpr std::array<EnumVariant<ExtrapolationPolicy>, 2> variants{{
        {"Reject", ExtrapolationPolicy::Reject},
        {"Flat", ExtrapolationPolicy::Flat},
    }};
};

// Each rule also interpolates differentiable values over plain knots at a
// plain query: where the knots and the query carry no sensitivity (curve
// times), the values are the only children of what is recorded, and the
// result equals that of the differentiable knots.
struct LinearInterpolator {
    template <class T>
    static Result<T> interpolate(const T& x, std::span<const T> xs, std::span<const T> ys, bool extrapolate);
    // Differentiable values over plain knots (see below).
    static Result<Dual> interpolate(double x, std::span<const double> xs, std::span<const Dual> ys, bool extrapolate);
};

struct LogLinearInterpolator {
    template <class T>
    static Result<T> interpolate(const T& x, std::span<const T> xs, std::span<const T> ys, bool extrapolate);
    // Differentiable values over plain knots (see below).
    static Result<Dual> interpolate(double x, std::span<const double> xs, std::span<const Dual> ys, bool extrapolate);
};

// Natural cubic spline: the moment system is built and solved on every call.
struct CubicSplineInterpolator {
    template <class T>
    static Result<T> interpolate(const T& x, std::span<const T> xs, std::span<const T> ys, bool extrapolate);
    static Result<Dual> interpolate(double x, std::span<const double> xs, std::span<const Dual> ys, bool extrapolate);
};

// The rule a curve names, over plain knots at a plain query.
template <class T>
Result<T> interpolate_with(Interpolator rule, double x, std::span<const double> xs, std::span<const T> ys,
                           bool extrapolate) {
    switch (rule) {
        case Interpolator::Linear: return LinearInterpolator::interpolate(x, xs, ys, extrapolate);
        case Interpolator::LogLinear: return LogLinearInterpolator::interpolate(x, xs, ys, extrapolate);
        case Interpolator::CubicSpline: return CubicSplineInterpolator::interpolate(x, xs, ys, extrapolate);
    }
    stop("Interpolator: value without a rule");
}

// The knots [begin, end) whose values an interpolated value at x reads:
// the two knots of its segment, only the anchor when x sits on it (finite
// values); none when every knot may count (the spline's moments couple them).
// Reads that stay outside a moved knot's range give bit-identical values.
struct KnotRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::optional<KnotRange> knots_read(Interpolator rule, double x, std::span<const double> xs);

#define RAVELIND_DECLARE_INTERPOLATE(Rule, T)                                                          \
    extern template Result<T> Rule::interpolate<T>(const T&, std::span<const T>, std::span<const T>, \
                                                   bool);
RAVELIND_DECLARE_INTERPOLATE(LinearInterpolator, double)
RAVELIND_DECLARE_INTERPOLATE(LinearInterpolator, Dual)
RAVELIND_DECLARE_INTERPOLATE(LogLinearInterpolator, double)
RAVELIND_DECLARE_INTERPOLATE(LogLinearInterpolator, Dual)
RAVELIND_DECLARE_INTERPOLATE(CubicSplineInterpolator, double)
RAVELIND_DECLARE_INTERPOLATE(CubicSplineInterpolator, Dual)
#undef RAVELIND_DECLARE_INTERPOLATE

}  // namespace ravelind
