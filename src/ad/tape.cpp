/*
 * Records a computation as nodes in block storage and runs reverse sweeps that carry adjoints from
 * later nodes to their children. A sweep goes from high positions to low, because a child sits
 * below its parents and its adjoint is complete only once they have been visited. The mark splits
 * the tape into a prefix and a suffix that are swept and cleared separately, and two flags spare
 * work on directions and on clearing. The free functions at the end reach the thread's tape
 * through `TapeHolder`, one exclusive call at a time.
 */
#include "ad/tape.hpp"

namespace ravelind {

namespace {

// The nested forward product a × p added into `into`, component by component.
inline void add_product(NestedFwd& into, const NestedFwd& a, const NestedFwd& p) {
    // For example, a = (2, 1, 0, 0) and p = (3, 0, 4, 0) add 6 to val.val, 3 to val.der, 8 to
    // der.val and 4 to der.der, the last from a1 * p2.
    const double a0 = a.val.val, a1 = a.val.der, a2 = a.der.val, a3 = a.der.der;
    const double p0 = p.val.val, p1 = p.val.der, p2 = p.der.val, p3 = p.der.der;
    into.val.val += a0 * p0;
    into.val.der += a1 * p0 + a0 * p1;
    into.der.val += a2 * p0 + a0 * p2;
    into.der.der += (a3 * p0 + a2 * p1) + (a1 * p2 + a0 * p3);
}

}  // namespace

void TapeNode::propagate_into() const {
    const std::uint32_t inline_count = arity < 4 ? arity : 4;
    const double a0 = adjoint.val.val;
    // A non-finite a0 must take the full product: infinity times a zero direction is NaN, which
    // the short path would lose.
    if (plain && detail::zero_directions(adjoint) && std::isfinite(a0)) [[likely]] {
        // With finite plain parts and zero directions on both sides, the
        // product's direction parts are zeros; added to a child whose
        // directions are +0, they leave them +0, so only the plain part moves.
        auto add = [&](TapeNode* child, double p, auto&& full_partial) {
            NestedFwd& into = child->adjoint;
            // Tests the bits, not the values, so a child holding -0 also goes through the full
            // product, where adding +0 can turn it into +0.
            if (((detail::bits_of(into.val.der) | detail::bits_of(into.der.val) | detail::bits_of(into.der.der))) == 0)
                [[likely]]
                into.val.val += a0 * p;
            else
                add_product(into, adjoint, full_partial());
        };
        for (std::uint32_t k = 0; k < inline_count; ++k)
            add(children[k], plain_partials[k], [&] { return partial(k); });
        for (const OverflowChild& c : overflow) add(c.node, c.partial.val.val, [&] { return c.partial; });
        return;
    }
    for (std::uint32_t k = 0; k < inline_count; ++k) add_product(children[k]->adjoint, adjoint, partial(k));
    for (const OverflowChild& c : overflow) add_product(c.node->adjoint, adjoint, c.partial);
}

void TapeNode::add_other_child(TapeNode* node, const NestedFwd& partial) {
    const bool zero = detail::zero_directions(partial);
    plain = plain && zero && std::isfinite(partial.val.val);
    if (arity < 4) {
        // The first inline partial with a nonzero direction switches the node to full storage.
        // Partials already added are rebuilt from their plain parts and zero signs; if this is the
        // third child, slots 0 and 1 are filled that way. From then on `partial` reads this list,
        // so `zero_signs` needs no update here.
        if (!nested) {
            nested = true;
            nested_partials.resize(4);
            for (std::uint32_t k = 0; k < arity; ++k) nested_partials[k] = inline_partial(k);
        }
        children[arity] = node;
        plain_partials[arity] = partial.val.val;
        nested_partials[arity] = partial;
    } else {
        overflow.push_back({node, partial});
    }
    ++arity;
}

void BlockList::enter_block() {
    const std::size_t b = count_ / block_size;
    // Positions grow one at a time, so at most one block is missing. Position 4096 opens block 1
    // at offset 0, while a return to position 5000 after a rewind finds block 1 in place and
    // resumes at offset 904.
    if (b == blocks_.size()) blocks_.push_back(std::make_unique<TapeNode[]>(block_size));
    next_ = &blocks_[b][count_ % block_size];
    block_end_ = blocks_[b].get() + block_size;
}

TapeNode* BlockList::alloc(TapeNode&& node) {
    TapeNode& target = prepare();
    target = std::move(node);
    return commit();
}

void BlockList::rewind_to(std::size_t n) {
    if (n > count_) stop("mark {} exceeds len {}", n, count_);
    // The dropped slots keep their overflow lists, with their capacity, until
    // a node is built in them again, which clears them.
    count_ = n;
    // Equal pointers make the next `prepare` call `enter_block`, which finds the slot for the
    // lowered count.
    next_ = block_end_ = nullptr;
}

TapeNode* Tape::new_leaf() {
    if (!recording_) return nullptr;
    return push_node(begin_node());
}

bool Tape::holds(const TapeNode* node, std::uint64_t serial) const {
    if (node == nullptr) return false;
    const std::uint64_t i = node->index;
    // The length test comes first because a dropped node still has its old index and `unset_index`
    // lies beyond any slot. The address test refuses a node of another tape, and the serial a slot
    // that has been reused.
    return i < len() && &arena_.slot(i) == node && node->serial == serial;
}

void Tape::zero_adjoints(std::size_t lo, std::size_t hi) {
    // Block by block, so the inner loop walks one array.
    for (std::size_t i = lo; i < hi;) {
        // For lo = 4000 and hi = 9000 the inner loop stops at 4096, 8192 and 9000.
        const std::size_t block_end = (i / BlockList::block_size + 1) * BlockList::block_size;
        const std::size_t stop_at = block_end < hi ? block_end : hi;
        TapeNode* node = &arena_.slot(i);
        for (; i < stop_at; ++i, ++node) node->adjoint = nested_zero;
    }
}

void Tape::clear_adjoints_to_mark() {
    // The flag stays set after clearing, so later calls zero the suffix again until the mark is
    // set or the tape is rewound.
    if (suffix_swept_) zero_adjoints(mark_, len());
}

void Tape::clear_adjoints_below_mark() { zero_adjoints(0, mark_); }

void Tape::sweep(std::size_t lo, std::size_t hi) {
    // Block by block from the top, so the inner loop walks one array.
    std::size_t i = hi;
    while (i > lo) {
        // Subtracting 1 first puts a boundary such as i = 8192 in the block that ends there,
        // starting at 4096. Children below `lo` still receive their share, which is how one sweep
        // hands over to the next one further down.
        const std::size_t block_start = (i - 1) / BlockList::block_size * BlockList::block_size;
        const std::size_t stop_at = block_start > lo ? block_start : lo;
        TapeNode* base = &arena_.slot(block_start);
        // The test precedes the decrement, so the unsigned index can end at 0 without wrapping.
        for (std::size_t j = i; j-- > stop_at;) {
            const TapeNode& node = base[j - block_start];
            const double a0 = node.adjoint.val.val;
            // All adjoints have +0 directions here, so this is the short path
            // of `propagate_into` without its look at each child's directions.
            if (!directed_adjoints_ && node.plain && std::isfinite(a0)) [[likely]] {
                const std::uint32_t inline_count = node.arity < 4 ? node.arity : 4;
                for (std::uint32_t k = 0; k < inline_count; ++k)
                    node.children[k]->adjoint.val.val += a0 * node.plain_partials[k];
                if (node.arity > 4) [[unlikely]]
                    for (const OverflowChild& c : node.overflow) c.node->adjoint.val.val += a0 * c.partial.val.val;
            } else {
                node.propagate_into();
                // Stays set for the rest of this sweep and for later ones, even after adjoints are
                // zeroed; only `start_recording` and `rewind_to_init` lower it.
                directed_adjoints_ = true;
            }
        }
        i = stop_at;
    }
}

void Tape::propagate_range(std::size_t lo, std::size_t hi) {
    // An empty range is accepted, as is hi equal to the length.
    if (lo > hi || hi > len()) stop("sweep range [{}, {}) outside the tape's {} nodes", lo, hi, len());
    sweep(lo, hi);
}

void Tape::start_recording() {
    // The serial counter is not reset, so numbers kept from an earlier recording cannot match new
    // nodes. Lowering the flags is sound because `prepare` zeroes the adjoint of each slot it
    // hands out again.
    arena_.rewind_to(0);
    mark_ = 0;
    directed_adjoints_ = false;
    suffix_swept_ = false;
    recording_ = true;
    detail::recording_tape = this;
}

void Tape::stop_recording() {
    // The nodes stay, so the tape can still be swept. The flag and the thread pointer must change
    // together, since `new_leaf` reads one and `tape_recording` the other.
    recording_ = false;
    detail::recording_tape = nullptr;
}

void Tape::rewind_to_init() {
    // Unlike `start_recording`, this leaves recording on or off as it was.
    arena_.rewind_to(0);
    mark_ = 0;
    directed_adjoints_ = false;
    suffix_swept_ = false;
}

namespace detail {

thread_local constinit Tape* thread_tape = nullptr;
thread_local constinit Tape* recording_tape = nullptr;

Tape& create_thread_tape() {
    // Destroyed with the thread; the fast pointer above is what every
    // operation reads.
    thread_local Tape tape;
    thread_tape = &tape;
    return tape;
}

}  // namespace detail

// In nested suspensions the inner one finds null and does nothing at either end, so recording
// resumes only when the outermost one is destroyed.
RecordingSuspension::RecordingSuspension() : suspended_(detail::recording_tape) {
    if (suspended_ == nullptr) return;
    suspended_->recording_ = false;
    detail::recording_tape = nullptr;
}

RecordingSuspension::~RecordingSuspension() {
    if (suspended_ == nullptr) return;
    suspended_->recording_ = true;
    detail::recording_tape = suspended_;
}

void start_recording_fwd() {
    TapeHolder::with_tape([](Tape& t) { t.start_recording(); });
}
void stop_recording_fwd() {
    TapeHolder::with_tape([](Tape& t) { t.stop_recording(); });
}
void set_mark_fwd() {
    TapeHolder::with_tape([](Tape& t) { t.set_mark(); });
}
void clear_adjoints_below_mark_fwd() {
    TapeHolder::with_tape([](Tape& t) { t.clear_adjoints_below_mark(); });
}
// Nodes below the mark keep their serials and whatever adjoints they have gathered.
void rewind_to_mark_fwd() {
    TapeHolder::with_tape([](Tape& t) { t.rewind_to_mark(); });
}
// With the mark at 0 the suffix is the whole tape, so `reset_mark` also flags it as needing to be
// cleared.
void reset_mark_fwd() {
    TapeHolder::with_tape([](Tape& t) { t.reset_mark(); });
}
void rewind_to_init_fwd() {
    TapeHolder::with_tape([](Tape& t) { t.rewind_to_init(); });
}
void propagate_mark_to_start_fwd() {
    TapeHolder::with_tape([](Tape& t) { t.propagate_mark_to_start(); });
}
std::size_t tape_length_fwd() {
    return TapeHolder::with_tape([](const Tape& t) { return t.len(); });
}
void propagate_range_fwd(std::size_t lo, std::size_t hi) {
    TapeHolder::with_tape([&](Tape& t) { t.propagate_range(lo, hi); });
}

}  // namespace ravelind
