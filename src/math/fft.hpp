#pragma once
// In-place iterative radix-2 Fourier transform over plain or differentiable parts.

#include <span>

#include "ad/dual.hpp"
#include "utils/error.hpp"

namespace ravelind {

template <class T>
struct Complex {
    T re;
    T im;
};

// Kernel exp(−2πi·jk/n) when `forward`, exp(+2πi·jk/n) otherwise; no scaling.
// The length must be 0, 1 or a power of two.
template <class T>
Result<void> fft_core(std::span<Complex<T>> signal, bool forward);

// The inverse transform with the 1/n normalisation.
Result<void> ifft(std::span<Complex<Dual>> signal);

extern template Result<void> fft_core<double>(std::span<Complex<double>>, bool);
extern template Result<void> fft_core<Dual>(std::span<Complex<Dual>>, bool);

}  // namespace ravelind
