/*
 * Serves large arrays from a per-thread pool of freed blocks and small ones straight from operator
 * new. Allocation takes a block out of the pool or makes a new one; deallocation puts it back
 * while the pool has room. Both choose the path by the byte count, so an array must be freed with
 * the size it was requested with.
 */
#include "utils/recycling_allocator.hpp"

#include <algorithm>
#include <new>
#include <utility>

namespace ravelind::detail {

namespace {

// A recycled block starts with its capacity; the array follows.
constexpr std::size_t header = alignof(std::max_align_t);

// Trivially destructible, so that it can still be read for arrays freed on
// the thread after its pool has gone.
thread_local bool pool_gone = false;

struct Kept {
    std::vector<std::pair<std::byte*, std::size_t>> blocks;
    std::size_t bytes = 0;
    ~Kept() {
        // Set before the blocks are freed, so that arrays freed later in the thread's exit bypass
        // the destroyed pool.
        pool_gone = true;
        for (const auto& [block, capacity] : blocks) ::operator delete(block, capacity + header);
    }
};

Kept& kept() {
    thread_local Kept pool;
    return pool;
}

}  // namespace

void* recycled_allocate(std::size_t bytes) {
    if (bytes < recycled_block_threshold) return ::operator new(bytes);
    if (pool_gone) {
        // The header is written here too, since deallocation reads it whether or not the pool
        // exists.
        auto* block = static_cast<std::byte*>(::operator new(bytes + header));
        *reinterpret_cast<std::size_t*>(block) = bytes;
        return block + header;
    }
    Kept& pool = kept();
    // The smallest kept block that holds the array.
    auto best = pool.blocks.end();
    for (auto it = pool.blocks.begin(); it != pool.blocks.end(); ++it)
        if (it->second >= bytes && (best == pool.blocks.end() || it->second < best->second)) best = it;
    std::byte* block;
    if (best != pool.blocks.end()) {
        block = best->first;
        // Subtracted before the last entry overwrites this slot, which would lose the capacity.
        pool.bytes -= best->second;
        *best = pool.blocks.back();
        pool.blocks.pop_back();
    } else {
        block = static_cast<std::byte*>(::operator new(bytes + header));
        *reinterpret_cast<std::size_t*>(block) = bytes;
    }
    return block + header;
}

void recycled_deallocate(void* array, std::size_t bytes) noexcept {
    if (array == nullptr) return;
    if (bytes < recycled_block_threshold) {
        ::operator delete(array);
        return;
    }
    std::byte* block = static_cast<std::byte*>(array) - header;
    // The header gives the true size, which `bytes` may understate: a 200000-byte block reused for
    // a 100000-byte array still has capacity 200000.
    const std::size_t capacity = *reinterpret_cast<std::size_t*>(block);
    if (pool_gone) {
        ::operator delete(block, capacity + header);
        return;
    }
    Kept& pool = kept();
    if (pool.bytes + capacity > recycled_bytes_limit) {
        ::operator delete(block, capacity + header);
        return;
    }
    // Growing the list can throw, which must not leave a noexcept function, so the block is freed
    // instead.
    try {
        pool.blocks.emplace_back(block, capacity);
    } catch (...) {
        ::operator delete(block, capacity + header);
        return;
    }
    pool.bytes += capacity;
}

std::size_t recycled_bytes_kept() noexcept { return pool_gone ? 0 : kept().bytes; }

}  // namespace ravelind::detail
