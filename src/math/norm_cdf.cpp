/*
 * Computes the area c of the normal tail beyond |x| and turns it into the distribution function by
 * symmetry. Near zero c is the exponential times a ratio of two polynomials, further out a
 * continued fraction, and past the cutoff zero. The double and Dual versions share constants and
 * branches, so a change to one belongs in both.
 */
#include "math/norm_cdf.hpp"

#include <array>
#include <cmath>

namespace ravelind {

namespace {

// Horner coefficients, highest power first.
constexpr std::array<double, 7> numerator{0.0352624965998911, 0.700383064443688, 6.37396220353165, 33.912866078383,
                                          112.079291497871,   221.213596169931,  220.206867912376};
constexpr std::array<double, 8> denominator{0.0883883476483184, 1.75566716318264, 16.064177579207,
                                            86.7807322029461,   296.564248779674, 637.333633378831,
                                            793.826512519948,   440.413735824752};
// The double that 10 divided by the double square root of 2 gives.
constexpr double rational_limit = 7.071067811865475;
// The double nearest the exact square root of 2π.
constexpr double sqrt_two_pi = 2.5066282746310007;
constexpr double tail_cutoff = 37.0;

// Coefficients {a, b, c} give (a * y + b) * y + c, each step rounded once by the fused
// multiply-add.
template <std::size_t N>
double horner(const std::array<double, N>& coefficients, double y) {
    double p = coefficients[0];
    for (std::size_t i = 1; i < N; ++i) p = std::fma(p, y, coefficients[i]);
    return p;
}

template <std::size_t N>
Dual horner(const std::array<double, N>& coefficients, const Dual& y) {
    // Takes the first two coefficients in one step, which keeps the leading one a plain number; N
    // must be at least 2.
    Dual p = y * coefficients[0] + coefficients[1];
    for (std::size_t i = 2; i < N; ++i) p = p * y + coefficients[i];
    return p;
}

}  // namespace

double NormCDF<double>::norm_cdf(double x) {
    const double y = std::abs(x);
    double c = 0.0;
    if (y <= tail_cutoff) {
        const double e = std::exp(-y * y / 2.0);
        if (y < rational_limit) {
            c = e * horner(numerator, y) / horner(denominator, y);
        } else {
            const double b = y + 1.0 / (y + 2.0 / (y + 3.0 / (y + 4.0 / (y + 0.65))));
            c = e / (b * sqrt_two_pi);
        }
    } else if (std::isnan(y)) {
        // NaN fails the cutoff test and is passed on here; an infinite x fails it too but keeps c
        // = 0.
        return y;
    }
    // At x = 0 the ratio is 220.206867912376 / 440.413735824752, so c is 0.5 and both sides meet.
    return x > 0.0 ? 1.0 - c : c;
}

Dual NormCDF<Dual>::norm_cdf(const Dual& x) {
    const bool positive = x.value() > 0.0;
    const double plain_y = std::abs(x.value());
    // The result is built from a bare number, so it carries no derivative by x.
    if (plain_y > tail_cutoff) return Dual(positive ? 1.0 : 0.0);
    // |x| with the same test as the complement below, so the two branches meet at 0.
    const Dual y = positive ? Dual(abs(x)) : Dual(0.0 - x);
    const Dual e = exp((0.0 - y * y) * 0.5);
    Dual c;
    if (plain_y < rational_limit) {
        const Dual p = horner(numerator, y);
        const Dual q = horner(denominator, y);
        c = (e * p) / q;
    } else {
        const Dual b = y + 1.0 / (y + 2.0 / (y + 3.0 / (y + 4.0 / (y + 0.65))));
        c = e / (b * sqrt_two_pi);
    }
    if (positive) return 1.0 - c;
    return c;
}

}  // namespace ravelind
