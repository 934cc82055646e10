#pragma once
// The positional rule of per-period lists (the coupon definitions of
// stepped-coupon bonds and loans, the outstanding-notional percentages of
// stepped bonds): entry i serves period i, the last entry repeating through
// maturity; and the forward index of a leg built from such coupons.

#include <cstddef>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "indices/market_index.hpp"
#include "instruments/cashflows/cashflow_type.hpp"
#include "utils/error.hpp"

namespace ravelind {

// The list of length n whose entry i is given[i] when it exists and the last
// given entry otherwise. Callers guarantee a non-empty list.
template <class V>
std::vector<V> repeat_last(std::span<const V> given, std::size_t n) {
    if (given.empty()) stop("repeat_last needs a non-empty list");
    std::vector<V> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(i < given.size() ? given[i] : given.back());
    return out;
}

// The forward index of a floating or option-embedded coupon; none for other cashflows.
template <class T>
const MarketIndex* forward_index_of(const CashflowType<T>& coupon) {
    if (const auto* c = std::get_if<FloatingRateCoupon<T>>(&coupon.variant())) return &c->index;
    if (const auto* c = std::get_if<OptionEmbeddedCoupon<T>>(&coupon.variant())) return &c->index;
    return nullptr;
}

// The leg's market index: the one forward index the floating and
// option-embedded coupons share, when there is exactly one distinct index;
// none when there are none or several (a fixed leg, a switch of index).
template <class T>
std::optional<MarketIndex> shared_forward_index(std::span<const CashflowType<T>> coupons) {
    const MarketIndex* found = nullptr;
    for (const auto& coupon : coupons) {
        const MarketIndex* index = forward_index_of(coupon);
        if (index == nullptr) continue;
        if (found == nullptr) found = index;
        else if (!(*found == *index)) return std::nullopt;
    }
    if (found == nullptr) return std::nullopt;
    return *found;
}

}  // namespace ravelind
