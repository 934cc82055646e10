#pragma once
// The access discipline of a mutable object shared between threads: readers
// may overlap, a writer needs the object alone, and a conflicting call fails
// at once instead of waiting.

#include <atomic>
#include <cstdint>
#include <utility>

#include "lib/ref.hpp"

namespace ravelind::py {

class BorrowFlag {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)), writer_(other.writer_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (!flag_) return;
            if (writer_)
                flag_->state_.store(0, std::memory_order_release);
            else
                flag_->state_.fetch_sub(1, std::memory_order_release);
        }

    private:
        friend class BorrowFlag;
        Guard(BorrowFlag* flag, bool writer) : flag_(flag), writer_(writer) {}
        BorrowFlag* flag_;
        bool writer_;
    };

    // Shared access; RuntimeError "Already mutably borrowed" while a writer holds it.
    PyResult<Guard> read() {
        std::int64_t state = state_.load(std::memory_order_relaxed);
        do {
            if (state < 0) return PyFail(Error::make(PyExc_RuntimeError, "Already mutably borrowed"));
        } while (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire));
        return Guard(this, false);
    }

    // Exclusive access; RuntimeError "Already borrowed" while anyone holds it.
    PyResult<Guard> write() {
        std::int64_t idle = 0;
        if (!state_.compare_exchange_strong(idle, -1, std::memory_order_acquire))
            return PyFail(Error::make(PyExc_RuntimeError, "Already borrowed"));
        return Guard(this, true);
    }

private:
    // -1 while written, else the number of readers.
    std::atomic<std::int64_t> state_{0};
};

// A value with its access flag, as the instance of a mutable class holds it.
template <class T>
struct Borrowed {
    T value;
    BorrowFlag flag;

    explicit Borrowed(T v) : value(std::move(v)) {}
    // A new object starts unborrowed.
    Borrowed(Borrowed&& other) noexcept : value(std::move(other.value)) {}
};

}  // namespace ravelind::py
