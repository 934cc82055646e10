#pragma once
// Hashes of the module's value objects: SipHash-1-3 under a zero key, so
// equal values hash alike in every process.

#include <cstdint>
#include <span>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace ravelind::py {

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// The digest of the bytes as a Python hash: read as signed, -1 becomes -2.
Py_hash_t value_hash(std::span<const std::uint8_t> bytes);

// The hash of an unsigned integer written as 8 little-endian bytes.
Py_hash_t value_hash(std::uint64_t value);

}  // namespace ravelind::py
