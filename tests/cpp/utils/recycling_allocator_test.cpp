#include "utils/recycling_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace ravelind {
namespace {

constexpr std::size_t large = recycled_block_threshold / sizeof(double);

// A large array's block is kept when freed and serves the thread's next
// array that fits in it; small arrays and blocks beyond the limit go back.
TEST(RecyclingAllocator, AFreedBlockServesTheNextArrayOfUpToItsSize) {
    const std::size_t kept_before = detail::recycled_bytes_kept();
    const double* first = nullptr;
    {
        RecycledVector<double> a(4 * large, 1.0);
        first = a.data();
    }
    EXPECT_EQ(detail::recycled_bytes_kept(), kept_before + 4 * large * sizeof(double));
    {
        RecycledVector<double> b(3 * large, 2.0);
        EXPECT_EQ(b.data(), first) << "the kept block is taken again";
        EXPECT_EQ(detail::recycled_bytes_kept(), kept_before);
    }
    {
        RecycledVector<double> small(large / 2, 1.0);
    }
    EXPECT_EQ(detail::recycled_bytes_kept(), kept_before + 4 * large * sizeof(double)) << "small arrays are not kept";
    {
        RecycledVector<std::uint8_t> huge(recycled_bytes_limit + 1, 1);
    }
    EXPECT_EQ(detail::recycled_bytes_kept(), kept_before + 4 * large * sizeof(double))
        << "a block beyond the limit is freed";
    // Another thread keeps its own.
    std::size_t other = 1;
    std::thread([&] { other = detail::recycled_bytes_kept(); }).join();
    EXPECT_EQ(other, 0u);
}

}  // namespace
}  // namespace ravelind
