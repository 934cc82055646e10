/*
 * Interpolates over scattered nodes one axis at a time. The points are checked, sorted
 * lexicographically and handed as a view to a recursive routine, which picks the two neighbouring
 * coordinates on the current axis, solves each one's slice on the remaining axes and blends the
 * two results. The two- and three-dimensional entry points only repack their points and turn the
 * policy into a flag. An absent result at any depth makes the whole answer absent.
 */
#include "math/interpolation/bilinear_interpolator.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace ravelind {

// The value is computed first, outside the tape; a node is recorded only while the tape is
// recording, otherwise the result is a constant without links to a or b.
Dual BilinearValue<Dual>::lerp(const Dual& a, const Dual& b, double t) {
    const NestedFwd weight = nested_constant(t);
    const NestedFwd value = a.fwd() + weight * (b.fwd() - a.fwd());
    if (!tape_recording()) return Dual::constant(value);
    // Two leaves, not the three occurrences of a + t·(b − a), so the
    // partials are exactly 1 − t and t.
    return TapeHolder::with_tape([&](Tape& tape) {
        TapeNode& node = tape.begin_node();
        a.push_adj(node, nested_one - weight);
        b.push_adj(node, weight);
        return Dual::linked(value, tape.push_node(node));
    });
}

namespace {

// A view into the sorted points; slicing it copies no values.
template <std::size_t N, class T>
using Run = std::span<const GridPoint<N, T>>;

// Binary search, which needs the run ordered on this axis. That holds because the points are
// sorted lexicographically and a run shares its coordinates on the axes before `depth`.
template <std::size_t N, class T>
std::size_t first_not_below(Run<N, T> run, std::size_t depth, double e) {
    return static_cast<std::size_t>(
        std::partition_point(run.begin(), run.end(), [&](const auto& p) { return p.first[depth] < e; }) -
        run.begin());
}

// With `<=` the index lands past all nodes equal to e, so it also ends a group of equal
// coordinates.
template <std::size_t N, class T>
std::size_t first_above(Run<N, T> run, std::size_t depth, double e) {
    return static_cast<std::size_t>(
        std::partition_point(run.begin(), run.end(), [&](const auto& p) { return p.first[depth] <= e; }) -
        run.begin());
}

// The points of a run whose coordinate on `depth` equals e.
template <std::size_t N, class T>
Run<N, T> sub_run(Run<N, T> run, std::size_t depth, double e) {
    // For coordinates 1, 1, 2, 2, 3 and e = 2, begin is 2 and end is 4.
    const std::size_t begin = first_not_below<N, T>(run, depth, e);
    const std::size_t end = first_above<N, T>(run, depth, e);
    return run.subspan(begin, end - begin);
}

// Values 1, 3, 5, 7 at (0,0), (0,1), (1,0), (1,1) and query (0.25, 0.5): the slice x = 0 gives 2,
// the slice x = 1 gives 6, and the blend is 2 + 0.25·4 = 3.
template <std::size_t N, class T>
std::optional<T> interpolate_slice(const std::array<double, N>& q, Run<N, T> run, std::size_t depth, bool flat) {
    if (run.empty()) return std::nullopt;
    // All coordinates are fixed by now and duplicates were rejected, so exactly one point is left.
    if (depth == N) return run.front().second;
    const double lo = run.front().first[depth];
    const double hi = run.back().first[depth];
    const double qd = q[depth];
    // The range is that of this run alone: a slice with fewer nodes can miss the query even when
    // the whole set spans it.
    if (qd < lo || qd > hi) {
        if (!flat) return std::nullopt;
        // The edge is a node's own coordinate, so the sub-run below is not empty.
        const double e = qd < lo ? lo : hi;
        return interpolate_slice<N, T>(q, sub_run<N, T>(run, depth, e), depth + 1, flat);
    }
    // The query is at least `lo`, so c is at least 1 and c − 1 is the last node at or below it.
    const std::size_t c = first_above<N, T>(run, depth, qd);
    const double x0 = run[c - 1].first[depth];
    std::optional<T> r0 = interpolate_slice<N, T>(q, sub_run<N, T>(run, depth, x0), depth + 1, flat);
    if (!r0) return std::nullopt;
    // Must come before run[c] is read: at the upper edge c equals the run's size. It also spares a
    // query on a node from needing the next slice.
    if (qd == x0) return r0;
    const double x1 = run[c].first[depth];
    const std::size_t end = first_above<N, T>(run, depth, x1);
    // Starts at c, the first node with coordinate x1, so only the end needs a search.
    std::optional<T> r1 = interpolate_slice<N, T>(q, run.subspan(c, end - c), depth + 1, flat);
    if (!r1) return std::nullopt;
    // x1 lies strictly above x0, so the division is by a positive width and the weight falls
    // between 0 and 1.
    return BilinearValue<T>::lerp(*r0, *r1, (qd - x0) / (x1 - x0));
}

}  // namespace

template <std::size_t N, class T>
std::optional<T> interpolate(const std::array<double, N>& query, std::vector<GridPoint<N, T>> points, bool flat) {
    // A NaN query would fail both range comparisons and pass as inside the run.
    for (double q : query)
        if (!std::isfinite(q)) return std::nullopt;
    if (points.empty()) return std::nullopt;
    for (auto& [coords, value] : points) {
        if (!std::isfinite(Scalar<T>::value(value))) return std::nullopt;
        for (double& c : coords) {
            if (!std::isfinite(c)) return std::nullopt;
            // −0 and +0 are one coordinate.
            if (c == 0.0) c = 0.0;
        }
    }
    // Array comparison is lexicographic, the order the binary searches rely on; it also puts equal
    // coordinates side by side for the duplicate check.
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Two nodes at one place are refused even when their values agree.
    for (std::size_t i = 1; i < points.size(); ++i)
        if (points[i - 1].first == points[i].first) return std::nullopt;
    return interpolate_slice<N, T>(query, Run<N, T>(points), 0, flat);
}

template <class T>
std::optional<T> BilinearInterpolator::interpolate_with_extrapolation(std::vector<BilinearPoint<T>> points,
                                                                      const std::array<double, 2>& query,
                                                                      ExtrapolationPolicy policy) {
    std::vector<GridPoint<2, T>> grid;
    grid.reserve(points.size());
    for (auto& p : points) grid.push_back({{p.x, p.y}, std::move(p.value)});
    // Under a policy other than Flat, a query outside a run it meets gives an absent result.
    return interpolate<2, T>(query, std::move(grid), policy == ExtrapolationPolicy::Flat);
}

template <class T>
std::optional<T> TrilinearInterpolator::interpolate_with_extrapolation(std::vector<TrilinearPoint<T>> points,
                                                                       const std::array<double, 3>& query,
                                                                       ExtrapolationPolicy policy) {
    // Same path as in two dimensions, with z as the last and innermost axis.
    std::vector<GridPoint<3, T>> grid;
    grid.reserve(points.size());
    for (auto& p : points) grid.push_back({{p.x, p.y, p.z}, std::move(p.value)});
    return interpolate<3, T>(query, std::move(grid), policy == ExtrapolationPolicy::Flat);
}

// Definitions matching the header's extern declarations; another axis count or value type needs
// its own entry in both files.
template std::optional<double> interpolate<2, double>(const std::array<double, 2>&,
                                                      std::vector<GridPoint<2, double>>, bool);
template std::optional<Dual> interpolate<2, Dual>(const std::array<double, 2>&, std::vector<GridPoint<2, Dual>>,
                                                  bool);
template std::optional<double> interpolate<3, double>(const std::array<double, 3>&,
                                                      std::vector<GridPoint<3, double>>, bool);
template std::optional<Dual> interpolate<3, Dual>(const std::array<double, 3>&, std::vector<GridPoint<3, Dual>>,
                                                  bool);
template std::optional<double> BilinearInterpolator::interpolate_with_extrapolation<double>(
    std::vector<BilinearPoint<double>>, const std::array<double, 2>&, ExtrapolationPolicy);
template std::optional<Dual> BilinearInterpolator::interpolate_with_extrapolation<Dual>(
    std::vector<BilinearPoint<Dual>>, const std::array<double, 2>&, ExtrapolationPolicy);
template std::optional<double> TrilinearInterpolator::interpolate_with_extrapolation<double>(
    std::vector<TrilinearPoint<double>>, const std::array<double, 3>&, ExtrapolationPolicy);
template std::optional<Dual> TrilinearInterpolator::interpolate_with_extrapolation<Dual>(
    std::vector<TrilinearPoint<Dual>>, const std::array<double, 3>&, ExtrapolationPolicy);

}  // namespace ravelind
