#pragma once
// The XVA worker pool: threads for the path chunks, all joined before the
// caller goes on. No task scheduler: chunks are as many as threads unless
// memory allows fewer at once, so there is nothing to steal, and no chunk
// may run on the calling thread, whose tape may be recording the caller's
// own valuation.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "utils/error.hpp"
#include "utils/interruption.hpp"

namespace ravelind {

// The worker count of the pool: `requested`, or the hardware's when 0; at least 1.
std::size_t xva_worker_count(std::size_t requested);

// [start, end) of path chunk k: K = ceil(N / T) paths each, the last shorter,
// empty chunks dropped.
struct PathChunk {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const PathChunk&, const PathChunk&) = default;
};
std::vector<PathChunk> path_chunks(std::size_t n_paths, std::size_t workers);

// Runs task(k) for every k < n on threads of its own, at most `running` at
// once (each then takes the next chunk when it is done), and returns the
// results in chunk order; the lowest failing chunk decides: its error is
// returned, or its exception (a `stop` included) rethrown here, after every
// thread joined. A chunk's result does not depend on the thread it ran on.
// While it waits, the calling thread polls its interruption check; once that
// says stop, every chunk stops at its next poll and the run fails with the
// interruption, whatever the chunks returned.
template <class T, class F>
Result<std::vector<T>> run_on_workers(std::size_t n, F&& task, std::size_t running = SIZE_MAX) {
    std::vector<std::optional<Result<T>>> results(n);
    std::vector<std::exception_ptr> failures(n);
    std::vector<std::thread> threads;
    const std::size_t count = std::max<std::size_t>(1, std::min(n, running));
    threads.reserve(count);
    std::atomic<std::size_t> next{0};
    std::exception_ptr start_failure;
    StopFlag stop;
    std::mutex finishing;
    std::condition_variable finished_one;
    std::size_t finished = 0;
    for (std::size_t t = 0; t < count && t < n; ++t) {
        try {
            threads.emplace_back([&]() noexcept {
                // Reading the flag costs nothing: every poll looks.
                const ScopedInterruptionCheck stopping(stop, std::chrono::steady_clock::duration::zero());
                // Once stopped, no further chunk starts (its set-up alone takes long).
                for (std::size_t k = next++; k < n && !stop.stop_requested(); k = next++) {
                    try {
                        results[k].emplace(task(k));
                    } catch (...) {
                        failures[k] = std::current_exception();
                    }
                }
                const std::lock_guard lock(finishing);
                ++finished;
                finished_one.notify_one();
            });
        } catch (...) {
            // No thread could be started: the ones running are still joined.
            start_failure = std::current_exception();
            break;
        }
    }
    std::optional<RVError> interrupted;
    {
        std::unique_lock lock(finishing);
        while (finished < threads.size()) {
            finished_one.wait_for(lock, interruption_poll_interval);
            if (interrupted) continue;
            lock.unlock();
            if (auto polled = check_interruption(); !polled) {
                interrupted = std::move(polled).error();
                stop.raise();
            }
            lock.lock();
        }
    }
    for (auto& thread : threads) thread.join();
    if (start_failure) std::rethrow_exception(start_failure);
    if (interrupted) return Unexpected(std::move(*interrupted));
    std::vector<T> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (failures[k]) std::rethrow_exception(failures[k]);
        if (!*results[k]) return Unexpected(std::move(*results[k]).error());
        out.push_back(std::move(**results[k]));
    }
    return out;
}

}  // namespace ravelind
