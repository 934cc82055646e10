/*
 * Computes a keyed 64-bit digest of a byte sequence and narrows it to a Python hash. Full 8-byte
 * words are absorbed with one round each, then a last word carries the leftover bytes and the
 * length, and three more rounds finish. Words are assembled by shifts, so the digest does not
 * depend on the machine's byte order.
 */
#include "lib/siphash.hpp"

#include <array>
#include <bit>

namespace ravelind::py {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// `n` is at most 8; zero bytes give 0.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < n; ++i) out |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return out;
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const std::size_t n = bytes.size();
    const std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(bytes.data() + i, 8));
    // For 11 bytes, `whole` is 8: the 3 leftover bytes fill the low bits and 11 goes in the top
    // byte.
    const std::uint64_t last = (static_cast<std::uint64_t>(n & 0xff) << 56) | load_le(bytes.data() + whole, n - whole);
    s.compress(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

Py_hash_t value_hash(std::span<const std::uint8_t> bytes) {
    const auto digest = static_cast<Py_hash_t>(siphash13(bytes));
    // The interpreter reads -1 from a hash function as an error.
    return digest == -1 ? -2 : digest;
}

Py_hash_t value_hash(std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return value_hash(bytes);
}

}  // namespace ravelind::py
