#pragma once
// A market index with a constructed object behind a shared, borrow-checked
// cell. Copies of an element share the object; the object's own copy
// operation (`clone_surface` and the like) makes an independent one.

#include <memory>

#include "core/elements/shared_cell.hpp"
#include "indices/market_index.hpp"
#include "utils/error.hpp"

namespace ravelind {

template <class Object>
class SharedElement {
public:
    SharedElement(MarketIndex market_index, std::unique_ptr<Object> object)
        : market_index_(std::move(market_index)), object_(std::move(object)) {
        if (*object_.borrow() == nullptr) stop("a market element needs an object");
    }

    const MarketIndex& market_index() const { return market_index_; }

    // A read borrow of the object, released when the handle goes.
    Borrow<Object> get() const {
        return object_.borrow().map([](const std::unique_ptr<Object>& box) -> const Object& { return *box; });
    }
    // The exclusive write borrow a pricer state takes to place the pillars on the tape.
    BorrowMut<Object> get_mut() const {
        return object_.borrow_mut().map([](std::unique_ptr<Object>& box) -> Object& { return *box; });
    }
    // Whether two elements designate one object.
    bool shares_object_with(const SharedElement& other) const { return &get().get() == &other.get().get(); }

private:
    MarketIndex market_index_;
    SharedCell<std::unique_ptr<Object>> object_;
};

}  // namespace ravelind
