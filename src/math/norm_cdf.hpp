#pragma once
// The standard normal distribution function (Hart's rational approximation).

#include "ad/dual.hpp"

namespace ravelind {

template <class T>
struct NormCDF;

template <>
struct NormCDF<double> {
    static double norm_cdf(double x);
};

// Records the approximation step by step, so its derivative is the
// approximation's own and matches the density to the same accuracy.
template <>
struct NormCDF<Dual> {
    static Dual norm_cdf(const Dual& x);
};

inline double norm_cdf(double x) { return NormCDF<double>::norm_cdf(x); }
inline Dual norm_cdf(const Dual& x) { return NormCDF<Dual>::norm_cdf(x); }

}  // namespace ravelind
