#pragma once
// Hashes of the module's value objects: SipHash-1-3 under a zero key, so
// equal values hash alike in every process.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace ravelind::py {

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// The digest of the bytes as a Python hash: read as signed, -1 becomes -2.
Py_hash_t value_hash(std::span<const std::uint8_t> bytes);

// The hash of an unsigned integer written as 8 little-endian bytes.
Py_hash_t value_hash(std::uint64_t value);

// The bytes a value's fields feed into its hash, integers little-endian.
class HashFeed {
public:
    HashFeed& u64(std::uint64_t value) { return little_endian(value, 8); }
    HashFeed& u32(std::uint32_t value) { return little_endian(value, 4); }
    HashFeed& bytes(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    HashFeed& byte(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    Py_hash_t hash() const { return value_hash(bytes_); }

private:
    HashFeed& little_endian(std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace ravelind::py
