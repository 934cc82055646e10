#pragma once
// A value shared by reference count within one thread, borrowed for reading
// (any number at a time) or for writing (alone).
//
// The market's cache, scenario views, pricer states and Python views hold the
// same constructed object through copies of one cell. A borrow is an RAII
// handle: it keeps the value alive and is released when it goes out of scope,
// also on unwinding. A borrow that the rules refuse is a misuse and stops.
// Counters and flags are plain integers: a cell belongs to one thread.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "utils/error.hpp"

namespace ravelind {

namespace detail {

// Ownership and borrow state of one cell; borrows own the value too.
struct CellState {
    std::size_t owners = 1;
    std::size_t readers = 0;
    bool writer = false;
    void (*destroy)(CellState*) = nullptr;

    void retain() { ++owners; }
    void release() {
        if (--owners == 0) destroy(this);
    }
};

}  // namespace detail

template <class T>
class SharedCell;
template <class T>
class BorrowMut;

// A read borrow; copies are further read borrows of the same value.
template <class T>
class Borrow {
public:
    Borrow(const Borrow& other) : state_(other.state_), value_(other.value_) {
        if (state_ != nullptr) {
            ++state_->readers;
            state_->retain();
        }
    }
    Borrow(Borrow&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)), value_(std::exchange(other.value_, nullptr)) {}
    Borrow& operator=(Borrow other) noexcept {
        std::swap(state_, other.state_);
        std::swap(value_, other.value_);
        return *this;
    }
    ~Borrow() { release(); }

    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    const T& get() const { return *value_; }

    // The same borrow, seen through a part of the value (`f` gives a reference).
    template <class F>
    auto map(F&& f) && {
        using U = std::remove_cvref_t<decltype(f(std::declval<const T&>()))>;
        const U& part = std::forward<F>(f)(*value_);
        return Borrow<U>(std::exchange(state_, nullptr), &part);
    }

private:
    template <class>
    friend class Borrow;
    template <class>
    friend class SharedCell;

    Borrow(detail::CellState* state, const T* value) : state_(state), value_(value) {}
    void release() {
        if (state_ == nullptr) return;
        --state_->readers;
        std::exchange(state_, nullptr)->release();
    }

    detail::CellState* state_;
    const T* value_;
};

// The one write borrow of a value while it lasts.
template <class T>
class BorrowMut {
public:
    BorrowMut(const BorrowMut&) = delete;
    BorrowMut& operator=(const BorrowMut&) = delete;
    BorrowMut(BorrowMut&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)), value_(std::exchange(other.value_, nullptr)) {}
    BorrowMut& operator=(BorrowMut&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::exchange(other.state_, nullptr);
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
    ~BorrowMut() { release(); }

    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    T& get() const { return *value_; }

    template <class F>
    auto map(F&& f) && {
        using U = std::remove_cvref_t<decltype(f(std::declval<T&>()))>;
        U& part = std::forward<F>(f)(*value_);
        return BorrowMut<U>(std::exchange(state_, nullptr), &part);
    }

private:
    template <class>
    friend class BorrowMut;
    template <class>
    friend class SharedCell;

    BorrowMut(detail::CellState* state, T* value) : state_(state), value_(value) {}
    void release() {
        if (state_ == nullptr) return;
        state_->writer = false;
        std::exchange(state_, nullptr)->release();
    }

    detail::CellState* state_;
    T* value_;
};

template <class T>
class SharedCell {
public:
    explicit SharedCell(T value) : block_(new Block(std::move(value))) {}
    SharedCell(const SharedCell& other) : block_(other.block_) {
        if (block_ != nullptr) block_->retain();
    }
    SharedCell(SharedCell&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedCell& operator=(SharedCell other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~SharedCell() {
        if (block_ != nullptr) block_->release();
    }

    Borrow<T> borrow() const {
        Block& b = live();
        if (b.writer) stop("the shared value is already borrowed for writing");
        ++b.readers;
        b.retain();
        return Borrow<T>(&b, &b.value);
    }
    BorrowMut<T> borrow_mut() const {
        Block& b = live();
        if (b.writer) stop("the shared value is already borrowed for writing");
        if (b.readers != 0) stop("the shared value is already borrowed for reading");
        b.writer = true;
        b.retain();
        return BorrowMut<T>(&b, &b.value);
    }

private:
    struct Block : detail::CellState {
        T value;
        explicit Block(T v) : value(std::move(v)) {
            destroy = [](detail::CellState* s) { delete static_cast<Block*>(s); };
        }
    };

    Block& live() const {
        if (block_ == nullptr) stop("the shared value was moved away");
        return *block_;
    }

    Block* block_;
};

}  // namespace ravelind
