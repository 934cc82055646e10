/*
 * Keeps one poll state per thread. A scope swaps in a fresh state, and each poll moves it from
 * unstarted, through timed waits, to stopped, where it stays until the scope ends.
 */
#include "utils/interruption.hpp"

#include <utility>

namespace ravelind {

namespace {

thread_local detail::InterruptionPolls polls;

}  // namespace

ScopedInterruptionCheck::ScopedInterruptionCheck(InterruptionCheck& check, std::chrono::steady_clock::duration interval)
    : outer_(std::exchange(polls, detail::InterruptionPolls{.check = &check, .interval = interval})) {}

// Overwrites whatever state is current, so scopes must end in reverse order of creation, on the
// thread that made them.
ScopedInterruptionCheck::~ScopedInterruptionCheck() { polls = outer_; }

Result<void> check_interruption() {
    detail::InterruptionPolls& p = polls;
    if (p.check == nullptr) return {};
    if (!p.stopped) {
        if (p.interval.count() > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (!p.started) {
                p.started = true;
                p.next = now + p.interval;
                return {};
            }
            // With a 50 ms interval, polls at 0, 30 and 60 ms ask once, at 60.
            if (now < p.next) return {};
        }
        p.stopped = p.check->stop_requested();
        // The check may have waited for a lock: the next interval starts after it.
        if (p.interval.count() > 0) p.next = std::chrono::steady_clock::now() + p.interval;
        if (!p.stopped) return {};
    }
    return Unexpected(RVError::evaluation("Interrupted"));
}

}  // namespace ravelind
