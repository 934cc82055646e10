/*
 * Interpolates a curve from its knots by a straight line, a constant growth ratio or a natural
 * cubic spline. A call goes from a public interpolate to linear, log_linear or spline, which check
 * knot count, lengths and range, and then to a formula that relies on those checks having passed.
 * The two-point rules find their segment through insertion_index and segment_of, and knots_read
 * repeats that search so its answer matches the knots they use. The spline instead solves for
 * second derivatives over the whole curve. Nothing is kept between calls.
 */
#include "math/interpolation/interpolator.hpp"

#include <cmath>
#include <vector>

namespace ravelind {

namespace {

constexpr const char* no_knots = "Interpolation data must contain at least one x value.";
constexpr const char* too_few_spline_knots = "Cubic spline requires at least 2 data points.";
constexpr const char* length_mismatch = "x and y arrays must have the same length.";
constexpr const char* outside_range = "Extrapolation is not enabled, and the provided value is outside the range.";

// Reads the bare number out of a double or a Dual, so searches and range tests are written once
// and stay outside the derivatives.
template <class T>
double plain(const T& x) {
    return Scalar<T>::value(x);
}

// Insertion index of x: the number of knots below x, a knot equal to x not counted.
template <class T>
std::size_t insertion_index(double x, std::span<const T> xs) {
    // xs must not be empty, since xs[base] is read at the end. The loop keeps xs[base] <= x unless
    // base is still 0. For knots {1, 2, 4} and x = 2, base moves to 1, 4 is rejected, and the
    // result is 1 because 2 < 2 is false.
    std::size_t size = xs.size();
    std::size_t base = 0;
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        // The negated test also moves right for a NaN query, which therefore ends at index n - 1
        // and still gets a valid segment.
        if (!(plain(xs[mid]) > x)) base = mid;
        size -= half;
    }
    return base + (plain(xs[base]) < x ? 1 : 0);
}

// The segment of a query: its two knots and the knot the formula starts from
// (the last knot beyond the right end, so extrapolation extends the last segment).
struct Segment {
    std::size_t lo;
    std::size_t hi;
    std::size_t anchor;
};

// Needs n >= 2. With knots {1, 2, 4}, x = 3 has index 2 and gives {1, 2, 1}, while x = 5 has index
// 3 and gives {1, 2, 2}. A query on an inner knot belongs to the segment on its left.
Segment segment_of(std::size_t e, std::size_t n) {
    if (e == 0) return {0, 1, 0};
    if (e == n) return {n - 2, n - 1, n - 1};
    return {e - 1, e, e - 1};
}

// The unexpected value carries no result type, so one helper serves the checks for both double and
// Dual results.
Unexpected failure(const char* message) { return Unexpected(RVError::interpolation(message)); }

// One node per call on the differentiable side: the whole segment formula.
double linear_formula(double x, double xa, double xlo, double xhi, double ya, double ylo, double yhi) {
    // With knots 2 and 4 holding 20 and 40, x = 3 gives 20 + 1 * 20 / 2 = 30. Beyond the end, x =
    // 5 starts from the last knot and gives 40 + 1 * 20 / 2 = 50.
    return ya + ((x - xa) * (yhi - ylo)) / (xhi - xlo);
}
Dual linear_formula(const Dual& x, const Dual& xa, const Dual& xlo, const Dual& xhi, const Dual& ya,
                    const Dual& ylo, const Dual& yhi) {
    return ya + ((yhi - ylo) * (x - xa)) / (xhi - xlo);
}

double log_linear_formula(double x, double xa, double xlo, double xhi, double ya, double ylo, double yhi) {
    return ya * std::pow(yhi / ylo, (x - xa) / (xhi - xlo));
}
Dual log_linear_formula(const Dual& x, const Dual& xa, const Dual& xlo, const Dual& xhi, const Dual& ya,
                        const Dual& ylo, const Dual& yhi) {
    // The power through exp and ln spelled out: the value is the same, and the
    // partial by the ratio needs no second exponential.
    return ya * exp(log(yhi / ylo) * ((x - xa) / (xhi - xlo)));
}

// Plain knots and a plain query with differentiable values: the same values
// as the formulas above, the knot arithmetic done in doubles.
Dual linear_formula(double x, double xa, double xlo, double xhi, const Dual& ya, const Dual& ylo, const Dual& yhi) {
    return ya + ((yhi - ylo) * (x - xa)) / (xhi - xlo);
}
Dual log_linear_formula(double x, double xa, double xlo, double xhi, const Dual& ya, const Dual& ylo,
                        const Dual& yhi) {
    return ya * exp(log(yhi / ylo) * ((x - xa) / (xhi - xlo)));
}

template <class K, class T>
Result<T> two_point_rule(const K& x, std::span<const K> xs, std::span<const T> ys, bool log_linear) {
    const std::size_t n = xs.size();
    // One knot has no segment, so its value holds at any query let through by the range check;
    // segment_of would otherwise name a knot that does not exist.
    if (n == 1) return ys[0];
    // The types of x, the knots and the values choose the formula overload below, while the
    // segment always comes from plain numbers.
    const Segment s = segment_of(insertion_index(plain(x), xs), n);
    if (log_linear) return log_linear_formula(x, xs[s.anchor], xs[s.lo], xs[s.hi], ys[s.anchor], ys[s.lo], ys[s.hi]);
    return linear_formula(x, xs[s.anchor], xs[s.lo], xs[s.hi], ys[s.anchor], ys[s.lo], ys[s.hi]);
}

// Segment of the spline: the last knot not above x, kept inside [0, n - 2].
template <class T>
std::size_t spline_segment(double x, std::span<const T> xs) {
    // Counts knots <= x, so a query on an inner knot takes the segment to its right, unlike
    // insertion_index. For {1, 2, 4}, x = 2 counts 2 and gives segment 1; x = 4 counts 3 and is
    // held at 1. A NaN query counts 0 and gives segment 0.
    std::size_t count = 0;
    std::size_t lo = 0, hi = xs.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (plain(xs[mid]) <= x)
            lo = mid + 1;
        else
            hi = mid;
    }
    count = lo;
    // At least two knots are required, or this unsigned subtraction wraps around.
    const std::size_t last = xs.size() - 2;
    if (count == 0) return 0;
    return count - 1 < last ? count - 1 : last;
}

double spline_value(double x, std::span<const double> xs, std::span<const double> ys) {
    const std::size_t n = xs.size();
    // Two knots leave no inner moment to solve for. The line is returned here because m would be 0
    // and d[m - 1] below would be out of bounds.
    if (n == 2) return std::fma((ys[1] - ys[0]) / (xs[1] - xs[0]), x - xs[0], ys[0]);
    std::vector<double> h(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) h[i] = xs[i + 1] - xs[i];
    const std::size_t m = n - 2;
    // moments holds the second derivative at each knot. Its first and last entries stay 0, which
    // is the natural end condition; c and d hold the reduced equations of the inner knots.
    std::vector<double> c(m, 0.0), d(m, 0.0), moments(n, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t i = j + 1;
        // The equation of inner knot i is h[i-1] * M[i-1] + diag * M[i] + h[i] * M[i+1] = rhs.
        // Ascending knots make diag larger than the two neighbours together, so the elimination
        // needs no pivoting.
        const double diag = 2.0 * (h[i - 1] + h[i]);
        // For knots {0, 1, 2} with values {0, 1, 0}, the slopes are 1 and -1, so rhs = 6 * (-1 -
        // 1) = -12, diag = 4 and the middle moment is -3.
        const double rhs = 6.0 * ((ys[i + 1] - ys[i]) / h[i] - (ys[i] - ys[i - 1]) / h[i - 1]);
        const double upper = h[i];
        const double lower = h[i - 1];
        if (j == 0) {
            c[0] = upper / diag;
            d[0] = rhs / diag;
        } else {
            // Eliminates M[i-1] with the reduced row before it, so the rows must be handled in
            // ascending order.
            const double denom = std::fma(-lower, c[j - 1], diag);
            c[j] = upper / denom;
            d[j] = std::fma(-lower, d[j - 1], rhs) / denom;
        }
    }
    moments[n - 2] = d[m - 1];
    // Back substitution runs from right to left because each moment needs the one after it. With
    // three knots it starts at i = 0 and does nothing; stopping at 1 leaves the first moment at 0
    // and keeps the unsigned index from wrapping.
    for (std::size_t i = n - 3; i >= 1; --i) moments[i] = std::fma(-c[i - 1], moments[i + 1], d[i - 1]);
    const std::size_t k = spline_segment(x, xs);
    const double dx = xs[k + 1] - xs[k];
    // a and b are the weights of the left and right knot and sum to 1. Outside the knots one of
    // them is negative, which continues the cubic of the end segment.
    const double a = (xs[k + 1] - x) / dx;
    const double b = (x - xs[k]) / dx;
    // a^3 - a and b^3 - b vanish at both ends of the segment, so the curve passes through the
    // given values.
    const double a3 = std::fma(a * a, a, -a);
    const double b3 = std::fma(b * b, b, -b);
    // Continuing the example, x = 0.5 gives a = b = 0.5 and a linear part of 0.5. The correction
    // is -0.375 * -3 / 6 = 0.1875, so the result is 0.6875.
    return std::fma(a, ys[k], b * ys[k + 1]) + dx * dx * std::fma(a3, moments[k], b3 * moments[k + 1]) / 6.0;
}

// Every operation records its own node; 0, 2 and 6 are inputs made once per call.
Dual spline_value(const Dual& x, std::span<const Dual> xs, std::span<const Dual> ys) {
    // Follows the same steps as the double version, so a change to one must be made in the other.
    // That one uses fused multiply-adds and this one rounds each operation, so the last bits may
    // differ.
    const std::size_t n = xs.size();
    const Dual zero(0.0);
    const Dual two(2.0);
    const Dual six(6.0);
    if (n == 2) {
        Dual dy = ys[1] - ys[0];
        Dual dx = xs[1] - xs[0];
        Dual slope = dy / dx;
        Dual run = x - xs[0];
        Dual rise = slope * run;
        return ys[0] + rise;
    }
    std::vector<Dual> h(n - 1, zero);
    for (std::size_t i = 0; i + 1 < n; ++i) h[i] = xs[i + 1] - xs[i];
    const std::size_t m = n - 2;
    std::vector<Dual> c(m, zero), d(m, zero), moments(n, zero);
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t i = j + 1;
        Dual width = h[i - 1] + h[i];
        Dual diag = two * width;
        Dual right_diff = ys[i + 1] - ys[i];
        Dual right_slope = right_diff / h[i];
        Dual left_diff = ys[i] - ys[i - 1];
        Dual left_slope = left_diff / h[i - 1];
        Dual slope_change = right_slope - left_slope;
        Dual rhs = six * slope_change;
        const Dual& upper = h[i];
        const Dual& lower = h[i - 1];
        if (j == 0) {
            c[0] = upper / diag;
            d[0] = rhs / diag;
        } else {
            Dual lc = lower * c[j - 1];
            Dual denom = diag - lc;
            c[j] = upper / denom;
            Dual ld = lower * d[j - 1];
            Dual num = rhs - ld;
            d[j] = num / denom;
        }
    }
    moments[n - 2] = d[m - 1];
    for (std::size_t i = n - 3; i >= 1; --i) {
        Dual cm = c[i - 1] * moments[i + 1];
        moments[i] = d[i - 1] - cm;
    }
    // The segment is picked from the plain value of x, so the choice itself adds nothing to the
    // derivatives.
    const std::size_t k = spline_segment(x.value(), xs);
    Dual dx = xs[k + 1] - xs[k];
    Dual a_num = xs[k + 1] - x;
    Dual a = a_num / dx;
    Dual b_num = x - xs[k];
    Dual b = b_num / dx;
    Dual a2 = a * a;
    Dual a3 = a2 * a;
    Dual a3a = a3 - a;
    Dual b2 = b * b;
    Dual b3 = b2 * b;
    Dual b3b = b3 - b;
    Dual ay = a * ys[k];
    Dual by = b * ys[k + 1];
    Dual linear = ay + by;
    Dual am = a3a * moments[k];
    Dual bm = b3b * moments[k + 1];
    Dual curvature = am + bm;
    Dual dx2 = dx * dx;
    Dual scaled = dx2 * curvature;
    Dual correction = scaled / six;
    return linear + correction;
}

// The checks of each rule, shared by both knot types.
template <class K, class T>
Result<T> linear(const K& x, std::span<const K> xs, std::span<const T> ys, bool extrapolate) {
    // Emptiness is tested first because front() and back() need a knot, and lengths before the
    // formula indexes ys by positions in xs.
    if (xs.empty()) return failure(no_knots);
    if (ys.size() != xs.size()) return failure(length_mismatch);
    const double v = plain(x);
    // Written so that a query that is not a number passes.
    if (!extrapolate && (v < plain(xs.front()) || v > plain(xs.back()))) return failure(outside_range);
    return two_point_rule(x, xs, ys, false);
}

template <class K, class T>
Result<T> log_linear(const K& x, std::span<const K> xs, std::span<const T> ys, bool extrapolate) {
    if (xs.empty()) return failure(no_knots);
    if (ys.size() != xs.size()) return failure(length_mismatch);
    const double v = plain(x);
    // Written so that a query that is not a number fails.
    if (!extrapolate && !(v >= plain(xs.front()) && v <= plain(xs.back()))) return failure(outside_range);
    return two_point_rule(x, xs, ys, true);
}

template <class T>
Result<T> spline(const T& x, std::span<const T> xs, std::span<const T> ys, bool extrapolate) {
    // Must come before the rest: spline_segment and the solver both subtract 2 from the knot
    // count. As in linear, a NaN query passes the range test.
    if (xs.size() < 2) return failure(too_few_spline_knots);
    if (ys.size() != xs.size()) return failure(length_mismatch);
    const double v = plain(x);
    if (!extrapolate && (v < plain(xs.front()) || v > plain(xs.back()))) return failure(outside_range);
    return spline_value(x, xs, ys);
}

// A number with the plain value and no node.
Dual unlinked(double x) { return Dual::constant(nested_constant(x)); }

}  // namespace

template <class T>
Result<T> LinearInterpolator::interpolate(const T& x, std::span<const T> xs, std::span<const T> ys,
                                          bool extrapolate) {
    return linear(x, xs, ys, extrapolate);
}

// Here K is double and T is Dual, so the formula overload with plain knots is picked and
// derivatives flow through the values alone.
Result<Dual> LinearInterpolator::interpolate(double x, std::span<const double> xs, std::span<const Dual> ys,
                                             bool extrapolate) {
    return linear(x, xs, ys, extrapolate);
}

template <class T>
Result<T> LogLinearInterpolator::interpolate(const T& x, std::span<const T> xs, std::span<const T> ys,
                                             bool extrapolate) {
    return log_linear(x, xs, ys, extrapolate);
}

Result<Dual> LogLinearInterpolator::interpolate(double x, std::span<const double> xs, std::span<const Dual> ys,
                                                bool extrapolate) {
    return log_linear(x, xs, ys, extrapolate);
}

template <class T>
Result<T> CubicSplineInterpolator::interpolate(const T& x, std::span<const T> xs, std::span<const T> ys,
                                               bool extrapolate) {
    return spline(x, xs, ys, extrapolate);
}

// The spline records its every step anyway; its knots enter as numbers without nodes.
Result<Dual> CubicSplineInterpolator::interpolate(double x, std::span<const double> xs, std::span<const Dual> ys,
                                                  bool extrapolate) {
    // Owns the converted knots that the span below refers to, so it has to live until spline
    // returns.
    std::vector<Dual> knots;
    knots.reserve(xs.size());
    for (double k : xs) knots.push_back(unlinked(k));
    return spline(unlinked(x), std::span<const Dual>(knots), ys, extrapolate);
}

std::optional<KnotRange> knots_read(Interpolator rule, double x, std::span<const double> xs) {
    if (rule == Interpolator::CubicSpline) return std::nullopt;
    const std::size_t n = xs.size();
    // A single knot is read whatever x is, and no knots give the empty range [0, 0).
    if (n <= 1) return KnotRange{0, n};
    const Segment s = segment_of(insertion_index(x, xs), n);
    // The formula starts from the anchor: at it the step is exactly zero,
    // unless the segment has no width.
    if (x == xs[s.anchor] && xs[s.hi] > xs[s.lo]) return KnotRange{s.anchor, s.anchor + 1};
    // With ascending knots the single-knot case above arises just at the first knot, as an inner
    // anchor lies strictly below x. For {1, 2, 4}, x = 1 gives [0, 1) and x = 2 gives [0, 2).
    return KnotRange{s.lo, s.hi + 1};
}

// The template bodies live here and the header declares these instances extern, so another number
// type needs a line in both places or it will not link.
#define RAVELIND_DEFINE_INTERPOLATE(Rule, T) \
    template Result<T> Rule::interpolate<T>(const T&, std::span<const T>, std::span<const T>, bool);
RAVELIND_DEFINE_INTERPOLATE(LinearInterpolator, double)
RAVELIND_DEFINE_INTERPOLATE(LinearInterpolator, Dual)
RAVELIND_DEFINE_INTERPOLATE(LogLinearInterpolator, double)
RAVELIND_DEFINE_INTERPOLATE(LogLinearInterpolator, Dual)
RAVELIND_DEFINE_INTERPOLATE(CubicSplineInterpolator, double)
RAVELIND_DEFINE_INTERPOLATE(CubicSplineInterpolator, Dual)
#undef RAVELIND_DEFINE_INTERPOLATE

}  // namespace ravelind
