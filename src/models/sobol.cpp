/*
 * Computes scrambled Sobol draws directly from their coordinates, with no generator state.
 * sobol_uniform hashes the seed, the block and the high dimension bits into one word, shuffles the
 * sample index with it, XORs the matching direction numbers and scrambles the result; sobol_normal
 * combines two such uniforms. Words are bit-reversed around each scramble because owen carries
 * changes only from low bits to higher ones.
 */
#include "models/sobol.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "utils/integer.hpp"

namespace ravelind {

namespace {

constexpr std::uint32_t directions[256][16] = {
#include "models/sobol_directions.inc"
};

constexpr std::uint32_t value_keys[4] = {0x912F69BAu, 0x174F18ABu, 0x691E72CAu, 0xB40CC1B8u};

// Swaps single bits, pairs, nibbles and then bytes: 1 becomes 2, 8, 0x80 and finally 0x80000000.
std::uint32_t reverse_bits(std::uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    return std::byteswap(x);
}

std::uint32_t hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// The hashed Owen scramble of a bit-reversed word: each bit is flipped by a
// hash of the bits above it in the original order.
std::uint32_t owen(std::uint32_t x, std::uint32_t h) {
    // Even multipliers let a bit change only through the bits below it; the odd multiplier two
    // steps down loses no information.
    x ^= x * 0x3D20ADEAu;
    x += h;
    x *= (h >> 16) | 1u;
    x ^= x * 0x05526C56u;
    x ^= x * 0x53A22864u;
    return x;
}

std::uint32_t saturated32(std::uint64_t x) {
    return x > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(x);
}

}  // namespace

std::uint32_t detail::sobol_direction(std::uint32_t dimension, std::uint32_t j) { return directions[dimension][j]; }

std::uint32_t detail::sobol_reversed(std::uint32_t reversed_index, std::uint32_t dimension) {
    const std::uint32_t* row = directions[dimension];
    std::uint32_t v = 0;
    for (std::uint32_t j = 0; j < 16; ++j)
        if ((reversed_index >> (31 - j)) & 1u) v ^= row[j];
    return v;
}

double sobol_uniform(std::uint32_t sample, std::uint64_t dimension, std::uint64_t block, std::uint64_t seed) {
    const std::uint32_t folded = static_cast<std::uint32_t>(seed) ^ static_cast<std::uint32_t>(seed >> 32);
    const std::uint32_t w = folded + saturated32(dimension >> 8) * 0x9E3779B9u + saturated32(block) * 0x85EBCA6Bu;
    // The mask keeps the 16 bits the table covers. Sample bits above the sixteenth still count,
    // since owen carries them upward first.
    const std::uint32_t index = owen(reverse_bits(sample), hash(w ^ 0x9F38B5A1u)) & 0xFFFF0000u;
    // Dimension 261 gives set 1 and q 1, hence row 5, the row of dimension 5; its high part, 1,
    // has already changed w.
    const std::uint32_t set = static_cast<std::uint32_t>(dimension >> 2) & 63u;
    const std::uint32_t q = static_cast<std::uint32_t>(dimension) & 3u;
    std::uint32_t v = detail::sobol_reversed(index, 4 * set + q);
    const std::uint32_t h2 = hash((w * 0x9C8F2D3Bu) ^ set ^ value_keys[q] ^ 0xE6FE3BEBu);
    v = reverse_bits(owen(v, h2));
    // The top 23 bits become the mantissa of a float in [1, 2), and subtracting 1 is exact.
    const float unit = std::bit_cast<float>(0x3F800000u | (v >> 9)) - 1.0f;
    // Raising 0 to 1e-12 keeps the logarithm in sobol_normal finite.
    return std::fmin(std::fmax(static_cast<double>(unit), 1e-12), 0.999999999999);
}

double sobol_normal(std::uint32_t sample, std::uint64_t dimension, std::uint64_t block, std::uint64_t seed,
                    double scale) {
    const std::uint64_t first = saturating_add(dimension, dimension);
    const double u1 = sobol_uniform(sample, first, block, seed);
    const double u2 = sobol_uniform(sample, saturating_add(first, 1), block, seed);
    return (scale * std::sqrt(std::log(u1) * -2.0)) * std::cos(u2 * 6.283185307179586);
}

}  // namespace ravelind
