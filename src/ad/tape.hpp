#pragma once
// The per-thread reverse-mode tape.
//
// Nodes live in fixed blocks of 4096 slots that are never moved or freed while
// the thread lives, so a node's address stays valid and a rewound position is
// reused in place by the next node recorded there. Every recorded node also
// gets a serial that no later node shares: a number keeps the serial next to
// its node address, which is how a sweep recognises a number whose slot has
// been reused since it was recorded.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ad/fwd.hpp"
#include "utils/error.hpp"

namespace ravelind {

struct TapeNode;

// A child after the fourth, with its partial.
struct OverflowChild {
    TapeNode* node;
    NestedFwd partial;
};

struct alignas(32) TapeNode {
    static constexpr std::uint64_t unset_index = ~std::uint64_t{0};

    // What the sweep reads comes first, so that it shares few cache lines.
    NestedFwd adjoint{};
    std::array<TapeNode*, 4> children{};
    std::array<double, 4> plain_partials{};
    std::uint32_t arity = 0;
    std::array<std::uint8_t, 4> zero_signs{};
    // Every partial has zero directions and a finite plain part, so the
    // sweep can skip the direction parts (see `propagate_into`).
    bool plain = true;
    // Whether `nested_partials` holds the inline partials.
    bool nested = false;
    std::uint64_t index = unset_index;
    std::uint64_t serial = 0;
    // Children after the fourth. Rewinds clear the list but keep its capacity
    // with the slot, so re-recording the same shapes allocates nothing.
    std::vector<OverflowChild> overflow;
    // The inline partials in full, kept only once one of them has a nonzero
    // direction part; otherwise each is its plain part and the signs of its
    // three zero directions, which is all a zero-direction value holds.
    std::vector<NestedFwd> nested_partials;

    TapeNode* child(std::size_t k) const { return k < 4 ? children[k] : overflow[k - 4].node; }
    NestedFwd partial(std::size_t k) const {
        if (k >= 4) return overflow[k - 4].partial;
        if (nested) return nested_partials[k];
        return inline_partial(k);
    }

    // Whether `child`, known to its number by `serial`, is still the node it
    // was recorded as, below this node under construction. A rewind followed
    // by new recording reuses slots in place; a stale number entering a new
    // formula must not hand its adjoint to whatever node fills its slot now.
    __attribute__((always_inline)) bool takes_child(const TapeNode* child, std::uint64_t serial) const {
        return child->index < index && child->serial == serial;
    }

    // Appends a child with its partial: inline while there is room, then in `overflow`.
    __attribute__((always_inline)) void add_child(TapeNode* node, const NestedFwd& partial) {
        if (arity < 4 && !nested && detail::zero_directions(partial)) [[likely]] {
            plain = plain && std::isfinite(partial.val.val);
            children[arity] = node;
            plain_partials[arity] = partial.val.val;
            zero_signs[arity] = static_cast<std::uint8_t>((detail::bits_of(partial.val.der) >> 63) |
                                                          (detail::bits_of(partial.der.val) >> 62 & 2) |
                                                          (detail::bits_of(partial.der.der) >> 61 & 4));
            ++arity;
        } else {
            add_other_child(node, partial);
        }
    }

    // `add_child` with a partial of zero directions given by its plain part,
    // on a node that has only such partials so far.
    __attribute__((always_inline)) void add_plain_child(TapeNode* node, double partial) {
        if (arity < 4) [[likely]] {
            children[arity] = node;
            plain_partials[arity] = partial;
            zero_signs[arity] = 0;
            ++arity;
        } else {
            // The caller checks that the partial is finite.
            // Built in place: a partial written piecewise elsewhere and copied
            // whole would make the processor wait for the pieces.
            OverflowChild& c = overflow.emplace_back();
            c.node = node;
            c.partial.val.val = partial;
            ++arity;
        }
    }
    // Forgets the children added so far.
    void drop_children() {
        // `overflow` holds entries exactly when there are more than four children.
        if (arity > 4) [[unlikely]]
            overflow.clear();
        if (nested) [[unlikely]] {
            nested_partials.clear();
            nested = false;
        }
        plain = true;
        arity = 0;
    }

    // Adds this node's adjoint times each partial into the child's adjoint.
    void propagate_into() const;

private:
    void add_other_child(TapeNode* node, const NestedFwd& partial);
    NestedFwd inline_partial(std::size_t k) const {
        const std::uint64_t s = zero_signs[k];
        return detail::with_zero_directions(plain_partials[k], s << 63, (s & 2) << 62, (s & 4) << 61);
    }
};

// The arena of one tape.
class BlockList {
public:
    static constexpr std::size_t block_size = 4096;

    BlockList() = default;
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;

    // Stores a node at the next position and returns its stable address.
    TapeNode* alloc(TapeNode&& node);
    // The cleared slot for the next position, for a node built in place;
    // `commit` then makes it live.
    TapeNode& prepare() {
        if (next_ == block_end_) [[unlikely]]
            enter_block();
        TapeNode& node = *next_;
        node.drop_children();
        node.adjoint = nested_zero;
        // The position the node will take: a child recorded before it sits
        // below, which is how recording tells a live child from a stale one.
        node.index = count_;
        return node;
    }
    TapeNode* commit() {
        ++count_;
        return next_++;
    }
    // Drops the nodes at positions n and above; the blocks stay.
    void rewind_to(std::size_t n);

    std::size_t count() const { return count_; }
    std::size_t block_count() const { return blocks_.size(); }
    TapeNode& slot(std::size_t i) { return blocks_[i / block_size][i % block_size]; }
    const TapeNode& slot(std::size_t i) const { return blocks_[i / block_size][i % block_size]; }

private:
    // Points `next_` at the slot of position `count_`, allocating its block
    // when it is the first node to fall into it.
    void enter_block();

    std::vector<std::unique_ptr<TapeNode[]>> blocks_;
    std::size_t count_ = 0;
    // The slot of position `count_` and the end of its block; both null
    // when they must be looked up again.
    TapeNode* next_ = nullptr;
    TapeNode* block_end_ = nullptr;
};

// The tape of one thread. Its node list is the arena itself: entry i of the
// recording is the node in slot i.
class Tape {
public:
    Tape() = default;
    Tape(const Tape&) = delete;
    Tape& operator=(const Tape&) = delete;

    bool recording() const { return recording_; }
    std::size_t len() const { return arena_.count(); }
    std::size_t mark() const { return mark_; }
    const BlockList& arena() const { return arena_; }
    const TapeNode& node_at(std::size_t i) const { return arena_.slot(i); }

    // A fresh childless node while recording, else null.
    TapeNode* new_leaf();
    // The slot for a node built in place; only while recording.
    TapeNode& begin_node() { return arena_.prepare(); }
    // Makes the node begun with `begin_node` live and returns it.
    TapeNode* push_node(TapeNode& node) {
        node.index = arena_.count();
        node.serial = ++serial_;
        return arena_.commit();
    }
    // Whether `node` with `serial` is the live node at its position.
    bool holds(const TapeNode* node, std::uint64_t serial) const;

    // Reverse sweep over [mark, len).
    void propagate_to_mark() {
        sweep(mark_, len());
        suffix_swept_ = true;
    }
    // Reverse sweep over [0, mark).
    void propagate_mark_to_start() { sweep(0, mark_); }
    // Reverse sweep over [lo, hi), hi at most the length: a sweep below the
    // mark taken in pieces, each from what the pieces above handed down.
    void propagate_range(std::size_t lo, std::size_t hi);
    // Zero adjoints over [mark, len).
    void clear_adjoints_to_mark();
    // Zero adjoints over [0, mark): a valuation that accumulates path sweeps
    // there must not start from what an earlier one left.
    void clear_adjoints_below_mark();

    void start_recording();
    void stop_recording();
    void set_mark() {
        mark_ = len();
        suffix_swept_ = false;
    }
    void rewind_to_mark() {
        arena_.rewind_to(mark_);
        suffix_swept_ = false;
    }
    void reset_mark() {
        mark_ = 0;
        suffix_swept_ = true;
    }
    void rewind_to_init();

private:
    friend struct TapeHolder;
    friend class RecordingSuspension;
    void sweep(std::size_t lo, std::size_t hi);
    void zero_adjoints(std::size_t lo, std::size_t hi);

    BlockList arena_;
    std::size_t mark_ = 0;
    std::uint64_t serial_ = 0;
    // Set once a sweep has propagated a node in full, which may have given
    // an adjoint nonzero directions; until then every adjoint on the tape has
    // +0 directions, and a sweep moves plain parts without looking at them.
    bool directed_adjoints_ = false;
    // Whether an adjoint in [mark, len) may be other than zero: new nodes
    // start at zero, so only a sweep of the suffix, or a mark moved down over
    // swept nodes, makes clearing them necessary.
    bool suffix_swept_ = false;
    bool recording_ = false;
    bool busy_ = false;
};

namespace detail {
// The calling thread's tape, null until its first use on the thread.
extern thread_local constinit Tape* thread_tape;
// The same tape while it records, else null: the one test behind every operation.
extern thread_local constinit Tape* recording_tape;
Tape& create_thread_tape();
}  // namespace detail

// Exclusive access to the calling thread's tape for the duration of one call.
struct TapeHolder {
    // The tape while it records, for recording one operation. Recording runs
    // no code that could reach the tape again, so it only checks that no one
    // holds the access instead of taking it.
    static Tape& recording_tape() {
        Tape& tape = *detail::recording_tape;
        if (tape.busy_) [[unlikely]]
            stop("the tape of this thread is already in use");
        return tape;
    }
    template <class F>
    static decltype(auto) with_tape(F&& f) {
        Tape* tape = detail::thread_tape;
        if (tape == nullptr) [[unlikely]]
            tape = &detail::create_thread_tape();
        if (tape->busy_) [[unlikely]]
            stop("the tape of this thread is already in use");
        tape->busy_ = true;
        struct Release {
            Tape* tape;
            ~Release() { tape->busy_ = false; }
        } release{tape};
        return std::forward<F>(f)(*tape);
    }
};

// Whether the calling thread's tape records; the test behind every operation.
inline bool tape_recording() { return detail::recording_tape != nullptr; }

// Recording switched off on the calling thread for a scope and back on
// after, the tape's nodes kept (`start_recording` would rewind them): for
// reading differentiable objects without adding to the tape.
class RecordingSuspension {
public:
    RecordingSuspension();
    ~RecordingSuspension();
    RecordingSuspension(const RecordingSuspension&) = delete;
    RecordingSuspension& operator=(const RecordingSuspension&) = delete;

private:
    Tape* suspended_;
};

void start_recording_fwd();
void stop_recording_fwd();
void set_mark_fwd();
void clear_adjoints_below_mark_fwd();
void rewind_to_mark_fwd();
void reset_mark_fwd();
void rewind_to_init_fwd();
void propagate_mark_to_start_fwd();
// The length of the calling thread's tape (0 before its first use).
std::size_t tape_length_fwd();
void propagate_range_fwd(std::size_t lo, std::size_t hi);

}  // namespace ravelind
