/*
 * Checks a Sobol generator from its direction table up to its scrambled output. The table is
 * rebuilt from published polynomials and initial integers through continued(), then compared with
 * the stored rows and with unscrambled points formed from the definition. The scrambled uniforms
 * are pinned to stored values and tested for stratification in one and two dimensions, and the
 * normals for an exact mirror. The table and the unscrambled points are held bit-reversed, so
 * reversed() stands between them and the usual fixed-point form.
 */
#include "models/sobol.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ravelind {
namespace {

TEST(SobolUniform, ReferenceValues) {
    const struct {
        std::uint32_t sample;
        std::uint64_t dimension, block, seed;
        double expected;
    } cases[] = {
        {0, 0, 0, 42, 0.9898844957351685},
        {0, 1, 0, 42, 0.6608899831771851},
        {2, 1, 0, 42, 0.9672057628631592},
        {1, 5, 0, 42, 0.11411690711975098},
        // Dimension block and block both saturate to 2^32 - 1.
        {65535, std::uint64_t{1} << 41, std::uint64_t{1} << 33, 7, 0.632906436920166},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sample << ", " << c.dimension << ", " << c.block << ", " << c.seed);
        EXPECT_EQ(sobol_uniform(c.sample, c.dimension, c.block, c.seed), c.expected);
    }
}

TEST(SobolNormal, FirstDrawOfTheDefaultSeedAndItsMirror) {
    const double z = sobol_normal(0, 0, 0, 42, 1.0);
    const double expected = -0.07573307056098276;
    // Doubles of the same sign are ordered like their bit patterns, so the difference of the two
    // patterns counts the representable steps between them. A result of the wrong sign would give
    // a huge count.
    const auto ulps = std::bit_cast<std::int64_t>(z) - std::bit_cast<std::int64_t>(expected);
    EXPECT_LE(std::abs(ulps), 4) << z;
    EXPECT_EQ(sobol_normal(0, 0, 0, 42, -1.0), -z);
    for (std::uint32_t i : {1u, 17u, 65535u})
        EXPECT_EQ(sobol_normal(i, 9, 3, 5, -1.0), -sobol_normal(i, 9, 3, 5, 1.0));
    // Another block is an independent copy; the same dimension 256 later another scrambling.
    EXPECT_NE(sobol_uniform(0, 0, 1, 42), sobol_uniform(0, 0, 0, 42));
    EXPECT_NE(sobol_uniform(3, 256, 0, 42), sobol_uniform(3, 0, 0, 42));
}

// The published degree s, inner coefficients a (a_1 the highest bit) and
// initial direction integers of every dimension but 0, continued by the
// recurrence.
struct Published {
    std::uint32_t dimension, s, a;
    std::vector<std::uint32_t> m;
};

const Published published[] = {
#include "sobol_published.inc"
};

// Extends the s initial integers to the 16 of a table row. Each new m_j is m_(j-s) XOR 2^s
// m_(j-s), XOR 2^k m_(j-k) for each inner coefficient a_k that is set. With s = 1, a = 0 and m =
// {1} the row starts 1, 3, 5, 15. p.m must hold s entries, since the first step already reads m[0]
// to m[s - 1].
std::vector<std::uint32_t> continued(const Published& p) {
    std::vector<std::uint32_t> m = p.m;
    for (std::uint32_t j = p.s; j < 16; ++j) {
        std::uint32_t v = m[j - p.s] ^ (m[j - p.s] << p.s);
        for (std::uint32_t k = 1; k < p.s; ++k)
            if ((p.a >> (p.s - 1 - k)) & 1u) v ^= m[j - k] << k;
        m.push_back(v);
    }
    return m;
}

std::uint32_t reversed(std::uint32_t x) {
    std::uint32_t out = 0;
    for (int b = 0; b < 32; ++b) out |= ((x >> b) & 1u) << (31 - b);
    return out;
}

TEST(SobolTable, RowsFollowTheRecurrence) {
    for (std::uint32_t j = 0; j < 16; ++j) EXPECT_EQ(detail::sobol_direction(0, j), std::uint32_t{1} << j);
    for (const Published& p : published) {
        SCOPED_TRACE(p.dimension);
        const std::vector<std::uint32_t> m = continued(p);
        // As a 32-bit fraction m_j / 2^(j+1) is m_j << (31 - j), and the table keeps it reversed:
        // m_1 = 3 becomes 0xC0000000, which reverses to 3.
        for (std::uint32_t j = 0; j < 16; ++j)
            EXPECT_EQ(detail::sobol_direction(p.dimension, j), reversed(m[j] << (31 - j))) << "entry " << j;
    }
}

// x^s + a_1 x^(s-1) + ... + a_(s-1) x + 1 as bits, is primitive when x has
// order 2^s - 1 modulo it.
bool primitive(std::uint32_t s, std::uint32_t a) {
    const std::uint32_t poly = (1u << s) | (a << 1) | 1u;
    std::uint32_t power = 1;
    for (std::uint32_t k = 1; k <= (1u << s) - 1; ++k) {
        power <<= 1;
        // Reducing as soon as bit s appears keeps the power below degree s. For s = 2, a = 1 the
        // powers run 2, 3, 1 and reach 1 at k = 3 = 2^2 - 1, so the polynomial is primitive; a = 0
        // gives 2, 1 and stops too early, at k = 2.
        if (power & (1u << s)) power ^= poly;
        if (power == 1) return k == (1u << s) - 1;
    }
    return false;
}

// Dimension d takes the d-th primitive polynomial, by degree and then by its
// coefficients read as a number.
TEST(SobolTable, EachDimensionTakesTheNextPrimitivePolynomial) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> polynomials;
    // A degree once begun is finished, so the list may run past 255; the comparison uses its first
    // 255.
    for (std::uint32_t s = 1; polynomials.size() < 255; ++s)
        for (std::uint32_t a = 0; a < (1u << (s - 1)); ++a)
            if (primitive(s, a)) polynomials.emplace_back(s, a);
    // Fatal, because the loop below indexes published up to 254.
    ASSERT_EQ(std::size(published), 255u);
    for (std::uint32_t d = 1; d <= 255; ++d) {
        const Published& p = published[d - 1];
        SCOPED_TRACE(p.dimension);
        EXPECT_EQ(p.dimension, d);
        EXPECT_EQ((std::pair{p.s, p.a}), polynomials[d - 1]);
        EXPECT_EQ(p.m.size(), p.s);
    }
}

// x_i = XOR over the set bits b of i of m_b / 2^(b+1).
TEST(SobolTable, UnscrambledPointsMatchTheDefinition) {
    for (const Published& p : published) {
        SCOPED_TRACE(p.dimension);
        const std::vector<std::uint32_t> m = continued(p);
        for (std::uint32_t i = 0; i < 4096; ++i) {
            std::uint32_t x = 0;
            for (std::uint32_t b = 0; b < 16; ++b)
                if ((i >> b) & 1u) x ^= m[b] << (31 - b);
            ASSERT_EQ(reversed(detail::sobol_reversed(reversed(i), p.dimension)), x) << "index " << i;
        }
    }
    // Dimension 0 is the van der Corput sequence.
    for (std::uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(reversed(detail::sobol_reversed(reversed(i), 0)), reversed(i));
}

// Index of the cell of width 2^-bits that holds u: 0.66 with 2 bits gives floor(2.64) = 2. u must
// be below 1 to stay inside the 2^bits cells.
std::size_t cell(double u, int bits) { return static_cast<std::size_t>(std::floor(std::ldexp(u, bits))); }

TEST(SobolUniform, FirstPowerOfTwoSamplesStratify) {
    for (std::uint64_t seed : {42u, 7u})
        for (std::uint64_t dimension : {0u, 1u, 255u, 256u, 1000u})
            for (int k = 1; k <= 16; ++k) {
                const std::uint32_t n = std::uint32_t{1} << k;
                // With n samples for n cells, a full count also means that no two samples share a
                // cell.
                std::vector<bool> hit(n, false);
                for (std::uint32_t i = 0; i < n; ++i) hit[cell(sobol_uniform(i, dimension, 0, seed), k)] = true;
                ASSERT_EQ(std::count(hit.begin(), hit.end(), true), n)
                    << "seed " << seed << " dimension " << dimension << " k " << k;
            }
}

TEST(SobolUniform, FirstPowerOfTwoPairsFillEveryElementaryBox) {
    for (std::uint64_t seed : {42u, 7u})
        for (int k = 1; k <= 16; ++k) {
            const std::uint32_t n = std::uint32_t{1} << k;
            std::vector<double> u0(n), u1(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                u0[i] = sobol_uniform(i, 0, 0, seed);
                u1[i] = sobol_uniform(i, 1, 0, seed);
            }
            for (int a = 0; a <= k; ++a) {
                std::vector<bool> hit(n, false);
                // The a leading bits of u0 go above the k - a bits of u1, which numbers the n
                // boxes of one shape. For k = 3 and a = 1 the pair (0.6, 0.3) has cells 1 and 1
                // and lands in box 5.
                for (std::uint32_t i = 0; i < n; ++i) hit[(cell(u0[i], a) << (k - a)) | cell(u1[i], k - a)] = true;
                ASSERT_EQ(std::count(hit.begin(), hit.end(), true), n) << "seed " << seed << " k " << k << " a " << a;
            }
        }
}

TEST(SobolUniform, StaysInsideTheOpenInterval) {
    double lo = 1, hi = 0;
    for (std::uint32_t i = 0; i < 65536; ++i) {
        const double u = sobol_uniform(i, 3, 0, 42);
        lo = std::min(lo, u);
        hi = std::max(hi, u);
    }
    EXPECT_GE(lo, 1e-12);
    EXPECT_LE(hi, 0.999999999999);
}

}  // namespace
}  // namespace ravelind
