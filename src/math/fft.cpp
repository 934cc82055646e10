/*
 * Computes power-of-two Fourier transforms in place. A plan holds the index swaps and the twiddles
 * of both directions; a transform applies the swaps, then merges blocks of length 2, 4 and so on
 * up to n. The one-off routine builds a plan for each call, and the inverse adds the 1/n scaling
 * on top of it.
 */
#include "math/fft.hpp"

#include <bit>
#include <cmath>
#include <utility>

namespace ravelind {

namespace {

constexpr double two_pi = 6.283185307179586;

// t = w·b for a twiddle (cos, sin).
Complex<double> rotate(const Complex<double>& b, double cos, double sin) {
    return {b.re * cos - b.im * sin, b.re * sin + b.im * cos};
}

// Every product, sum and difference records its own node; the twiddle parts
// are fresh inputs that carry no dependence.
Complex<Dual> rotate(const Complex<Dual>& b, double cos, double sin) {
    const Dual c(cos);
    const Dual s(sin);
    Dual rc = b.re * c;
    Dual is = b.im * s;
    Dual rs = b.re * s;
    Dual ic = b.im * c;
    return {rc - is, rs + ic};
}

template <class T>
Complex<T> plus(const Complex<T>& u, const Complex<T>& t) {
    return {u.re + t.re, u.im + t.im};
}
template <class T>
Complex<T> minus(const Complex<T>& u, const Complex<T>& t) {
    return {u.re - t.re, u.im - t.im};
}

}  // namespace

Result<FftPlan> FftPlan::make(std::size_t n) {
    if (n > 1 && !std::has_single_bit(n)) return Unexpected(RVError::invalid_value("FFT length must be a power of two"));
    FftPlan plan;
    plan.n_ = n;
    // Lengths 0 and 1 are their own transform, so the plan keeps empty tables.
    if (n <= 1) return plan;
    const int bits = std::countr_zero(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        // Reverses the low bits of i: for n = 8, i = 1 (001) gives r = 4 (100).
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
        // Records each pair once; listing it from both sides would swap it back. Indices equal to
        // their reversal stay put.
        if (i < r) plan.swaps_.emplace_back(i, r);
    }
    for (const bool forward : {true, false}) {
        auto& cosines = plan.cos_[forward ? 0 : 1];
        auto& sines = plan.sin_[forward ? 0 : 1];
        // The stages hold 1 + 2 + … + n/2 = n − 1 twiddles.
        cosines.reserve(n - 1);
        sines.reserve(n - 1);
        for (std::size_t len = 2; len <= n; len *= 2) {
            const double step = (forward ? -two_pi : two_pi) / static_cast<double>(len);
            for (std::size_t k = 0; k < len / 2; ++k) {
                // Taken from k directly rather than by repeated rotation, so rounding does not
                // build up along a stage.
                const double angle = step * static_cast<double>(k);
                cosines.push_back(std::cos(angle));
                sines.push_back(std::sin(angle));
            }
        }
    }
    return plan;
}

template <class T>
void FftPlan::transform(std::span<Complex<T>> signal, bool forward) const {
    // The swaps and loops index up to the plan's length, so another length would read out of
    // bounds or transform only part.
    if (signal.size() != n_) stop("FFT plan applied to a signal of another length");
    if (n_ <= 1) return;
    for (const auto& [i, r] : swaps_) std::swap(signal[i], signal[r]);
    const double* cosines = cos_[forward ? 0 : 1].data();
    const double* sines = sin_[forward ? 0 : 1].data();
    for (std::size_t len = 2; len <= n_; len *= 2) {
        const std::size_t half = len / 2;
        // The earlier stages take 1 + 2 + … + half/2 = half − 1 entries; for half = 4 the offset
        // is 3.
        const double* c = cosines + (half - 1);
        const double* s = sines + (half - 1);
        for (std::size_t start = 0; start < n_; start += len) {
            for (std::size_t k = 0; k < half; ++k) {
                // Both operands are read before either slot is written, since the results
                // overwrite them. At length 2, (a, b) becomes (a + b, a − b).
                const Complex<T> u = signal[start + k];
                const Complex<T> t = rotate(signal[start + k + half], c[k], s[k]);
                signal[start + k] = plus(u, t);
                signal[start + k + half] = minus(u, t);
            }
        }
    }
}

template <class T>
Result<void> fft_core(std::span<Complex<T>> signal, bool forward) {
    const FftPlan plan = RV_TRY(FftPlan::make(signal.size()));
    plan.transform(signal, forward);
    return {};
}

Result<void> ifft(std::span<Complex<Dual>> signal) {
    const std::size_t n = signal.size();
    if (n <= 1) return {};
    // Checked here before the plan is built, so the error names the inverse transform.
    if (!std::has_single_bit(n)) return Unexpected(RVError::invalid_value("IFFT length must be a power of two"));
    RV_CHECK(fft_core<Dual>(signal, false));
    const Dual scale(1.0 / static_cast<double>(n));
    for (Complex<Dual>& z : signal) {
        // Scaling goes through the differentiable product, so derivatives carry the 1/n as well.
        z.re *= scale;
        z.im *= scale;
    }
    return {};
}

// The template bodies live in this source file, so each element type used elsewhere must be
// instantiated here to match the header's extern declarations.
template void FftPlan::transform<double>(std::span<Complex<double>>, bool) const;
template void FftPlan::transform<Dual>(std::span<Complex<Dual>>, bool) const;
template Result<void> fft_core<double>(std::span<Complex<double>>, bool);
template Result<void> fft_core<Dual>(std::span<Complex<Dual>>, bool);

}  // namespace ravelind
