#pragma once
// Large work arrays whose pages outlive them on their thread: a freed block
// is kept for the thread's next array of up to its size instead of going
// back to the system, up to a limit per thread. Where a fresh page costs
// more to touch than the arithmetic done in it (on virtual machines, about a
// millisecond a megabyte), a valuation repeated on one thread then reuses
// the pages of the last one, as the tape reuses its blocks.

#include <cstddef>
#include <vector>

namespace ravelind {

namespace detail {
void* recycled_allocate(std::size_t bytes);
void recycled_deallocate(void* block, std::size_t bytes) noexcept;
// The bytes of the blocks the calling thread keeps for reuse.
std::size_t recycled_bytes_kept() noexcept;
}  // namespace detail

// Blocks of at least this size are recycled; smaller ones are plain allocations.
inline constexpr std::size_t recycled_block_threshold = std::size_t{1} << 16;
// The most a thread keeps for reuse; larger blocks, or blocks beyond it, are freed.
inline constexpr std::size_t recycled_bytes_limit = std::size_t{64} << 20;

template <class T>
struct RecyclingAllocator {
    using value_type = T;
    RecyclingAllocator() = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}  // NOLINT: rebinding converts implicitly
    T* allocate(std::size_t n) { return static_cast<T*>(detail::recycled_allocate(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) noexcept { detail::recycled_deallocate(block, n * sizeof(T)); }
    friend bool operator==(const RecyclingAllocator&, const RecyclingAllocator&) { return true; }
};

template <class T>
using RecycledVector = std::vector<T, RecyclingAllocator<T>>;

}  // namespace ravelind
