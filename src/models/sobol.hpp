#pragma once
// Scrambled Sobol draws addressed by coordinates: a path's numbers depend only
// on its sample index, the draw's dimension, the block and the seed, so any
// path can be regenerated alone, in any order, on any thread.

#include <cstdint>

namespace ravelind {

// A uniform in [1e-12, 0.999999999999] on a grid of 2^-23: the 16-bit Sobol
// sequence of the dimension (Joe-Kuo direction numbers, 256 dimensions, the
// same numbers again every 256 under a new scrambling seed) with a hashed
// Owen scramble of the index and of the value.
double sobol_uniform(std::uint32_t sample, std::uint64_t dimension, std::uint64_t block, std::uint64_t seed);

// scale * a standard normal from the uniforms of dimensions 2d and 2d + 1
// (Box-Muller, cosine branch): scale -1 gives exactly the negated number.
double sobol_normal(std::uint32_t sample, std::uint64_t dimension, std::uint64_t block, std::uint64_t seed,
                    double scale);

namespace detail {

// Entry j of dimension d (d < 256) of the bit-reversed direction numbers.
std::uint32_t sobol_direction(std::uint32_t dimension, std::uint32_t j);
// The bit-reversed Sobol word of dimension d (d < 256) for the index whose
// bit-reversed form is given; only its 16 highest bits are read.
std::uint32_t sobol_reversed(std::uint32_t reversed_index, std::uint32_t dimension);

}  // namespace detail

}  // namespace ravelind
