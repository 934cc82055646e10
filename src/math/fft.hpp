#pragma once
// In-place iterative radix-2 Fourier transform over plain or differentiable parts.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "utils/error.hpp"

namespace ravelind {

template <class T>
struct Complex {
    T re;
    T im;
};

// The bit-reversal swaps and the twiddles of one transform length, both
// directions, for transforms repeated at that length: computed once, they
// give the numbers `fft_core` gives.
class FftPlan {
public:
    // The length must be 0, 1 or a power of two.
    static Result<FftPlan> make(std::size_t n);

    std::size_t size() const { return n_; }
    // Kernel exp(−2πi·jk/n) when `forward`, exp(+2πi·jk/n) otherwise; no
    // scaling. The signal has the plan's length.
    template <class T>
    void transform(std::span<Complex<T>> signal, bool forward) const;

private:
    std::size_t n_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> swaps_;
    // Stage of half-length h at offset h − 1: the angles (∓2π/2h)·k, k < h.
    std::vector<double> cos_[2];
    std::vector<double> sin_[2];
};

// Kernel exp(−2πi·jk/n) when `forward`, exp(+2πi·jk/n) otherwise; no scaling.
// The length must be 0, 1 or a power of two.
template <class T>
Result<void> fft_core(std::span<Complex<T>> signal, bool forward);

// The inverse transform with the 1/n normalisation.
Result<void> ifft(std::span<Complex<Dual>> signal);

extern template void FftPlan::transform<double>(std::span<Complex<double>>, bool) const;
extern template void FftPlan::transform<Dual>(std::span<Complex<Dual>>, bool) const;
extern template Result<void> fft_core<double>(std::span<Complex<double>>, bool);
extern template Result<void> fft_core<Dual>(std::span<Complex<Dual>>, bool);

}  // namespace ravelind
