/*
 * Settles the number of workers and cuts the paths into contiguous chunks.
 */
#include "xva/worker_pool.hpp"

#include <algorithm>

namespace ravelind {

std::size_t xva_worker_count(std::size_t requested) {
    if (requested > 0) return requested;
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

std::vector<PathChunk> path_chunks(std::size_t n_paths, std::size_t workers) {
    std::vector<PathChunk> chunks;
    if (n_paths == 0 || workers == 0) return chunks;
    // Rounded up: 5 paths on 4 workers give size 2 and chunks [0,2), [2,4), [4,5); k = 3 would
    // start at 6.
    const std::size_t size = (n_paths + workers - 1) / workers;
    for (std::size_t k = 0; k < workers; ++k) {
        const std::size_t start = k * size;
        if (start >= n_paths) break;
        chunks.push_back({start, std::min(start + size, n_paths)});
    }
    return chunks;
}

}  // namespace ravelind
