#pragma once
// The positional rule of per-period lists (coupon definitions, outstanding
// percentages): entry i applies to period i, the last entry to every period
// beyond the list.

#include <cstddef>
#include <span>
#include <vector>

#include "utils/error.hpp"

namespace ravelind {

// The n entries of the given list, its last one repeated. Callers check that
// the list is not empty; an empty one is a caller error and stops.
template <class V>
std::vector<V> repeat_last(std::span<const V> given, std::size_t n) {
    if (given.empty()) stop("repeat_last: the list must not be empty");
    std::vector<V> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(i < given.size() ? given[i] : given.back());
    return out;
}

}  // namespace ravelind
