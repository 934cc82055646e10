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

template <class T>
Result<void> fft_core(std::span<Complex<T>> signal, bool forward) {
    const std::size_t n = signal.size();
    if (n <= 1) return {};
    if (!std::has_single_bit(n)) return Unexpected(RVError::invalid_value("FFT length must be a power of two"));
    const int bits = std::countr_zero(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
        if (i < r) std::swap(signal[i], signal[r]);
    }
    for (std::size_t len = 2; len <= n; len *= 2) {
        const std::size_t half = len / 2;
        const double step = (forward ? -two_pi : two_pi) / static_cast<double>(len);
        for (std::size_t s = 0; s < n; s += len) {
            for (std::size_t k = 0; k < half; ++k) {
                const double angle = step * static_cast<double>(k);
                const Complex<T> u = signal[s + k];
                const Complex<T> t = rotate(signal[s + k + half], std::cos(angle), std::sin(angle));
                signal[s + k] = plus(u, t);
                signal[s + k + half] = minus(u, t);
            }
        }
    }
    return {};
}

Result<void> ifft(std::span<Complex<Dual>> signal) {
    const std::size_t n = signal.size();
    if (n <= 1) return {};
    if (!std::has_single_bit(n)) return Unexpected(RVError::invalid_value("IFFT length must be a power of two"));
    RV_CHECK(fft_core<Dual>(signal, false));
    const Dual scale(1.0 / static_cast<double>(n));
    for (Complex<Dual>& z : signal) {
        z.re *= scale;
        z.im *= scale;
    }
    return {};
}

template Result<void> fft_core<double>(std::span<Complex<double>>, bool);
template Result<void> fft_core<Dual>(std::span<Complex<Dual>>, bool);

}  // namespace ravelind
