#pragma once
// Stopping a long run from outside it (a user's Ctrl-C). The program that
// embeds the library installs a check on the thread that makes a call; the
// long loops (paths of a simulation, a script or an XVA run) poll it through
// `check_interruption`, which asks the check at most once an interval and,
// once it has said stop, fails every later poll of that scope without asking
// again. A run spread over threads of its own installs on each of them a check
// of one shared `StopFlag`, which the calling thread raises when its own check
// says stop.

#include <atomic>
#include <chrono>

#include "utils/error.hpp"

namespace ravelind {

// How often a poll asks the embedding program's check: often enough for a
// stop within a fraction of a second, rarely enough that asking (which may
// wait for an interpreter lock) costs nothing measurable.
inline constexpr std::chrono::milliseconds interruption_poll_interval{50};

// Whether the call must stop; asked only on the thread that installed it.
class InterruptionCheck {
public:
    virtual bool stop_requested() = 0;

protected:
    ~InterruptionCheck() = default;
};

// The check of a run's own threads: raised once, by the thread that started them.
class StopFlag final : public InterruptionCheck {
public:
    void raise() { raised_.store(true, std::memory_order_relaxed); }
    bool stop_requested() override { return raised_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> raised_{false};
};

namespace detail {
// The state of a thread's polls: the installed check and its clock.
struct InterruptionPolls {
    InterruptionCheck* check = nullptr;
    std::chrono::steady_clock::duration interval{};
    std::chrono::steady_clock::time_point next{};
    bool started = false;
    bool stopped = false;
};
}  // namespace detail

// Installs a check on the calling thread for the scope's life; the check
// installed before it (if any) is back afterwards. With a zero interval every
// poll asks. The first poll starts the interval, so short calls never ask.
class ScopedInterruptionCheck {
public:
    explicit ScopedInterruptionCheck(InterruptionCheck& check,
                                     std::chrono::steady_clock::duration interval = interruption_poll_interval);
    ~ScopedInterruptionCheck();
    ScopedInterruptionCheck(const ScopedInterruptionCheck&) = delete;
    ScopedInterruptionCheck& operator=(const ScopedInterruptionCheck&) = delete;

private:
    detail::InterruptionPolls outer_;
};

// The poll of a long loop: "Evaluation error: Interrupted" once the check
// installed on this thread has said stop, nothing otherwise (and nothing, at
// the cost of one thread-local read, when no check is installed).
Result<void> check_interruption();

}  // namespace ravelind
