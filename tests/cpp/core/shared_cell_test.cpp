/*
 * Tests a shared value whose borrowing rules are enforced at run time: many readers or one writer,
 * with a violation raised as an InternalFault. Cell copies share both the value and its borrow
 * state, and a claim ends when its borrow object is destroyed. Scopes in these tests therefore
 * decide which claims are active at each check.
 */
#include "core/elements/shared_cell.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace ravelind {
namespace {

// Passes only if the call throws InternalFault with exactly this message. Another exception type
// is not caught here and ends the test as a failure.
void expect_stop(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no internal fault; expected: " << message;
    } catch (const InternalFault& fault) {
        EXPECT_EQ(std::string(fault.what()), message);
    }
}

// Both texts name the claim already held, not the one being attempted: a refused write under a
// reader reports reading.
constexpr const char* writing = "the shared value is already borrowed for writing";
constexpr const char* reading = "the shared value is already borrowed for reading";

TEST(SharedCell, ManyReadersOrOneWriter) {
    const SharedCell<std::string> cell("curve");
    {
        Borrow<std::string> a = cell.borrow();
        {
            const Borrow<std::string> b = a;  // a copy is another reader
            EXPECT_EQ(*b, "curve");
        }
        // The copy is gone by now, yet the first reader alone still blocks writing.
        expect_stop([&] { cell.borrow_mut(); }, reading);
        const Borrow<std::string> moved = std::move(a);
        expect_stop([&] { cell.borrow_mut(); }, reading);
    }
    {
        BorrowMut<std::string> w = cell.borrow_mut();
        w->append(" v2");
        expect_stop([&] { cell.borrow(); }, writing);
        expect_stop([&] { cell.borrow_mut(); }, writing);
        // Moving the write borrow keeps it the only one.
        BorrowMut<std::string> moved = std::move(w);
        expect_stop([&] { cell.borrow(); }, writing);
    }
    // The refused attempts above must leave no claim behind, or this read would stop as well.
    EXPECT_EQ(*cell.borrow(), "curve v2");
}

TEST(SharedCell, CopiesShareTheValue) {
    const SharedCell<int> first(1);
    const SharedCell<int> second = first;
    *first.borrow_mut() = 7;
    EXPECT_EQ(*second.borrow(), 7);
    const Borrow<int> reading_second = second.borrow();
    // The reader was taken through one copy and the write is tried through the other, so the state
    // cannot be kept per cell.
    expect_stop([&] { first.borrow_mut(); }, reading);
}

TEST(SharedCell, BorrowsAreReleasedOnUnwinding) {
    const SharedCell<int> cell(1);
    try {
        // Unwinding destroys the borrow before the handler runs, so the cell is free again for the
        // next block.
        const BorrowMut<int> w = cell.borrow_mut();
        throw std::runtime_error("pricing failed");
    } catch (const std::runtime_error&) {
    }
    try {
        const Borrow<int> r = cell.borrow();
        expect_stop([&] { cell.borrow_mut(); }, reading);
        throw std::runtime_error("pricing failed");
    } catch (const std::runtime_error&) {
    }
    *cell.borrow_mut() = 2;
    EXPECT_EQ(*cell.borrow(), 2);
}

// The value lives as long as the last cell or borrow.
TEST(SharedCell, ABorrowKeepsTheValueAlive) {
    struct Tracked {
        bool* alive;
        explicit Tracked(bool* a) : alive(a) { *alive = true; }
        // Moving clears the source pointer; otherwise destroying the moved-from temporary would
        // set the flag to false while the stored value still lives.
        Tracked(Tracked&& o) noexcept : alive(std::exchange(o.alive, nullptr)) {}
        ~Tracked() {
            if (alive != nullptr) *alive = false;
        }
    };
    bool alive = false;
    std::optional<Borrow<Tracked>> kept;
    {
        const SharedCell<Tracked> cell{Tracked(&alive)};
        kept.emplace(cell.borrow());
    }
    EXPECT_TRUE(alive);
    kept.reset();
    EXPECT_FALSE(alive);
}

// A borrow seen through a part of the value is still the same borrow.
TEST(SharedCell, MappedBorrowsKeepTheRules) {
    const SharedCell<std::pair<int, std::string>> cell(std::pair{1, std::string("a")});
    {
        // The explicit reference return type is needed: a plain lambda would return a copy of the
        // string instead of the part inside the cell.
        Borrow<std::string> part = cell.borrow().map([](const auto& p) -> const std::string& { return p.second; });
        EXPECT_EQ(*part, "a");
        expect_stop([&] { cell.borrow_mut(); }, reading);
    }
    {
        BorrowMut<int> part = cell.borrow_mut().map([](auto& p) -> int& { return p.first; });
        part.get() = 5;
        expect_stop([&] { cell.borrow(); }, writing);
    }
    // Reading 5 from the pair shows that the mapped borrow wrote into the original value and
    // released its claim.
    EXPECT_EQ(cell.borrow()->first, 5);
}

TEST(SharedCell, AMovedAwayCellStops) {
    SharedCell<int> cell(1);
    const SharedCell<int> taken = std::move(cell);
    expect_stop([&] { cell.borrow(); }, "the shared value was moved away");
    EXPECT_EQ(*taken.borrow(), 1);
}

}  // namespace
}  // namespace ravelind
